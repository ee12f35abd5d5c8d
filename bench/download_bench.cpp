// Download speed of `meridoka --console` on loopback, beside a baseline measured in the same run.
//
//   bench_download_bench [--gib N] [--clients K] [--ranges R] [--repeat T] [--only stream]
//
// A file of N GiB (default 1) is shared as a PC item. K clients at once (default 4), speaking
// as paired phones of their own (127.0.0.2, .3, ...), each download it:
//   1. whole over HTTP, 2. as R byte ranges (default 4) over HTTP, 3. whole over HTTPS,
//   4. as R ranges over HTTPS.
// Baselines, measured in the same run with the same K clients (libcurl from the same addresses):
//   - `curl file://` of the file: libcurl's file protocol, the client without any network;
//   - nginx where it is installed (its own configuration on loopback, sendfile on), else a
//     bare sendfile server in this process (what nginx does for a static file: read the
//     request head, answer 200/206 with Content-Length, sendfile the bytes), which is the
//     ceiling of loopback TCP on this machine.
// It prints MB/s with the ratio to that server (aims: HTTP 0.9, HTTPS 0.7) and the
// server's resident memory before and at peak. Then one HTTPS stream (one lean OpenSSL client,
// whole file, offering the suites in a phone browser's order, AES-128-GCM first) against the
// cipher's rate on one core, `openssl speed -evp aes-128-gcm` (and aes-256-gcm) run in the same
// run (aim 0.5), and whether the kernel encrypted
// it (kernel TLS, counted in /proc/net/tls_stat where the tls module is loaded). Each figure is the best of T runs (default 3),
// since loopback speed on a shared machine varies from run to run.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>

#include "bench_support.h"
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

using bench::fail;
using bench::count_bytes;
using bench::keep_text;
using bench::port_free;

// A base port with the ten after it free (the HTTPS listener takes the first free of those).
int free_ports() {
  std::mt19937 rng(unsigned(::getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 20000 + int(rng() % 40000);
    bool ok = true;
    for (int p = base; p <= base + 10 && ok; ++p) ok = port_free(p);
    if (ok) return base;
  }
  fail("no free ports");
}

// A client's address and its session (none for the baselines).
struct Phone {
  std::string ip = "127.0.0.2";
  std::string cookie;
};

// Client k speaks as phones[k % size] (127.0.0.2 without a session when there are none).
struct Target {
  std::string url;
  std::vector<Phone> phones;
  std::string ca;  // for https
};

// One GET through libcurl; bytes received, or 0 when it failed.
std::uint64_t fetch(const Target& t, int k, const std::string& range, std::string* headers = nullptr) {
  const Phone phone = t.phones.empty() ? Phone{} : t.phones[std::size_t(k) % t.phones.size()];
  CURL* c = curl_easy_init();
  std::uint64_t got = 0;
  curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, count_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (t.url.rfind("file:", 0) != 0) curl_easy_setopt(c, CURLOPT_INTERFACE, phone.ip.c_str());
  if (!phone.cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, phone.cookie.c_str());
  if (!t.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, t.ca.c_str());
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  if (headers) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, keep_text);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, headers);
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || (t.url.rfind("file:", 0) != 0 && status != 200 && status != 206)) {
    std::fprintf(stderr, "bench: %s%s%s: status %ld, %s, %llu bytes\n", t.url.c_str(), range.empty() ? "" : " range ",
                 range.c_str(), status, curl_easy_strerror(rc), (unsigned long long)got);
    return 0;
  }
  return got;
}

// K clients at once, each fetching the file whole (ranges 0) or in `ranges` pieces; MB/s.
double run(const Target& t, int clients, std::uint64_t size, int ranges) {
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> bad{false};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < clients; ++k) {
    threads.emplace_back([&, k] {
      if (ranges <= 0) {
        const std::uint64_t n = fetch(t, k, "");
        if (n != size) bad = true;
        total += n;
        return;
      }
      const std::uint64_t step = (size + std::uint64_t(ranges) - 1) / std::uint64_t(ranges);
      for (std::uint64_t from = 0; from < size; from += step) {
        const std::uint64_t to = std::min(size, from + step) - 1;
        const std::uint64_t n = fetch(t, k, std::to_string(from) + "-" + std::to_string(to));
        if (n != to - from + 1) bad = true;
        total += n;
      }
    });
  }
  for (auto& th : threads) th.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (bad) fail("a download came back short: " + t.url);
  return double(total) / 1e6 / secs;
}

