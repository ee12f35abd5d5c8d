// Upload speed of `meridoka --console` on loopback, beside a baseline measured in the same run.
//
//   bench_upload_bench [--gib N] [--chunk-mib M] [--files K]
//   bench_upload_bench --small-runs R [--files K] [--connections C]
//
// 1. A large file (default 1 GiB) sent as a phone page sends it: one resumable PUT
//    "/api/upload" (upload id, offset 0, total) from 127.0.0.2 whose body is written in chunks
//    of the page's chunk size (default 8 MiB). Baseline: the same bytes sent over loopback to a plain receiver
//    that writes what it reads to a file (what `curl -T` to `nc -l > file` does).
//    Then the same file as the page sends a large file: one PUT per piece of the chunk size (upload
//    id, offset, total; the SHA-256 announced with the last piece), answered piece by piece on one
//    kept-alive connection, against the one PUT (aim 0.9 or better). The time the last piece's
//    answer takes is printed beside it: the file's digest must not wait for a read-back.
// 2. K small files (default 1000 of 4 KiB), one PUT each on one kept-alive connection. Baselines:
//    a bare loopback PUT server in this process (nginx's PUT is not installed here): one thread,
//    each body written to a new file and renamed into place, as nginx's PUT does, once without
//    and once with an fsync per file (what it costs when each change is made durable before the
//    answer; the program renames each change into place and makes the list durable within a second);
//    and the same files written straight to disk.
// It prints MB/s and files/s with their baselines, and the server's peak RSS growth.
// With --small-runs, only the small files, R rounds side by side with nginx's dav PUT where nginx
// is installed (bench_support.h): each round K uploads to nginx, to the program with an empty
// list and to the program with its list at the cap, on one kept-alive connection or shared out
// over C at once; the ratios' ranges at the end, and each server's CPU per upload.
//
//   bench_upload_bench --https R [--gib N]
//
// Only HTTPS: R rounds (default 5), each one resumable PUT of the file (default 1 GiB) over TLS
// from 127.0.0.2, as a phone's browser sends it (AES-128-GCM offered first, the body in writes of
// the page's piece size), to the program's HTTPS listener and to nginx's dav PUT over TLS on
// the same certificate, in alternating order. It prints each round's MB/s and the server's CPU
// seconds per GiB (nginx: master and workers), the program's busiest threads, and the range of
// the ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

using bench::fail;
using bench::free_port;
using bench::g_server;

// A TCP connection from 127.0.0.2 to 127.0.0.1:port.
int connect_phone(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &me.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) fail("bind 127.0.0.2");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

void send_all(int s, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(s, p, n, MSG_NOSIGNAL);
    if (w <= 0) fail("send");
    p += w;
    n -= std::size_t(w);
  }
}

// Reads one answer (headers and a Content-Length body) from a kept-alive connection.
struct Answer {
  int status = 0;
  std::string head, body;
};

// The same over any transport: read(into, room) gives the bytes it read, 0 or less at the end;
// `over` names the transport in the failure ("" for plain TCP).
template <class Read>
Answer read_answer_by(Read read, std::string& buf, const std::string& over) {
  Answer a;
  std::size_t end;
  char tmp[65536];
  auto more = [&](const char* what) {
    const long n = read(tmp, sizeof tmp);
    if (n <= 0) fail(std::string("connection closed while reading ") + what + over);
    buf.append(tmp, std::size_t(n));
  };
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) more("an answer");
  a.head = buf.substr(0, end);
  buf.erase(0, end + 4);
  a.status = std::atoi(a.head.c_str() + 9);
  std::size_t len = 0;
  auto p = a.head.find("Content-Length: ");
  if (p != std::string::npos) len = std::strtoul(a.head.c_str() + p + 16, nullptr, 10);
  while (buf.size() < len) more("a body");
  a.body = buf.substr(0, len);
  buf.erase(0, len);
  return a;
}

Answer read_answer(int s, std::string& buf) {
  return read_answer_by([s](char* into, std::size_t room) { return long(::recv(s, into, room, 0)); }, buf, "");
}

