// A small HTTP server on 127.0.0.1 for the tests of the update checks and downloads: fixed
// answers per path (one connection each), optionally throttled, cut short, announcing a false
// length or hanging up without an answer; it keeps every request line and User-Agent it saw.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace meridoka::testing {

struct StubAnswer {
  int status = 200;
  std::string body;
  long long announce = -2;     // Content-Length sent: -2 the body's length, -1 none
  std::size_t cut_after = std::string::npos;  // close after this many body bytes
  int block = 0;               // with delay_ms: bytes per block
  int delay_ms = 0;            // pause before each block
  std::string location;        // a Location header (for redirects)
  std::string content_type;    // a Content-Type header, when not empty
  bool hang_up = false;        // close the connection without answering
};

inline StubAnswer stub(int status, std::string body, long long announce = -2,
                       std::size_t cut_after = std::string::npos) {
  StubAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.announce = announce;
  a.cut_after = cut_after;
  return a;
}

class StubServer {
 public:
  StubServer();
  ~StubServer();
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  void answer(const std::string& path, StubAnswer a);
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  struct Seen {
    std::string line;        // "GET /path HTTP/1.1"
    std::string user_agent;  // "" when none was sent
  };
  std::vector<Seen> seen() const;
  // How many requests it has read.
  std::size_t hits() const { return seen().size(); }

 private:
  void loop();
  void serve(int fd);
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, StubAnswer> answers_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace meridoka::testing