// The bare sendfile server: one thread per connection, one request per connection.
void serve_bare(int listener, const fs::path& file, std::uint64_t size) {
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::thread([c, file, size] {
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, std::size_t(n));
      }
      std::uint64_t from = 0, to = size - 1;
      const auto r = head.find("Range: bytes=");
      if (r != std::string::npos) {
        from = std::strtoull(head.c_str() + r + 13, nullptr, 10);
        to = std::strtoull(head.c_str() + head.find('-', r + 13) + 1, nullptr, 10);
      }
      const std::string answer = std::string(r == std::string::npos ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content") +
                                 "\r\nContent-Length: " + std::to_string(to - from + 1) + "\r\n\r\n";
      (void)!::write(c, answer.data(), answer.size());
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      off_t off = off_t(from);
      std::uint64_t left = to - from + 1;
      while (left > 0) {
        const ssize_t n = ::sendfile(c, fd, &off, std::min<std::uint64_t>(left, 262144));
        if (n <= 0) break;
        left -= std::uint64_t(n);
      }
      ::close(fd);
      ::close(c);
    }).detach();
  }
}

// The rate of `openssl speed -evp <cipher>` on 16 KiB blocks (a full TLS record), in MB/s; 0
// when it cannot be run.
double cipher_mbps(const char* cipher) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string evp = cipher;
  char arg0[] = "openssl", arg1[] = "speed", arg2[] = "-seconds", arg3[] = "3", arg4[] = "-evp";
  char* argv[] = {arg0, arg1, arg2, arg3, arg4, evp.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "openssl", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(out[0]);
  if (rc != 0) return 0;
  ::waitpid(pid, nullptr, 0);
  // The result line: the cipher's name, then one figure per block size in 1000s of bytes/s, the
  // last for 16384 bytes.
  std::string upper;
  for (char ch : evp) upper += char(std::toupper(static_cast<unsigned char>(ch)));
  const auto at = text.rfind("\n" + upper + " ");
  if (at == std::string::npos) return 0;
  const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  const auto last = line.find_last_of(' ');
  return std::atof(line.c_str() + last + 1) / 1000.0;
}

// Records the kernel has encrypted for TLS sockets so far (TlsTxSw + TlsTxDevice), or -1 when
// the kernel has no TLS (no tls module).
long kernel_tls_records() {
  std::ifstream in("/proc/net/tls_stat");
  if (!in) return -1;
  std::string key;
  long value = 0, sum = 0;
  while (in >> key >> value)
    if (key == "TlsTxSw" || key == "TlsTxDevice") sum += value;
  return sum;
}