// Peak resident memory of a process, in KiB.
long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void make_file(const fs::path& p, std::uint64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("create " + p.string());
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    std::size_t n = std::size_t(std::min<std::uint64_t>(block.size() * 8, size - done));
    if (::write(fd, block.data(), n) != ssize_t(n)) fail("write source");
    done += n;
  }
  ::close(fd);
}

// The source file mapped into memory, when it could be: the client then sends without a copy of
// its own, so that a piece's first bytes leave at once after the previous answer (a client that
// first read each piece into a buffer would leave the server idle meanwhile).
const char* g_source = nullptr;

// Sends [offset, offset + n) of the open file fd as the body.
void send_file_range(int s, int fd, std::uint64_t offset, std::uint64_t n) {
  if (g_source) return send_all(s, g_source + offset, std::size_t(n));
  static std::vector<char> buf(8 << 20);
  while (n > 0) {
    std::size_t k = std::size_t(std::min<std::uint64_t>(buf.size(), n));
    ssize_t r = ::pread(fd, buf.data(), k, off_t(offset));
    if (r <= 0) fail("read source");
    send_all(s, buf.data(), std::size_t(r));
    offset += std::uint64_t(r);
    n -= std::uint64_t(r);
  }
}

// The plain receiver: accepts one connection and writes what it reads to a file.
double baseline_stream(const fs::path& src, const fs::path& out, std::uint64_t size) {
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t alen = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen);
  ::listen(ls, 1);
  int port = ntohs(a.sin_port);
  auto t0 = std::chrono::steady_clock::now();
  std::thread rx([&] {
    int c = ::accept(ls, nullptr, nullptr);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(1 << 19);
    ssize_t n;
    while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0)
      if (::write(fd, buf.data(), std::size_t(n)) != n) fail("baseline write");
    ::close(fd);
    ::close(c);
  });
  int s = connect_phone(port);
  int fd = ::open(src.c_str(), O_RDONLY);
  send_file_range(s, fd, 0, size);
  ::close(fd);
  ::shutdown(s, SHUT_WR);
  rx.join();
  double t = seconds_since(t0);
  ::close(s);
  ::close(ls);
  return t;
}

// The bare PUT server: one connection kept alive; each request's body goes to a new file in dir
// (".tmp" first, renamed into place, fsync'd first when `sync`), answered 201 with no body.
struct BarePut {
  int port = 0;
  std::thread th;
};

BarePut start_bare_put(const fs::path& dir, bool sync) {
  fs::create_directories(dir);
  BarePut b;
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t alen = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen);
  ::listen(ls, 4);
  b.port = ntohs(a.sin_port);
  b.th = std::thread([ls, dir, sync] {
    int c = ::accept(ls, nullptr, nullptr);
    ::close(ls);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char buf[65536];
    for (long n = 0;; ++n) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) {
          ::close(c);
          return;
        }
        in.append(buf, std::size_t(r));
      }
      std::size_t len = 0;
      auto p = in.find("Content-Length: ");
      if (p != std::string::npos && p < end) len = std::strtoul(in.c_str() + p + 16, nullptr, 10);
      in.erase(0, end + 4);
      while (in.size() < len) {
        ssize_t r = ::recv(c, buf, sizeof buf, 0);
        if (r <= 0) {
          ::close(c);
          return;
        }
        in.append(buf, std::size_t(r));
      }
      const fs::path tmp = dir / ("f" + std::to_string(n) + ".tmp"), to = dir / ("f" + std::to_string(n));
      int f = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (f < 0 || ::write(f, in.data(), len) != ssize_t(len) || (sync && ::fsync(f) != 0)) fail("bare PUT write");
      ::close(f);
      if (::rename(tmp.c_str(), to.c_str()) != 0) fail("bare PUT rename");
      in.erase(0, len);
      static const char answer[] = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
      send_all(c, answer, sizeof answer - 1);
    }
  });
  return b;
}

