// The stub HTTP server of the tests (see stub_server.h).
#include "tests/support/stub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace meridoka::testing {

// Binds to port 0, so the kernel picks a free port, and getsockname() reads it back into port_ for
// url(). The thread starts last, since loop() needs a listening fd_.
StubServer::StubServer() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd_, 16);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { loop(); });
}

// stop_ is set first so that a throttled body ends after its current pause. shutdown() then wakes
// an accept4() that is still waiting, loop() returns on the error, and join() can finish.
StubServer::~StubServer() {
  stop_ = true;
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  thread_.join();
}

// A second answer for a path replaces the first. A request already being served keeps its own
// copy.
void StubServer::answer(const std::string& path, StubAnswer a) {
  std::lock_guard<std::mutex> g(mu_);
  answers_[path] = std::move(a);
}

std::string StubServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<StubServer::Seen> StubServer::seen() const {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

// Connections are served one after another on this thread, so a throttled answer keeps the next
// client waiting in the backlog.
void StubServer::loop() {
  while (!stop_) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    serve(c);
    close(c);
  }
}

void StubServer::serve(int c) {
  std::string req;
  char buf[4096];
  // Reads up to the blank line that ends the headers. A client that closes before it is not
  // recorded in seen_.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0) return;
    req.append(buf, static_cast<std::size_t>(n));
  }
  Seen s;
  s.line = req.substr(0, req.find("\r\n"));
  // p stands on the line break before a header, so the header starts at p + 2.
  for (std::size_t p = req.find("\r\n"); p != std::string::npos && p + 2 < req.size();) {
    std::size_t e = req.find("\r\n", p + 2);
    std::string h = req.substr(p + 2, e - p - 2);
    if (h.size() > 12 && (h.rfind("User-Agent: ", 0) == 0 || h.rfind("user-agent: ", 0) == 0)) {
      s.user_agent = h.substr(12);
    }
    p = e;
  }
  // The path starts after the four characters of "GET ": for "GET /a HTTP/1.1" the next space is
  // at 6, so 6 - 4 = 2 characters give "/a".
  std::string path = s.line.size() > 4 ? s.line.substr(4, s.line.find(' ', 4) - 4) : "";
  StubAnswer a;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Recorded before the answer is chosen, so a 404 or a hang-up counts in hits() too.
    seen_.push_back(s);
    auto f = answers_.find(path);
    if (f == answers_.end()) {
      a.status = 404;
      a.body = "not here";
    } else {
      a = f->second;
    }
  }
  if (a.hang_up) return;
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + (a.status < 400 ? " OK" : " Error") + "\r\n";
  // The length announced by default is that of the whole body, even when cut_after shortens it: 10
  // bytes cut after 4 still announce 10.
  if (a.announce == -2) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  else if (a.announce >= 0) head += "Content-Length: " + std::to_string(a.announce) + "\r\n";
  if (!a.location.empty()) head += "Location: " + a.location + "\r\n";
  if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (send(c, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
  std::string body = a.body.substr(0, std::min(a.cut_after, a.body.size()));
  // Without a block size the whole body is one step. An empty body gives step 0, but the loop
  // below is then not entered.
  std::size_t step = a.block > 0 ? static_cast<std::size_t>(a.block) : body.size();
  for (std::size_t off = 0; off < body.size() && !stop_; off += step) {
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    std::size_t n = std::min(step, body.size() - off);
    if (send(c, body.data() + off, n, MSG_NOSIGNAL) < 0) return;
  }
  shutdown(c, SHUT_WR);
}

}  // namespace meridoka::testing
