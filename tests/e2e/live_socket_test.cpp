// The PC is proved only by a live socket of the program's own user: a connection that another
// user closed at once (its entry left as one the system reports as root's) proves nobody.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

// Forks a child that drops to nobody, sends request from 127.0.0.1 and closes the socket at
// once, without reading anything; its process id.
pid_t send_and_close_as_nobody(int port, const std::string& request) {
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, PC_IP, &dst.sin_addr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::getuid() != 65534) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) ::_exit(3);
    std::size_t at = 0;
    while (at < request.size()) {
      long n = ::write(fd, request.data() + at, request.size() - at);
      if (n <= 0) ::_exit(4);
      at += std::size_t(n);
    }
    ::close(fd);
    ::_exit(0);
  }
  return pid;
}

std::string list_as_pc(int port) {
  auto r = http_once(port, "GET", "/api/list", {}, {}, PC_IP);
  return r && r->status == 200 ? r->body : std::string();
}

TEST(LiveSocket, ClosedConnectionOfAnotherUserIsNoPc) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  MeridokaProcess p;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(p.port()) + "\r\n";
  // Heads of a few sizes up to just under the head limit: the larger ones take the program
  // longer to read, so that the sender's close is through before its owner is asked.
  const std::size_t pads[] = {0, 1000, 30000, 60000};
  std::vector<pid_t> kids;
  std::vector<std::string> texts;
  for (int round = 0; round < 3; ++round)
    for (std::size_t pad : pads) {
      const std::string text = "from nobody " + std::to_string(round) + "/" + std::to_string(pad);
      const std::string body = R"({"text": ")" + text + R"("})";
      std::string req = "POST /api/text HTTP/1.1\r\n" + host;
      if (pad) req += "X-Pad: " + std::string(pad, 'p') + "\r\n";
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
      texts.push_back(text);
      kids.push_back(send_and_close_as_nobody(p.port(), req));
    }
  for (pid_t k : kids) {
    int st = 0;
    ::waitpid(k, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the sender as nobody failed: " << st;
  }
  // A text the program took would be listed at once; none may appear while the requests are
  // handled (each connection's thread answers within a few milliseconds).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string list;
  do {
    list = list_as_pc(p.port());
    for (const auto& t : texts) ASSERT_EQ(list.find(t), std::string::npos) << "taken as the PC's: " << t;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  // The PC's own user is still the PC, also when it closes at once after its request.
  const std::string body = R"({"text": "from the PC"})";
  HttpClient pc(p.port(), PC_IP);
  auto sent = pc.request("POST", "/api/text", {{"Content-Type", "application/json"}}, body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
}

}  // namespace
}  // namespace meridoka::testing