// K small PUTs on one kept-alive connection from 127.0.0.2 to the bare server; seconds.
double bare_put_files(const fs::path& dir, bool sync, int files, const std::string& small) {
  BarePut b = start_bare_put(dir, sync);
  int s = connect_phone(b.port);
  if (s < 0) fail("connect to the bare PUT server");
  std::string buf;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    std::string head = "PUT /small" + std::to_string(i) + ".txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(small.size()) + "\r\n\r\n";
    send_all(s, head.data(), head.size());
    send_all(s, small.data(), small.size());
    Answer a = read_answer(s, buf);
    if (a.status != 201) fail("the bare PUT server answered " + std::to_string(a.status));
  }
  double t = seconds_since(t0);
  ::close(s);
  b.th.join();
  return t;
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path home;
  std::string cookie;
};

Server start_server(const fs::path& home) {
  Server sv;
  sv.home = home;
  sv.port = free_port();
  sv.pid = bench::start_program(home, sv.port, free_port());
  for (int i = 0, starts = 1; i < 200; ++i) {
    int st = 0;
    if (starts < 5 && ::waitpid(sv.pid, &st, WNOHANG) == sv.pid) {
      // Ended at once (a port taken between the look and the bind): started again on others.
      sv.port = free_port();
      sv.pid = bench::start_program(home, sv.port, free_port());
      ++starts;
      i = 0;
    }
    int s = connect_phone(sv.port);
    if (s >= 0) {
      std::string req =
          "POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 11\r\n\r\ncode=135790",
          buf;
      send_all(s, req.data(), req.size());
      Answer a = read_answer(s, buf);
      ::close(s);
      auto p = a.head.find("qw_sid=");
      if (p == std::string::npos) fail("the pairing form gave no cookie");
      sv.cookie = a.head.substr(p, a.head.find(';', p) - p);
      return sv;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail("meridoka did not start listening");
}

std::string put_head(const Server& sv, const std::string& query, std::uint64_t len) {
  return "PUT /api/upload?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + sv.cookie +
         "\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n";
}

// K small PUTs on one kept-alive connection from 127.0.0.2; each is answered 200 (the program)
// or 201/204 (nginx's dav PUT, which answers a file it replaced 204). Seconds.
double put_small_files(int port, const std::string& cookie, int files, const std::string& small, const std::string& tag) {
  int s = connect_phone(port);
  if (s < 0) fail("connect for the small files");
  std::string buf;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const std::string name = "small-" + tag + "-" + std::to_string(i) + ".txt";
    std::string head = cookie.empty()
                           ? "PUT /up/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                 std::to_string(small.size()) + "\r\n\r\n"
                           : "PUT /api/upload?name=" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                 "\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n";
    send_all(s, head.data(), head.size());
    send_all(s, small.data(), small.size());
    Answer a = read_answer(s, buf);
    if (cookie.empty() ? (a.status != 201 && a.status != 204) : a.status != 200) {
      fail("a small file answered " + std::to_string(a.status) + " " + a.body);
    }
  }
  double t = seconds_since(t0);
  ::close(s);
  return t;
}

// The same K PUTs shared out over `conns` connections at once (as a page with several requests in
// flight sends them). Seconds.
double put_small_files_at_once(int port, const std::string& cookie, int files, const std::string& small,
                               const std::string& tag, int conns) {
  if (conns <= 1) return put_small_files(port, cookie, files, small, tag);
  std::vector<std::thread> threads;
  auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < conns; ++c) {
    const int mine = files / conns + (c < files % conns ? 1 : 0);
    threads.emplace_back([=, &small] { (void)put_small_files(port, cookie, mine, small, tag + "c" + std::to_string(c)); });
  }
  for (auto& th : threads) th.join();
  return seconds_since(t0);
}

