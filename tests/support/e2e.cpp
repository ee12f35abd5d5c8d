// End-to-end fixtures: the program under test and a loopback HTTP client.
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

#include "base/clock.h"
#include "base/json_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

// Runs the program as a child with its own home, ports and environment, and talks to it over
// loopback, in plain HTTP or TLS. Starting probes free ports, builds the environment, spawns and
// then polls /health, following the program if it moved to another port. Its output goes to a file
// that the waiting methods read again and again, and running() is the one place that reaps it and
// records the exit code. The client keeps unread bytes in buf_ between calls, so several answers
// can come over one connection, and each wait is bounded by a deadline on a steady clock.
extern char** environ;

namespace meridoka::testing {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters alone, whatever the locale, which is enough to compare header names:
// "Content-Length" becomes "content-length".
std::string lower(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return o;
}

// Steady, so a change of the system time neither shortens nor stretches a deadline.
double mono() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

}  // namespace

// ---- answers ----------------------------------------------------------------------------------

std::string HttpResponse::header(std::string_view name) const {
  // The first match wins. An absent header and one with an empty value both give "", so use all()
  // to tell them apart or to read repeated ones.
  std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return v;
  return {};
}

std::vector<std::string> HttpResponse::all(std::string_view name) const {
  std::vector<std::string> out;
  std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) out.push_back(v);
  return out;
}

// Keeps the order and spelling received, with repeated names repeated.
std::vector<std::string> HttpResponse::names() const {
  std::vector<std::string> out;
  for (const auto& kv : headers) out.push_back(kv.first);
  return out;
}

// ---- the client ---------------------------------------------------------------------------

HttpClient::HttpClient(int port, std::string source_ip) : port_(port), source_(std::move(source_ip)) {}

// The connection goes first, then the context it was made from.
HttpClient::~HttpClient() {
  close();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Takes effect at the next connect(), and a non-empty ca_ is what turns TLS on. Call it before the
// first TLS connection, because the context is built once and then reused.
void HttpClient::use_tls(std::filesystem::path ca_file, std::string host_name) {
  ca_ = std::move(ca_file);
  tls_host_ = std::move(host_name);
}

void HttpClient::reset() {
  if (fd_ >= 0) {
    // Lingering for zero seconds makes close send a reset instead of an orderly end, so the
    // program sees a connection that was cut off.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close();
}

void HttpClient::close() {
  // SSL_free leaves the socket open, as SSL_set_fd does not hand over ownership, so the descriptor
  // is closed separately. No TLS closing message is sent.
  if (ssl_) {
    SSL_free(static_cast<SSL*>(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Leftover bytes belong to the old connection and would be parsed as the start of the next
  // answer.
  buf_.clear();
}

// Drops any earlier connection first. False leaves the client closed, ready for another attempt.
bool HttpClient::connect() {
  close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Binding to source_ with port 0 fixes the address the program sees as its client and lets the
  // kernel choose the port.
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source_.c_str(), &src.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(std::uint16_t(port_));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return false;
  }
  // Set before the handshake so that close() can release the socket if TLS fails.
  fd_ = fd;
  if (ca_.empty()) return true;
  if (!ctx_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || SSL_CTX_load_verify_locations(ctx, ca_.c_str(), nullptr) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      close();
      return false;
    }
    // The handshake fails unless the certificate chains up to ca_.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ctx_ = ctx;
  }
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd_);
  SSL_set_tlsext_host_name(ssl, tls_host_.c_str());
  // Digits and dots alone mean an IP address, which is matched against the certificate's IP
  // entries; "localhost" has letters and is matched as a host name.
  if (tls_host_.find_first_not_of("0123456789.") == std::string::npos)
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), tls_host_.c_str());
  else
    SSL_set1_host(ssl, tls_host_.c_str());
  ssl_ = ssl;
  if (SSL_connect(ssl) != 1) {
    // OpenSSL's error queue belongs to the thread, and stale entries would confuse a later
    // SSL_get_error.
    ERR_clear_error();
    close();
    return false;
  }
  return true;
}

