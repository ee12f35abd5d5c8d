// Shared helpers of the transfer route tests: a paired phone's cookie, uploads on a real
// connection, the stored list and received files as the running program left them.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backend/store/file_info.h"
#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

using Hdrs = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte but ASCII letters, digits and "-_.~".
inline std::string pct(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

inline Json body_json(const HttpResponse& r) {
  try {
    return Json::parse(r.body);
  } catch (...) {
    return Json();
  }
}

// The `files` list of state.json, newest first.
inline Json state_files(const MeridokaProcess& p) {
  auto r = base::read_json_file(p.data() / "state.json");
  if (!r.ok() || !r.value.contains("files")) return Json::array();
  return r.value["files"];
}

inline std::string file_sha(const std::filesystem::path& p) {
  try {
    return store::sha256_file(p);
  } catch (...) {
    return {};
  }
}

inline std::string sha_of(const std::string& bytes, const std::filesystem::path& scratch) {
  write_file(scratch, bytes);
  return file_sha(scratch);
}

// Waits until pred() holds (true) or time runs out (false).
template <class F>
bool eventually(F pred, double seconds = 10.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// An upload cut off by the phone: the request announces `declared` body bytes, sends `sent`,
// then the phone closes its side. Returns the answer the program gave (it has finished with the
// request by then), "" when none came.
inline std::string cut_upload(int port, const std::string& cookie, const std::string& query, std::size_t declared,
                              std::string_view sent, bool reset = false) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  ::inet_pton(AF_INET, PHONE_IP, &me.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, PC_IP, &to.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return {};
  }
  std::string req = "PUT /api/upload?" + query + " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                    "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + std::string(sent);
  for (std::size_t off = 0; off < req.size();) {
    ssize_t n = ::send(s, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += std::size_t(n);
  }
  if (reset) {
    // The phone's connection is killed: a reset instead of an orderly end.
    linger lg{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(s);
    return {};
  }
  ::shutdown(s, SHUT_WR);
  std::string answer;
  char buf[4096];
  timeval tv{20, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, std::size_t(n));
  ::close(s);
  auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? answer : answer.substr(body + 4);
}

// A phone: its own connection from 127.0.0.2 and the session cookie.
struct Phone {
  explicit Phone(const MeridokaProcess& p, std::string cookie_) : client(p.port(), PHONE_IP), cookie(std::move(cookie_)) {}
  std::optional<HttpResponse> put(const std::string& query, std::string_view body, Hdrs extra = {}) {
    extra.insert(extra.begin(), {"Cookie", cookie});
    return client.request("PUT", "/api/upload?" + query, extra, body, 30.0);
  }
  std::optional<HttpResponse> post(const std::string& target, const Json& body) {
    return client.request("POST", target, {{"Cookie", cookie}, {"Content-Type", "application/json"}}, body.dump(), 30.0);
  }
  std::optional<HttpResponse> get(const std::string& target) { return client.get(target, {{"Cookie", cookie}}); }
  HttpClient client;
  std::string cookie;
};

// One running program and one paired phone's cookie for a whole test suite. A suite that needs
// settings of its own gives a static options().
template <class Suite>
class PairedProgramSuite : public ::testing::Test {
 protected:
  static MeridokaProcess::Options options() { return MeridokaProcess::Options(); }
  static void SetUpTestSuite() {
    prog = new MeridokaProcess(Suite::options());
    cookie = new std::string(pair_cookie(prog->port()));
  }
  static void TearDownTestSuite() {
    delete prog;
    delete cookie;
    prog = nullptr;
    cookie = nullptr;
  }
  inline static MeridokaProcess* prog = nullptr;
  inline static std::string* cookie = nullptr;
};

}  // namespace meridoka::testing