// Small files alone, side by side with nginx's dav PUT in the same run, alternating: each round
// times K uploads to nginx, to the program with an empty list, and to the program whose list is
// already at its cap (500 uploads first, untimed).
int small_only(int files, int runs, int conns) {
  fs::path root = fs::temp_directory_path() / ("meridoka-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "www" / "up");
  const int nginx_port = free_port();
  const pid_t nginx = bench::start_nginx(root / "nginx", root / "www", nginx_port);
  if (nginx <= 0) std::printf("nginx not found: the bare PUT server is the baseline\n");
  const std::string small(4096, 'x');
  std::vector<double> r0, r500;
  // The servers' CPU per upload beside the rates: on a loaded machine the rates swing with the
  // cores the servers happen to get, their CPU per upload much less.
  auto us_per_file = [files](double cpu_s) { return cpu_s * 1e6 / files; };
  for (int run = 0; run < runs; ++run) {
    const std::string tag = std::to_string(run);
    const double ng_cpu0 = nginx > 0 ? bench::process_tree_cpu_s(nginx) : 0;
    const double t_ng = nginx > 0 ? put_small_files_at_once(nginx_port, "", files, small, tag, conns)
                                  : bare_put_files(root / ("put" + tag), false, files, small);
    const double ng_cpu = nginx > 0 ? bench::process_tree_cpu_s(nginx) - ng_cpu0 : 0;
    double t_empty, t_full, cpu_empty, cpu_full;
    {
      Server sv = start_server(root / ("home-empty-" + tag));
      const double c0 = bench::process_cpu_s(sv.pid);
      t_empty = put_small_files_at_once(sv.port, sv.cookie, files, small, "e", conns);
      cpu_empty = bench::process_cpu_s(sv.pid) - c0;
      ::kill(sv.pid, SIGTERM);
      ::waitpid(sv.pid, nullptr, 0);
    }
    {
      Server sv = start_server(root / ("home-full-" + tag));
      (void)put_small_files(sv.port, sv.cookie, 500, small, "pre");
      const double c0 = bench::process_cpu_s(sv.pid);
      t_full = put_small_files_at_once(sv.port, sv.cookie, files, small, "f", conns);
      cpu_full = bench::process_cpu_s(sv.pid) - c0;
      ::kill(sv.pid, SIGTERM);
      ::waitpid(sv.pid, nullptr, 0);
    }
    r0.push_back(t_ng / t_empty);
    r500.push_back(t_ng / t_full);
    std::printf("run %d: %s %8.1f files/s   program, list from 0: %8.1f files/s (%.2f)   at 500: %8.1f files/s (%.2f)\n",
                run + 1, nginx > 0 ? "nginx dav PUT" : "bare PUT", files / t_ng, files / t_empty, t_ng / t_empty,
                files / t_full, t_ng / t_full);
    if (nginx > 0) std::printf("       CPU per upload: nginx %.0f us", us_per_file(ng_cpu));
    std::printf("%sprogram, list from 0: %.0f us   at 500: %.0f us\n", nginx > 0 ? "   " : "       CPU per upload: ",
                us_per_file(cpu_empty), us_per_file(cpu_full));
    std::fflush(stdout);
  }
  auto range = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  std::printf("small files on %d connection(s) against %s (aim 0.80 or better): list from 0 %.2f-%.2f, at 500 items %.2f-%.2f\n",
              conns, nginx > 0 ? "nginx" : "the bare PUT server", range(r0).first, range(r0).second, range(r500).first,
              range(r500).second);
  bench::stop_nginx(nginx);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// ---- HTTPS ---------------------------------------------------------------------------------------

// A client context as a phone's browser offers: TLS 1.3 with AES-128-GCM first. The bench does
// not check the certificate (both servers show the same one).
SSL_CTX* phone_tls_ctx() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) fail("SSL_CTX_new");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  return ctx;
}

struct TlsLink {
  int s = -1;
  SSL* ssl = nullptr;
  ~TlsLink() {
    if (ssl) SSL_free(ssl);
    if (s >= 0) ::close(s);
  }
};