// Connects on demand and sends the bytes unchanged, so a test can send half a request or a
// malformed one. False may come after part of them has gone out.
bool HttpClient::send_raw(std::string_view bytes) {
  if (fd_ < 0 && !connect()) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test.
    long n = ssl_ ? SSL_write(static_cast<SSL*>(ssl_), bytes.data(), int(bytes.size()))
                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (ssl_ && n <= 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// Reads more into buf; 1 data, 0 end of input, -1 failure or time out.
int HttpClient::read_more(std::string& buf, double deadline) {
  SSL* ssl = static_cast<SSL*>(ssl_);
  // OpenSSL may already hold decrypted bytes. The socket can then be quiet, and polling it would
  // wait for data that has already come.
  if (!ssl || SSL_pending(ssl) == 0) {
    double left = deadline - mono();
    if (left <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    // The cast rounds down, so one is added: 0.0004 s left becomes 1 ms rather than a poll that
    // returns at once.
    int r = ::poll(&p, 1, int(left * 1000) + 1);
    if (r <= 0) return -1;
  }
  char tmp[65536];
  long n;
  if (ssl) {
    n = SSL_read(ssl, tmp, sizeof tmp);
    if (n <= 0) {
      int e = SSL_get_error(ssl, int(n));
      ERR_clear_error();
      // A connection dropped without the TLS closing message counts as end of input too, as a
      // reset does on a plain socket.
      return (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) ? 0 : -1;
    }
  } else {
    n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    if (n == 0) return 0;
  }
  buf.append(tmp, std::size_t(n));
  return 1;
}

// Takes one answer off the front of buf_, reading more as needed, and leaves what follows for the
// next call. One deadline covers head and body together.
std::optional<HttpResponse> HttpClient::read_response(double timeout, bool no_body) {
  if (fd_ < 0) return std::nullopt;
  double deadline = mono() + timeout;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    int r = read_more(buf_, deadline);
    // Bytes already read stay in buf_, so a later call can finish the head.
    if (r <= 0) return std::nullopt;
  }
  HttpResponse resp;
  resp.head = buf_.substr(0, end);
  std::istringstream lines(resp.head);
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  auto sp = line.find(' ');
  // For "HTTP/1.1 404 Not Found" sp is 8, atoi reads 404 and stops at the space, sp2 is 12 and the
  // reason is "Not Found".
  resp.status = std::atoi(line.c_str() + sp + 1);
  auto sp2 = line.find(' ', sp + 1);
  resp.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    resp.headers.emplace_back(line.substr(0, c), v);
  }
  std::size_t body_start = end + 4;
  // These answers have no body even if they name a Content-Length; waiting for one would use up
  // the whole timeout. An interim 1xx is returned by itself, and the next call reads the final
  // answer.
  bool bodiless = no_body || resp.status < 200 || resp.status == 204 || resp.status == 304;
  std::string cl = resp.header("Content-Length");
  if (bodiless) {
    resp.raw = buf_.substr(0, body_start);
    buf_.erase(0, body_start);
    return resp;
  }
  if (!cl.empty()) {
    std::size_t want = std::size_t(std::strtoull(cl.c_str(), nullptr, 10));
    while (buf_.size() - body_start < want) {
      int r = read_more(buf_, deadline);
      // A body cut short by the end of input or the deadline is still returned, so compare its
      // size with Content-Length where that matters.
      if (r <= 0) break;
    }
    // With body_start 44, a length of 5 and 60 bytes buffered, take is 5, 49 bytes are erased and
    // 11 remain for the next answer.
    std::size_t take = std::min(want, buf_.size() - body_start);
    resp.body = buf_.substr(body_start, take);
    resp.raw = buf_.substr(0, body_start + take);
    buf_.erase(0, body_start + take);
    return resp;
  }
  // Without a length the body runs until the peer closes or the deadline passes. Chunk framing is
  // not decoded and stays in body as received.
  while (read_more(buf_, deadline) > 0) {
  }
  resp.body = buf_.substr(body_start);
  resp.raw = buf_;
  buf_.clear();
  close();
  return resp;
}

// Reuses the open connection, or opens one. Nothing is returned when connecting or sending fails
// or no complete head arrives.
std::optional<HttpResponse> HttpClient::request(std::string_view method, std::string_view target,
                                                const std::vector<std::pair<std::string, std::string>>& headers,
                                                std::string_view body, double timeout) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // A Host or Content-Length given by the caller is sent as it is, even if it disagrees with the
  // port or the body. Otherwise Host is added, and the length only for a non-empty body.
  bool has_host = false, has_len = false;
  for (const auto& [k, v] : headers) {
    if (lower(k) == "host") has_host = true;
    if (lower(k) == "content-length") has_len = true;
  }
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() && !has_len) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req += body;
  if (fd_ < 0 && !connect()) return std::nullopt;
  if (!send_raw(req)) return std::nullopt;
  // An answer to HEAD may carry the length of a body that is not sent, so the reader has to be
  // told.
  return read_response(timeout, method == "HEAD");
}