// One HTTPS GET of the whole file by a lean client of its own (OpenSSL reading ahead a few
// records at a time: far fewer reads than one per record header and body), so that the stream
// measures the server more than the client. MB/s, 0 when it failed; `cipher` gets the suite the two agreed on.
double lean_tls_stream(int port, const std::string& target, const std::string& cookie, const std::string& ca,
                       std::uint64_t size, std::string& cipher) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return 0;
  SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 4 * 16709);
  // The suites in the order a phone's browser offers them (AES-128-GCM first); the server keeps
  // its library's defaults and takes the client's choice.
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &me.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  double mbps = 0;
  SSL* ssl = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  if (::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && (ssl = SSL_new(ctx)) &&
      SSL_set_fd(ssl, s) == 1 && SSL_connect(ssl) == 1) {
    cipher = SSL_get_cipher_name(ssl);
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                            "\r\nConnection: close\r\n\r\n";
    std::vector<char> buf(1 << 20);
    std::string head;
    std::uint64_t body = 0;
    bool in_body = false;
    if (SSL_write(ssl, req.data(), int(req.size())) == int(req.size())) {
      for (int n; body < size && (n = SSL_read(ssl, buf.data(), int(buf.size()))) > 0;) {
        if (in_body) {
          body += std::uint64_t(n);
          continue;
        }
        head.append(buf.data(), std::size_t(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        body = head.size() - end - 4;
        if (head.compare(0, 12, "HTTP/1.1 200") != 0) break;
      }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (body == size) mbps = double(size) / 1e6 / secs;
  }
  if (ssl) SSL_free(ssl);
  ::close(s);
  SSL_CTX_free(ctx);
  return mbps;
}

// CPU seconds a process has used so far: user, system.
std::pair<double, double> cpu_of(pid_t pid) {
  const auto st = bench::read_proc_stat("/proc/" + std::to_string(pid) + "/stat");
  return st ? std::pair{st->user_s, st->system_s} : std::pair{0.0, 0.0};
}

long rss_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  double gib = 1;
  int clients = 4;
  int ranges = 4;
  int repeat = 3;
  std::string only;  // "stream": only the one HTTPS stream against the cipher
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--gib") gib = std::atof(argv[i + 1]);
    else if (k == "--clients") clients = std::max(1, std::min(250, std::atoi(argv[i + 1])));
    else if (k == "--ranges") ranges = std::atoi(argv[i + 1]);
    else if (k == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--only") only = argv[i + 1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  char tmpl[] = "/tmp/meridoka-dlbench-XXXXXX";
  if (!::mkdtemp(tmpl)) fail("mkdtemp");
  const fs::path root = tmpl;
  const fs::path file = root / "big.mp4";
  const std::uint64_t size = std::uint64_t(gib * 1073741824.0);
  bench::write_random_file(file, size);
  const fs::path home = root / "home";
  fs::create_directories(home / "data");
  {
    std::ofstream st(home / "data" / "state.json");
    st << "{\"files\": [{\"id\": \"b0b0b0b0b0b0\", \"kind\": \"file\", \"name\": \"big.mp4\", \"size\": " << size
       << ", \"sender\": \"电脑\", \"ts\": " << std::time(nullptr) << ", \"src\": \"" << file.string()
       << "\", \"got\": false}]}";
  }

  const int port = free_ports();
  // MERIDOKA_BENCH_BIN runs another build of the program (an older one, to compare).
  const pid_t pid = bench::start_program(home, port, free_ports());

  // Each client is a phone of its own (127.0.0.2, .3, ...), paired by the six-digit form; the
  // answer's cookie is its session. One phone's connections are capped, as a browser's are, so
  // many clients are many phones. The baselines are fetched from the same addresses.
  const std::string http = "http://127.0.0.1:" + std::to_string(port);
  std::vector<Phone> phones, addresses;
  for (int k = 0; k < clients; ++k) {
    Phone p{"127.0.0." + std::to_string(2 + k), ""};
    addresses.push_back(p);
    p.cookie = bench::pair_by_code(http, p.ip);
    if (p.cookie.empty()) fail("could not pair with meridoka from " + p.ip);
    phones.push_back(p);
  }
  const std::string cookie = phones.front().cookie;

  const std::string ca = (home / "data" / "pki" / "ca.pem").string();
  std::string https;
  for (int i = 0; i < 100 && https.empty(); ++i) {
    for (int p = port + 1; p <= port + 10 && https.empty(); ++p) {
      const Target probe{"https://127.0.0.1:" + std::to_string(p) + "/health", {}, ca};
      if (fetch(probe, 0, "") > 0) https = "https://127.0.0.1:" + std::to_string(p);
    }
    if (https.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const int bare_port = free_ports();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(bare_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0)
      fail("bare server");
  }
  std::thread(serve_bare, listener, file, size).detach();

  const long rss0 = rss_kib(pid, "VmRSS:");
  const Target base{"file://" + file.string(), {}, ""};
  const int nginx_port = bench::free_port();
  const pid_t nginx = bench::start_nginx(root / "nginx", root, nginx_port);
  const Target bare{"http://127.0.0.1:" + std::to_string(nginx > 0 ? nginx_port : bare_port) + "/big.mp4", addresses, ""};
  const Target plain{http + "/d/b0b0b0b0b0b0/big.mp4?nm=1", phones, ""};
  const Target tls{https + "/d/b0b0b0b0b0b0/big.mp4?nm=1", phones, ca};
  const auto best = [&](const Target& t, int r) {
    double top = 0;
    for (int i = 0; i < repeat; ++i) top = std::max(top, run(t, clients, size, r));
    return top;
  };
  run(base, clients, size, 0);  // warm the page cache
  const bool all = only != "stream";
  const double b_whole = all ? best(base, 0) : 0;
  const double b_ranges = all ? best(base, ranges) : 0;
  const double n_whole = all ? best(bare, 0) : 0;
  const double n_ranges = all ? best(bare, ranges) : 0;
  const double h_whole = all ? best(plain, 0) : 0;
  const double h_ranges = all ? best(plain, ranges) : 0;
  double s_whole = 0;
  double s_ranges = 0;
  if (!https.empty() && all) {
    s_whole = best(tls, 0);
    s_ranges = best(tls, ranges);
  }
  const long hwm = rss_kib(pid, "VmHWM:");
  // One stream against the cipher on one core, measured side by side.
  double one_stream = 0, gcm128 = 0, gcm256 = 0, stream_secs = 0;
  std::string suite;
  std::pair<double, double> server_cpu{0, 0}, client_cpu{0, 0};
  long ktls0 = kernel_tls_records(), ktls1 = ktls0;
  if (!https.empty()) {
    gcm128 = cipher_mbps("aes-128-gcm");
    const auto s0 = cpu_of(pid), c0 = cpu_of(::getpid());
    const auto t0 = std::chrono::steady_clock::now();
    const int https_port = std::atoi(https.c_str() + https.rfind(':') + 1);
    for (int i = 0; i < repeat; ++i)
      one_stream = std::max(one_stream, lean_tls_stream(https_port, "/d/b0b0b0b0b0b0/big.mp4?nm=1", cookie, ca, size, suite));
    stream_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto s1 = cpu_of(pid), c1 = cpu_of(::getpid());
    server_cpu = {s1.first - s0.first, s1.second - s0.second};
    client_cpu = {c1.first - c0.first, c1.second - c0.second};
    ktls1 = kernel_tls_records();
    gcm256 = cipher_mbps("aes-256-gcm");
  }

  std::printf("file %.2f GiB, %d clients at once, %d ranges each, best of %d\n", gib, clients, ranges, repeat);
  if (all) {
    std::printf("baseline curl file://   whole %8.1f MB/s   ranges %8.1f MB/s\n", b_whole, b_ranges);
    std::printf("baseline %-14s whole %8.1f MB/s   ranges %8.1f MB/s\n", nginx > 0 ? "nginx" : "bare sendfile",
                n_whole, n_ranges);
    std::printf("HTTP  (sendfile)        whole %8.1f MB/s   ranges %8.1f MB/s   ratio %.2f / %.2f (aim 0.90)\n", h_whole,
                h_ranges, h_whole / n_whole, h_ranges / n_ranges);
    if (https.empty()) {
      std::printf("HTTPS                   not served (no certificate)\n");
    } else {
      std::printf("HTTPS                   whole %8.1f MB/s   ranges %8.1f MB/s   ratio %.2f / %.2f (aim 0.70)\n", s_whole,
                  s_ranges, s_whole / n_whole, s_ranges / n_ranges);
    }
  }
  if (!https.empty()) {
    std::printf("one HTTPS stream        whole %8.1f MB/s   openssl speed aes-128-gcm %8.1f MB/s  ratio %.2f (aim 0.50)\n",
                one_stream, gcm128, gcm128 > 0 ? one_stream / gcm128 : 0.0);
    std::printf("  suite %s; openssl speed aes-256-gcm %8.1f MB/s, ratio %.2f\n", suite.c_str(), gcm256,
                gcm256 > 0 ? one_stream / gcm256 : 0.0);
    // Where the stream's time goes: a side near 1.0 core is the one that bounds the stream.
    std::printf("  during the stream: server %.2f cores (user %.2f, system %.2f), client %.2f cores (user %.2f, system %.2f)\n",
                (server_cpu.first + server_cpu.second) / stream_secs, server_cpu.first / stream_secs,
                server_cpu.second / stream_secs, (client_cpu.first + client_cpu.second) / stream_secs,
                client_cpu.first / stream_secs, client_cpu.second / stream_secs);
    // On a busy machine neither side may get a whole core: the rate per core the server used is
    // what the server itself reaches.
    const double server_secs = server_cpu.first + server_cpu.second;
    const double per_core = server_secs > 0 ? double(size) * repeat / 1e6 / server_secs : 0.0;
    if (per_core > 0)
      std::printf("  the server's rate per core it used: %8.1f MB/s, ratio %.2f to aes-128-gcm, %.2f to aes-256-gcm\n",
                  per_core, gcm128 > 0 ? per_core / gcm128 : 0.0, gcm256 > 0 ? per_core / gcm256 : 0.0);
    if (ktls0 < 0)
      std::printf("kernel TLS: not available (no tls module); records encrypted in the process\n");
    else
      std::printf("kernel TLS: %ld records encrypted by the kernel during the stream\n", ktls1 - ktls0);
  }
  std::printf("server memory: %ld KiB resident before, %ld KiB at peak\n", rss0, hwm);

  bench::stop_nginx(nginx);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  curl_global_cleanup();
  return 0;
}