bool tls_connect(SSL_CTX* ctx, int port, TlsLink& l) {
  l.s = connect_phone(port);
  if (l.s < 0) return false;
  l.ssl = SSL_new(ctx);
  if (!l.ssl || SSL_set_fd(l.ssl, l.s) != 1 || SSL_connect(l.ssl) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

void tls_send_all(SSL* ssl, const char* p, std::size_t n) {
  while (n > 0) {
    const int w = SSL_write(ssl, p, int(std::min<std::size_t>(n, 1 << 30)));
    if (w <= 0) fail("SSL_write");
    p += w;
    n -= std::size_t(w);
  }
}

Answer tls_read_answer(SSL* ssl) {
  std::string buf;
  return read_answer_by([ssl](char* into, std::size_t room) { return long(SSL_read(ssl, into, int(room))); }, buf,
                        " over TLS");
}

// CPU seconds of each thread of a process so far, by thread id.
std::map<long, double> thread_cpu_s(pid_t pid) {
  std::map<long, double> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (const auto st = bench::read_proc_stat(e.path() / "stat"))
      out[std::atol(e.path().filename().c_str())] = st->user_s + st->system_s;
  }
  return out;
}

struct TlsRun {
  double secs = 0, cpu = 0;
  std::vector<double> threads;  // the CPU of the busiest threads over the run, most first
};

// One PUT of the source over TLS with the given head, the body in writes of `piece` bytes.
TlsRun tls_upload(SSL_CTX* ctx, int port, const std::string& head, std::uint64_t size, std::uint64_t piece,
                  pid_t server, bool tree, int want_status) {
  // Dirty pages of the upload before (or of the source file) would be written back during this
  // one and slow down whichever server comes second.
  ::sync();
  TlsLink l;
  if (!tls_connect(ctx, port, l)) fail("TLS connection to port " + std::to_string(port));
  const auto threads0 = thread_cpu_s(server);
  // A thread that ends before the answer (the digest's) is seen by the samples taken meanwhile.
  std::map<long, double> last = threads0;
  std::atomic<bool> done{false};
  std::thread sampler;
  if (!tree)
    sampler = std::thread([&] {
      while (!done) {
        for (const auto& [tid, s] : thread_cpu_s(server)) last[tid] = s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  const double cpu0 = tree ? bench::process_tree_cpu_s(server) : bench::process_cpu_s(server);
  const auto t0 = std::chrono::steady_clock::now();
  tls_send_all(l.ssl, head.data(), head.size());
  for (std::uint64_t off = 0; off < size; off += piece)
    tls_send_all(l.ssl, g_source + off, std::size_t(std::min(piece, size - off)));
  const Answer a = tls_read_answer(l.ssl);
  TlsRun r;
  r.secs = seconds_since(t0);
  r.cpu = (tree ? bench::process_tree_cpu_s(server) : bench::process_cpu_s(server)) - cpu0;
  done = true;
  if (sampler.joinable()) sampler.join();
  if (a.status != want_status) fail("the HTTPS upload answered " + std::to_string(a.status) + " " + a.body);
  if (!tree) {
    for (const auto& [tid, s] : thread_cpu_s(server)) last[tid] = s;
    for (const auto& [tid, s] : last) {
      auto was = threads0.find(tid);
      const double d = s - (was == threads0.end() ? 0.0 : was->second);
      if (d >= 0.05) r.threads.push_back(d);
    }
    std::sort(r.threads.rbegin(), r.threads.rend());
  }
  return r;
}

// The program's HTTPS port: the first of the ten after its plain port that completes a handshake.
int find_https_port(SSL_CTX* ctx, int port) {
  for (int i = 0; i < 300; ++i) {
    for (int p = port + 1; p <= port + 10; ++p) {
      TlsLink l;
      if (tls_connect(ctx, p, l)) return p;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fail("the program's HTTPS listener did not start");
}

void https_rounds(const fs::path& root, std::uint64_t size, std::uint64_t piece, int rounds) {
  ::sync();  // the source file's pages written back first: the start's own writes wait for none
  Server sv = start_server(root / "home");
  SSL_CTX* ctx = phone_tls_ctx();
  const int https_port = find_https_port(ctx, sv.port);
  const fs::path pki = root / "home" / "data" / "pki";
  fs::create_directories(root / "www" / "up");
  const int nginx_port = bench::free_port();
  const pid_t nginx = bench::start_nginx(root / "nginx", root / "www", nginx_port, pki / "server.crt", pki / "server.key");
  if (nginx <= 0) fail("nginx with TLS did not start");
  if (const char* wait = std::getenv("MERIDOKA_BENCH_PAUSE")) {
    // Time to attach a profiler to the servers before the rounds begin.
    std::printf("the program is pid %d, nginx %d; waiting %s s\n", int(sv.pid), int(nginx), wait);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(wait)));
  }
  {
    TlsLink l;
    if (tls_connect(ctx, https_port, l))
      std::printf("cipher: %s, %s; the program is pid %d, nginx %d\n", SSL_get_version(l.ssl), SSL_get_cipher_name(l.ssl),
                  int(sv.pid), int(nginx));
  }
  const double gib = double(size) / 1073741824.0, mb = double(size) / 1e6;
  std::vector<double> ratios, cpu_ratios;
  for (int i = 0; i < rounds; ++i) {
    const std::string name = "tls" + std::to_string(i) + ".bin";
    const std::string mine = "PUT /api/upload?name=" + name + "&uid=benchtls" + std::to_string(i) + "&offset=0&total=" +
                             std::to_string(size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + sv.cookie +
                             "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    const std::string theirs = "PUT /up/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(size) + "\r\n\r\n";
    TlsRun m, n;
    if (i % 2 == 0) {
      m = tls_upload(ctx, https_port, mine, size, piece, sv.pid, false, 200);
      n = tls_upload(ctx, nginx_port, theirs, size, piece, nginx, true, 201);
    } else {
      n = tls_upload(ctx, nginx_port, theirs, size, piece, nginx, true, 201);
      m = tls_upload(ctx, https_port, mine, size, piece, sv.pid, false, 200);
    }
    std::error_code ec;
    fs::remove(root / "home" / "received" / name, ec);
    fs::remove(root / "www" / "up" / name, ec);
    ratios.push_back(n.secs / m.secs);
    cpu_ratios.push_back(m.cpu / n.cpu);
    std::string busiest;
    for (std::size_t k = 0; k < m.threads.size() && k < 3; ++k) {
      char b[32];
      std::snprintf(b, sizeof b, "%s%.2f", k ? " " : "", m.threads[k] / gib);
      busiest += b;
    }
    std::printf("round %d: meridoka %7.1f MB/s %5.2f s CPU/GiB (threads %s)   nginx %7.1f MB/s %5.2f s CPU/GiB   ratio %.2f\n",
                i + 1, mb / m.secs, m.cpu / gib, busiest.c_str(), mb / n.secs, n.cpu / gib, n.secs / m.secs);
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::sort(cpu_ratios.begin(), cpu_ratios.end());
  std::printf("HTTPS upload of %.2f GiB: speed ratio to nginx %.2f-%.2f (median %.2f; aim 1.0 or better), CPU ratio %.2f-%.2f\n",
              gib, ratios.front(), ratios.back(), ratios[ratios.size() / 2], cpu_ratios.front(), cpu_ratios.back());
  SSL_CTX_free(ctx);
  bench::stop_nginx(nginx);
  ::kill(sv.pid, SIGTERM);
  ::waitpid(sv.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  double gib = 1;
  std::uint64_t chunk = 8ull << 20;
  int files = 1000, small_runs = 0, conns = 1;
  int https = 0;  // rounds of the HTTPS comparison alone
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--gib") gib = std::atof(argv[i + 1]);
    else if (k == "--chunk-mib") chunk = std::uint64_t(std::atof(argv[i + 1]) * 1048576);
    else if (k == "--files") files = std::atoi(argv[i + 1]);
    else if (k == "--small-runs") small_runs = std::atoi(argv[i + 1]);
    else if (k == "--connections") conns = std::max(1, std::atoi(argv[i + 1]));
    else if (k == "--https") https = std::max(1, std::atoi(argv[i + 1]));
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (small_runs > 0) return small_only(files, small_runs, conns);
  fs::path root = fs::temp_directory_path() / ("meridoka-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  std::uint64_t size = std::uint64_t(gib * 1073741824.0);
  fs::path src = root / "source.bin";
  std::printf("making a %.2f GiB source file...\n", gib);
  make_file(src, size);
  {
    int sfd = ::open(src.c_str(), O_RDONLY);
    void* m = sfd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, sfd, 0) : MAP_FAILED;
    if (m != MAP_FAILED) g_source = static_cast<const char*>(m);
    if (sfd >= 0) ::close(sfd);
  }
  if (https > 0) {
    if (!g_source) fail("the source file could not be mapped");
    https_rounds(root, size, chunk, https);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
  }

  double t_base = baseline_stream(src, root / "baseline.bin", size);
  fs::remove(root / "baseline.bin");

  Server sv = start_server(root / "home");
  long rss0 = peak_rss_kib(sv.pid);
  int s = connect_phone(sv.port);
  std::string buf;
  int fd = ::open(src.c_str(), O_RDONLY);
  auto t0 = std::chrono::steady_clock::now();
  {
    // One request carries the file to its end (a later request would only resume it); the
    // client writes the body in the page's chunk size.
    std::string head = put_head(sv, "name=big.bin&uid=benchupload1&offset=0&total=" + std::to_string(size), size);
    send_all(s, head.data(), head.size());
    for (std::uint64_t off = 0; off < size; off += chunk) send_file_range(s, fd, off, std::min(chunk, size - off));
    Answer a = read_answer(s, buf);
    if (a.status != 200) fail("the large upload answered " + a.body);
  }
  double t_up = seconds_since(t0);
  long rss1 = peak_rss_kib(sv.pid);

  // The same file in pieces, one PUT each, as the page sends it.
  double t_last = 0;
  t0 = std::chrono::steady_clock::now();
  for (std::uint64_t off = 0; off < size; off += chunk) {
    const std::uint64_t n = std::min(chunk, size - off);
    std::string q = "name=pieces.bin&uid=benchpieces1&offset=" + std::to_string(off) + "&total=" + std::to_string(size);
    std::string head = put_head(sv, q, n);
    send_all(s, head.data(), head.size());
    send_file_range(s, fd, off, n);
    const auto t_sent = std::chrono::steady_clock::now();
    Answer a = read_answer(s, buf);
    if (a.status != 200) fail("a piece answered " + a.body);
    if (off + n == size) {
      t_last = seconds_since(t_sent);
      if (a.body.find("\"sha256\"") == std::string::npos) fail("the last piece's item has no digest: " + a.body);
    }
  }
  double t_pieces = seconds_since(t0);
  ::close(fd);

  // Small files.
  std::string small(4096, 'x');
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    std::string head = put_head(sv, "name=small" + std::to_string(i) + ".txt", small.size());
    send_all(s, head.data(), head.size());
    send_all(s, small.data(), small.size());
    Answer a = read_answer(s, buf);
    if (a.status != 200) fail("small file answered " + a.body);
  }
  double t_small = seconds_since(t0);
  ::close(s);

  fs::create_directories(root / "raw");
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    int f = ::open((root / "raw" / ("small" + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (f < 0 || ::write(f, small.data(), small.size()) != ssize_t(small.size())) fail("raw write");
    ::close(f);
  }
  double t_small_base = seconds_since(t0);
  const double t_put = bare_put_files(root / "put", false, files, small);
  const double t_put_sync = bare_put_files(root / "put-sync", true, files, small);

  ::kill(sv.pid, SIGTERM);
  ::waitpid(sv.pid, nullptr, 0);

  double mb = double(size) / 1e6;
  std::printf("large upload   : %8.1f MB/s   baseline %8.1f MB/s   ratio %.2f (aim 0.70 or better)\n", mb / t_up,
              mb / t_base, t_base / t_up);
  std::printf("in %4.1f MiB pieces: %8.1f MB/s   one PUT %8.1f MB/s   ratio %.2f (aim 0.90 or better); the last piece's answer waited %.3f s\n",
              double(chunk) / 1048576.0, mb / t_pieces, mb / t_up, t_up / t_pieces, t_last);
  std::printf("small files    : %8.1f files/s\n", files / t_small);
  std::printf("  bare PUT server, no fsync     : %8.1f files/s   ratio %.3f (aim 0.50)\n", files / t_put, t_put / t_small);
  std::printf("  bare PUT server, fsync a file : %8.1f files/s   ratio %.3f\n", files / t_put_sync,
              t_put_sync / t_small);
  std::printf("  written straight to disk      : %8.1f files/s\n", files / t_small_base);
  std::printf("server peak RSS: %ld KiB before, %ld KiB after the large upload (growth %ld KiB; aim < 32768)\n",
              rss0, rss1, rss1 - rss0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