// True means the end was seen, or there was no connection to begin with. A timeout, a failure and
// arriving data all give false.
bool HttpClient::closed_by_peer(double timeout) {
  if (fd_ < 0) return true;
  double deadline = mono() + timeout;
  std::string extra;
  int r = read_more(extra, deadline);
  if (r == 0) {
    close();
    return true;
  }
  // Data that came instead of the end is kept, so read_response still finds it.
  buf_ += extra;
  return false;
}

std::optional<HttpResponse> http_once(int port, std::string_view method, std::string_view target,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      std::string_view body, std::string source_ip) {
  HttpClient c(port, std::move(source_ip));
  return c.request(method, target, headers, body);
}

// ---- ports --------------------------------------------------------------------------------

int free_port_range(int span) {
  // The pid is mixed into the seed so that test processes started together draw different ports.
  static std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
  // Below the kernel's ephemeral range (from 32768), so that the client side of another test's
  // connection never takes a port the program is about to bind.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // For a span of 11 the remainder is 0 to 21988, so base is at most 31988 and the last port
    // 31998.
    int base = 10000 + int(rng() % (32000 - 10000 - unsigned(span)));
    bool ok = true;
    for (int p = base; p < base + span && ok; ++p) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(std::uint16_t(p));
      sa.sin_addr.s_addr = htonl(INADDR_ANY);
      // Binding on all addresses also fails when just one of them has the port in use. The socket
      // is closed at once, so the range is probed, not reserved, and another process can still
      // take it.
      ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      ::close(fd);
    }
    if (ok) return base;
  }
  // 0 after 200 failed attempts; it is not a usable port.
  return 0;
}

// ---- the program ----------------------------------------------------------------------------

MeridokaProcess::MeridokaProcess() : MeridokaProcess(Options{}) {}

// Throws when the program cannot be spawned. One that starts but does not become ready is recorded
// as a test failure instead.
MeridokaProcess::MeridokaProcess(Options opts) { start(std::move(opts)); }

