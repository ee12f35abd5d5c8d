/*
 * Starts and stops the processes a benchmark measures and reads what they cost from /proc.
 * start_program and start_nginx spawn children and keep their pids in g_server and g_nginx, which
 * fail uses to end both before it exits. start_program returns without waiting for the server to
 * listen, so pair_by_code, which retries, also serves as the wait for it. start_nginx does its own
 * waiting. The globals have no lock.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

pid_t g_server = -1;

namespace {
// Set only once nginx has accepted a connection and cleared by stop_nginx, so fail never signals
// an nginx that has already been reaped.
pid_t g_nginx = -1;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  if (g_server > 0) {
    ::kill(g_server, SIGKILL);
    ::waitpid(g_server, nullptr, 0);
  }
  if (g_nginx > 0) stop_nginx(g_nginx);
  std::exit(2);
}

// Binding to port 0 makes the kernel choose a port, and getsockname reads the choice back. The
// socket is closed before returning, so nothing reserves the port and the caller should bind it
// soon.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool port_free(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  // The wildcard address conflicts with a listener on any single address, so one bind answers for
  // all of them.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

void write_random_file(const std::filesystem::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary);
  // One block of 1 MiB is filled once and written repeatedly, so a file of 2.5 MiB gets it twice
  // and then its first half. The generator's cost does not grow with the size, and size 0 leaves
  // an empty file.
  std::string block(1 << 20, '\0');
  std::mt19937 rng(1);
  for (char& c : block) c = char(rng() & 0xFF);
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), std::streamsize(n));
    left -= n;
  }
  if (!out) fail("cannot write the test file");
}

pid_t start_program(const std::filesystem::path& home, int port, int lock_port) {
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
  env_s.push_back("TALVERNIX_HOME=" + home.string());
  env_s.push_back("TALVERNIX_PORT=" + std::to_string(port));
  env_s.push_back("TALVERNIX_LOCK_PORT=" + std::to_string(lock_port));
  env_s.push_back("TALVERNIX_ALLOW_MULTI=1");
  env_s.push_back("TALVERNIX_CODE=135790");
  env_s.push_back("QW_UPDATE_URL=http://127.0.0.1:9/none");
  // These pointers lead into the strings of env_s, so every entry must be added before this point:
  // a later push_back could move the strings.
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* other = std::getenv("MERIDOKA_BENCH_BIN");
  // An override that is set but empty counts as unset.
  std::string bin = other && *other ? other : MERIDOKA_BIN, arg = "--console";
  char* args[] = {bin.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is redirected; the program's stderr stays that of the benchmark.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, hence the comparison with 0.
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, args, envp.data()) != 0) fail("spawn meridoka");
  posix_spawn_file_actions_destroy(&fa);
  g_server = pid;
  return pid;
}

namespace {

bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

pid_t start_nginx(const std::filesystem::path& prefix, const std::filesystem::path& root, int port,
                  const std::filesystem::path& tls_cert, const std::filesystem::path& tls_key) {
  const char* other = std::getenv("MERIDOKA_BENCH_NGINX");
  std::string bin = other && *other ? other : "/usr/sbin/nginx";
  // Checked before anything is written, so a machine without nginx gets -1 and no files under
  // prefix.
  if (::access(bin.c_str(), X_OK) != 0) return -1;
  std::error_code ec;
  std::filesystem::create_directories(prefix / "body", ec);
  std::filesystem::create_directories(prefix / "logs", ec);
  const std::string p = prefix.string();
  {
    // The block ends the stream's life, which flushes and closes the configuration before nginx is
    // spawned to read it.
    std::ofstream conf(prefix / "nginx.conf");
    // As root the workers would otherwise drop to nobody and could not read a private temp dir.
    if (::geteuid() == 0) conf << "user root;\n";
    // "daemon off" keeps the master as the spawned child. Otherwise it would fork away, and pid
    // could be neither waited for nor signalled.
    conf << "daemon off;\nworker_processes auto;\npid " << p << "/nginx.pid;\nerror_log " << p
         << "/logs/error.log;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
         << "  keepalive_timeout 120s;\n  keepalive_requests 1000000;\n"
         << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/body;\n"
         << "  fastcgi_temp_path " << p << "/body;\n  uwsgi_temp_path " << p << "/body;\n"
         << "  scgi_temp_path " << p << "/body;\n  client_max_body_size 0;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port << (tls_cert.empty() ? "" : " ssl")
         << " reuseport backlog=4096;\n    root " << root.string() << ";\n";
    if (!tls_cert.empty())
      conf << "    ssl_certificate " << tls_cert.string() << ";\n    ssl_certificate_key " << tls_key.string() << ";\n";
    conf
         << "    location /up/ { dav_methods PUT; create_full_put_path on; }\n"
         << "    location /api/ { return 200 '{\"ok\": true}'; }\n"
         << "  }\n}\n";
    if (!conf) return -1;
  }
  std::string a0 = bin, a1 = "-p", a2 = p + "/", a3 = "-c", a4 = p + "/nginx.conf", a5 = "-e", a6 = p + "/logs/error.log";
  char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), a6.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  // Up to 100 probes 50 ms apart, about 5 s. An nginx that exits early, as on a configuration
  // error, is reaped by waitpid and ends the wait at once.
  for (int i = 0; i < 100; ++i) {
    if (accepts(port)) return g_nginx = pid;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_nginx(pid);
  return -1;
}

void stop_nginx(pid_t pid) {
  // Lets a caller pass on the -1 of a failed start; kill with -1 would signal every process it may
  // reach.
  if (pid <= 0) return;
  if (pid == g_nginx) g_nginx = -1;
  ::kill(pid, SIGQUIT);  // a graceful stop: the master ends its workers
  // The graceful stop gets about 5 s before SIGTERM, after which the wait has no limit.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// libcurl takes any return other than size * n as a write error and aborts the transfer, so both
// sinks report everything as consumed.
std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
  *static_cast<std::uint64_t*>(total) += size * n;
  return size * n;
}

std::size_t keep_text(char* p, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

std::string pair_by_code(const std::string& base_url, const std::string& ip, const std::string& code, int tries) {
  // libcurl does not copy CURLOPT_POSTFIELDS, so this string must outlive each transfer.
  const std::string form = "code=" + code;
  for (int i = 0; i < tries; ++i) {
    std::string headers;
    std::uint64_t sink = 0;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, (base_url + "/pair").c_str());
    // Sets the source address, by which the server can tell one loopback phone from another.
    curl_easy_setopt(c, CURLOPT_INTERFACE, ip.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_text);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    const auto at = headers.find("qw_sid=");
    // The cookie decides success, not the HTTP status. "Set-Cookie: qw_sid=abc; Path=/" yields
    // "qw_sid=abc", ready to be sent back as a Cookie header.
    if (rc == CURLE_OK && at != std::string::npos) return headers.substr(at, headers.find(';', at) - at);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

std::optional<ProcStat> read_proc_stat(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks and parentheses of its own: fields count from the
  // last ')'; the state is field 3, the parent 4, user and system time 14 and 15.
  const auto close = all.rfind(')');
  // An unreadable file leaves the text empty and ends here too. The 2 skips the parenthesis and
  // the blank, so "12 (a) b) S 1" continues at "S 1".
  if (close == std::string::npos || close + 2 > all.size()) return std::nullopt;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  ProcStat st;
  unsigned long long utime = 0, stime = 0;
  int i = 3;
  for (; i <= 15 && rest >> field; ++i) {
    if (i == 4) st.ppid = std::atol(field.c_str());
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // i reaches 16 only when field 15 was read, so a truncated line gives nothing instead of partial
  // times.
  if (i <= 15) return std::nullopt;
  // The times are in clock ticks: at 100 per second, 250 ticks are 2.5 s.
  const double hz = double(::sysconf(_SC_CLK_TCK));
  st.user_s = double(utime) / hz;
  st.system_s = double(stime) / hz;
  return st;
}

// Adds direct children only, not grandchildren. A process that ends between the listing and the
// read is skipped, and its time drops out of the sum, so a later reading can be lower than an
// earlier one.
double process_tree_cpu_s(pid_t pid) {
  double sum = process_cpu_s(pid);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto st = read_proc_stat(e.path() / "stat");
    if (st && st->ppid == pid) sum += st->user_s + st->system_s;
  }
  return sum;
}

double process_cpu_s(pid_t pid) {
  const auto st = read_proc_stat("/proc/" + std::to_string(pid) + "/stat");
  return st ? st->user_s + st->system_s : 0;
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field must include its colon: for "VmRSS:" the rest is blanks and "1234 kB", from which
    // atol takes 1234. Without the colon it would stop there and give 0.
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

}  // namespace bench
