// What the benchmarks share: giving up with the program under test ended, free loopback ports, a
// file of random bytes, starting `meridoka --console` on a private data root, libcurl's body and
// header sinks, pairing a phone by the six-digit form, and reading a process's CPU and memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// The program under test; fail() ends it before giving up.
extern pid_t g_server;

[[noreturn]] void fail(const std::string& what);

// A loopback port that nothing listens on now.
int free_port();

// Whether `port` can be bound on every address now.
bool port_free(int port);

// Writes `size` bytes of random (but always the same) data to `file`.
void write_random_file(const std::filesystem::path& file, std::uint64_t size);

// Starts `meridoka --console` (or MERIDOKA_BENCH_BIN, another build to compare) with its data in
// `home`, listening on `port` with its lock on `lock_port`, pairing code 135790 and no update
// check, its output sent to /dev/null. Sets g_server; returns the pid.
pid_t start_program(const std::filesystem::path& home, int port, int lock_port);

// nginx as a baseline: /usr/sbin/nginx (or MERIDOKA_BENCH_NGINX) started on 127.0.0.1:`port`
// with a private configuration under `prefix` (its temp files, log, pid): `root` is served with
// sendfile and keep-alive, a PUT under /up/ is written to a file (the dav module), and anything
// under /api/ is answered 200 after its body is read. With a certificate and its key, the port
// speaks HTTPS (HTTP/1.1 over TLS, as a phone's browser uploads). Returns the pid once nginx accepts
// connections, or -1 when nginx is not found or does not start (the caller falls back to its own
// baseline).
pid_t start_nginx(const std::filesystem::path& prefix, const std::filesystem::path& root, int port,
                  const std::filesystem::path& tls_cert = {}, const std::filesystem::path& tls_key = {});

// Ends an nginx started by start_nginx and waits for it.
void stop_nginx(pid_t pid);

// libcurl write callbacks: counts the bytes into a std::uint64_t, or appends them to a std::string.
std::size_t count_bytes(char* p, std::size_t size, std::size_t n, void* total);
std::size_t keep_text(char* p, std::size_t size, std::size_t n, void* out);

// Pairs a phone at `ip` by the six-digit form at `base_url` (http://host:port): the session cookie
// ("qw_sid=…"), tried up to `tries` times 50 ms apart; empty when it never paired.
std::string pair_by_code(const std::string& base_url, const std::string& ip, const std::string& code = "135790",
                         int tries = 200);

// What a /proc stat file (of a process, or of one thread under task/) says of its parent and
// its CPU so far; nothing when it cannot be read.
struct ProcStat {
  long ppid = 0;
  double user_s = 0, system_s = 0;
};
std::optional<ProcStat> read_proc_stat(const std::filesystem::path& stat_file);

// User and system CPU of a process so far, in seconds.
double process_cpu_s(pid_t pid);
// The same for a process and its children that run now (nginx's master and workers).
double process_tree_cpu_s(pid_t pid);

// A "VmRSS:"-style field of /proc/<pid>/status in KiB, -1 when unreadable.
long status_kib(pid_t pid, const char* field);

}  // namespace bench