void MeridokaProcess::start(Options opts) {
  // Only a home made here is removed at the end. One the caller gave survives, so a second process
  // can start on the same data.
  if (opts.home.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "meridoka-e2e-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    home_ = tmpl;
    own_home_ = true;
  } else {
    home_ = opts.home;
  }
  // Asks for eleven ports in a row, which leaves free neighbours for a program that moves on from
  // port_.
  port_ = opts.port ? opts.port : free_port_range(11);
  lock_port_ = opts.lock_port ? opts.lock_port : free_port_range(1);
  // Lies beside the home rather than in it, so the program's folder holds nothing of the test's,
  // and it is removed separately.
  out_file_ = home_.parent_path() / (home_.filename().string() + ".out");

  std::map<std::string, std::string> env;
  // Splits at the first '=', so "A=b=c" keeps "b=c" as its value.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Values inherited from the caller's shell must not steer the program. opts.env is applied last,
  // so a test can still set these or override the ones below.
  env.erase("TALVERNIX_ALLOW_MULTI");
  env.erase("TALVERNIX_FAKE_REMOTE");
  env.erase("TALVERNIX_PAIR");
  env.erase("QW_RESTART");
  env["TALVERNIX_HOME"] = home_.string();
  env["TALVERNIX_PORT"] = std::to_string(port_);
  env["TALVERNIX_LOCK_PORT"] = std::to_string(lock_port_);
  env["TALVERNIX_CODE"] = TEST_CODE;
  // Nothing listens on the discard port: an update check fails at once, on loopback.
  env["QW_UPDATE_URL"] = "http://127.0.0.1:9/meridokadownload/version.json";
  for (const auto& [k, v] : opts.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  // All strings are in place before pointers to them are taken, because a growing vector would
  // move them. The same holds for argv_text, and both must live until the spawn.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  // MERIDOKA_TEST_PROGRAM runs a suite against another build (an older one, to show a fault).
  const char* other = std::getenv("MERIDOKA_TEST_PROGRAM");
  std::string built = other && *other ? other : MERIDOKA_BIN;
  std::vector<std::string> argv_text{opts.program.empty() ? built : opts.program.string()};
  for (const auto& a : opts.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Each start empties the file. Errors are duplicated from the same descriptor, so both streams
  // land in one file in the order written.
  posix_spawn_file_actions_addopen(&fa, 1, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The program starts with the standard three only, as it would from a shell.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // A blocked or ignored signal is inherited across exec. With an empty mask and default handling
  // the program receives SIGTERM or SIGINT from stop() however the test itself was started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // No PATH search, so argv[0] has to be a path. The error number is the return value, not errno.
  int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  }
  if (opts.wait_ready && !wait_ready()) {
    ADD_FAILURE() << "meridoka did not come up on port " << port_ << "; output:\n" << output();
  }
}

// Once reaped, the result is remembered and the pid is not touched again, since the system may
// give it to another process.
bool MeridokaProcess::running() {
  if (exited_ || pid_ < 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    exited_ = true;
    // Follows the shell's convention: exit 3 gives 3, death by SIGKILL (9) gives 137.
    exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

// Gives up as soon as the program has ended rather than waiting out the timeout.
bool MeridokaProcess::wait_ready(double timeout) {
  double deadline = mono() + timeout;
  bool moved = false;
  while (mono() < deadline) {
    if (!running()) return false;
    // Another process may take a probed port before the program binds it; the program then
    // moves on to the next one and says so. Follow it, or /health would ask the other process.
    if (!moved && output().find(" 被占用，试下一个") != std::string::npos) {
      moved = true;
      // A result of 0 means no address was found, and port_ then stays as it was. At least 0.1 s
      // is allowed even when the deadline is near.
      if (int served = served_port(std::max(0.1, deadline - mono()))) port_ = served;
    }
    auto r = http_once(port_, "GET", "/health", {}, {}, PC_IP);
    if (r && r->status == 200) return true;
    sleep_s(0.05);
  }
  return false;
}

// Reads the port from the line in which the program prints its own address; 0 when it ends or the
// time runs out first.
int MeridokaProcess::served_port(double timeout) {
  static const std::string KEY = "本机地址   : http://";
  double deadline = mono() + timeout;
  while (mono() < deadline) {
    std::string out = output();
    auto k = out.find(KEY);
    if (k != std::string::npos) {
      // Starts behind KEY, whose own colons would match first. For "HOST:8080/" atoi begins after
      // the colon and stops at the slash, giving 8080.
      auto colon = out.find(':', k + KEY.size());
      if (colon != std::string::npos) return std::atoi(out.c_str() + colon + 1);
    }
    if (!running()) return 0;
    sleep_s(0.05);
  }
  return 0;
}

// The exit code in the form running() stores it, or -1 when the program is still running after the
// timeout.
int MeridokaProcess::wait_exit(double timeout) {
  double deadline = mono() + timeout;
  while (mono() < deadline) {
    if (!running()) return exit_code_;
    sleep_s(0.02);
  }
  return running() ? -1 : exit_code_;
}

int MeridokaProcess::stop(int sig, double timeout) {
  // Signals only a child not yet reaped; for one that has ended, the stored code is returned.
  if (running()) ::kill(pid_, sig);
  return wait_exit(timeout);
}

// Reads the whole file afresh each time, so it also works after the program has ended. A missing
// file gives "".
std::string MeridokaProcess::output() const {
  std::ifstream in(out_file_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool MeridokaProcess::wait_output(std::string_view text, double timeout) {
  double deadline = mono() + timeout;
  while (mono() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    sleep_s(0.03);
  }
  // One last look catches text written during the final sleep and makes a timeout of 0 a single
  // check.
  return output().find(text) != std::string::npos;
}

std::string MeridokaProcess::app_log() const {
  std::ifstream in(data() / "app.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies the logs out before the destructor deletes them. A missing one is ignored, so the other
// is still copied.
void MeridokaProcess::keep_artifacts() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unknown";
  // Parameterised tests have slashes in their names, which would make nested folders:
  // "Ports/Web.Start/0" becomes "Ports_Web.Start_0".
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = fs::path(MERIDOKA_SOURCE_DIR) / "tests" / "artifacts" / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(data() / "app.log", dir / "app.log", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(out_file_, dir / "output.txt", fs::copy_options::overwrite_existing, ec);
  std::fprintf(stderr, "kept app.log and output of the failed test in %s\n", dir.c_str());
}

MeridokaProcess::~MeridokaProcess() {
  // The order matters: first kill and reap, so nothing writes any more, then keep the logs of a
  // failed test, then delete.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(5);
  }
  if (::testing::Test::HasFailure()) keep_artifacts();
  std::error_code ec;
  fs::remove(out_file_, ec);
  if (own_home_) fs::remove_all(home_, ec);
}

// Runs node with the script and its arguments; its standard output, or nothing on failure.
std::optional<std::string> run_node(const std::vector<std::string>& args) {
  // Lives until the return, so the output is read before its folder is deleted.
  TempDir dir;
  const std::string out = (dir / "out.json").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output goes to a file rather than a pipe, so the plain waitpid below cannot hang on a child
  // blocked by a full pipe.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  // args is the complete vector: its first entry is the name node sees for itself and the script
  // comes second.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return read_file(out);
}

namespace {
// Guards the map below, which lasts for the whole process, so a key kept by one test is still
// there for the next.
std::mutex g_device_keys_lock;
std::map<std::string, std::string> g_device_keys;
}  // namespace

// Returns a list that can be passed straight on as request headers; it is empty for an unknown
// did, and the request then goes without a key.
std::vector<std::pair<std::string, std::string>> device_key_header(const std::string& did) {
  std::lock_guard lk(g_device_keys_lock);
  auto it = g_device_keys.find(did);
  if (it == g_device_keys.end()) return {};
  return {{"X-Device-Key", it->second}};
}

void keep_device_key(const std::string& did, const std::optional<HttpResponse>& answer) {
  if (!answer) return;
  const std::string key = answer->header("X-Device-Key");
  // An answer without a key leaves the earlier one in place; a new key replaces it.
  if (key.empty()) return;
  std::lock_guard lk(g_device_keys_lock);
  g_device_keys[did] = key;
}

std::string pair_cookie(int port, const std::string& from) {
  auto r = http_once(port, "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                     std::string("code=") + TEST_CODE, from);
  if (!r || r->status != 302) return {};
  std::string v = r->header("Set-Cookie");
  // Keeps just the name and value: "sid=abc; Path=/" becomes "sid=abc". Without a semicolon the
  // whole value is kept, and without the header the result is "".
  return v.substr(0, v.find(';'));
}

// Builds the record in memory; collect such items in an array and hand it to write_state to put
// them on disk.
Json pc_file_item(const std::string& id, const std::string& name, std::uint64_t size, const fs::path& src) {
  return Json{{"id", id},           {"kind", "file"},   {"name", name},        {"size", size},
              {"sender", "电脑"},   {"ts", base::now()}, {"src", src.string()}, {"got", false}};
}

fs::path install_copy(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path bin = fs::path(MERIDOKA_BIN).parent_path();
  // Throws if the target already exists, so dir must not hold an earlier copy. The web folder goes
  // beside the program, as in the build.
  fs::copy_file(bin / "meridoka", dir / "meridoka");
  fs::copy(bin / "web", dir / "web", fs::copy_options::recursive);
  return dir / "meridoka";
}

bool write_state(const fs::path& home, const Json& files) {
  // The data folder is made first because a fresh home has none. files becomes the sole top-level
  // entry of the state.
  fs::create_directories(home / "data");
  return base::write_json_file(home / "data" / "state.json", Json{{"files", files}}).first;
}

}  // namespace meridoka::testing
