// Hostile peers against the real program: clients at 127.0.0.3 and up that send heads slowly,
// send heads too large, sit idle, open connections by the hundred, or stop reading an answer.
// Each must cost the program a bounded time and a bounded number of threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"
#include "base/text.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double mono() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A bare socket to the program from a chosen loopback address; rcvbuf > 0 shrinks its receive
// buffer before the connection is made (a peer that takes bytes slowly).
class Raw {
 public:
  Raw(int port, const std::string& from, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  bool send(std::string_view s) {
    while (!s.empty()) {
      long n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(std::size_t(n));
    }
    return true;
  }
  // Reads until the peer closes or `secs` pass; appends to got. True when the peer closed.
  bool read_until_closed(double secs, std::string& got, std::size_t cap = std::string::npos) {
    double end = mono() + secs;
    char buf[65536];
    while (true) {
      int left = int((end - mono()) * 1000);
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return false;
      long n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (got.size() < cap) got.append(buf, std::size_t(n));
    }
  }
  // Reads until a status line is in (or the peer closes, or secs pass).
  void read_status(double secs, std::string& got) {
    double end = mono() + secs;
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
      int left = int((end - mono()) * 1000);
      if (left <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return;
      long n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, std::size_t(n));
    }
  }
  // Whether the peer has closed by now (waiting at most secs), ignoring data.
  bool closed(double secs) {
    std::string ignored;
    return read_until_closed(secs, ignored, 0);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// How many of the connections the peer has closed within secs (all watched at once).
int closed_count(const std::vector<std::unique_ptr<Raw>>& conns, double secs) {
  std::vector<pollfd> ps;
  for (const auto& c : conns) ps.push_back({c->fd(), POLLIN, 0});
  std::vector<bool> closed(ps.size(), false);
  double end = mono() + secs;
  while (true) {
    int left = int((end - mono()) * 1000);
    if (left <= 0) break;
    if (::poll(ps.data(), ps.size(), left) <= 0) break;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (!ps[i].revents) continue;
      char buf[4096];
      if (::recv(ps[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
        closed[i] = true;
        ps[i].fd = -1;
      }
      ps[i].revents = 0;
    }
  }
  int n = 0;
  for (bool b : closed) n += b ? 1 : 0;
  return n;
}

TEST(HostilePeers, HeadsAreBoundInTimeAndSize) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());

  // Slow head: a byte a second never ends its head; it gets 408 and the connection ends
  // within the head deadline.
  std::thread slow([&] {
    Raw c(prog.port(), "127.0.0.3");
    ASSERT_TRUE(c.ok());
    double t0 = mono();
    c.send("GET /health HTTP/1.1\r\nX-Slow: ");
    std::string got;
    bool closed = false;
    for (int i = 0; i < 25 && !closed; ++i) {
      c.send("a");
      closed = c.read_until_closed(1.0, got);
    }
    EXPECT_TRUE(closed) << "a head sent a byte a second was still being read after 25 s";
    EXPECT_LT(mono() - t0, 14.0);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408");
  });

  // Idle: a connection that sends nothing, and a kept-alive one after its answer, are closed.
  std::thread idle([&] {
    Raw c(prog.port(), "127.0.0.4");
    ASSERT_TRUE(c.ok());
    double t0 = mono();
    EXPECT_TRUE(c.closed(25.0)) << "a silent connection was kept open";
    EXPECT_LT(mono() - t0, 14.0);
  });
  std::thread kept([&] {
    HttpClient c(prog.port(), "127.0.0.5");
    auto r = c.get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(c.closed_by_peer(25.0)) << "an idle kept-alive connection was kept open";
  });

  // Size: header lines of 1000 bytes each, 70 KiB in all, are one head too large: 431.
  {
    std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 70; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(990, 'p') + "\r\n";
    head += "\r\n";
    HttpClient c(prog.port(), "127.0.0.6");
    ASSERT_TRUE(c.send_raw(head));
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    // Just under the cap is still a request.
    std::string fits = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 60; ++i) fits += "X-Pad-" + std::to_string(i) + ": " + std::string(990, 'p') + "\r\n";
    fits += "\r\n";
    HttpClient d(prog.port(), "127.0.0.6");
    ASSERT_TRUE(d.send_raw(fits));
    auto ok = d.read_response();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
  }
  slow.join();
  idle.join();
  kept.join();
}

// Heads two readers could frame differently are refused before any route sees them; what a
// strict reader accepts is answered.
TEST(HostilePeers, HeadsThatFrameAmbiguouslyAreRefused) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string smuggled = "GET /api/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    std::string name, raw;
    int status;
    bool closes;
  } cases[] = {
      {"differing lengths", "POST /health HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: " +
                                std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled, 400, true},
      {"negative length", "GET /health HTTP/1.1\r\nContent-Length: -1\r\n\r\n" + smuggled, 400, true},
      {"blank before colon", "GET /health HTTP/1.1\r\nContent-Length : 5\r\n\r\n", 400, true},
      {"control byte in a value", "GET /health HTTP/1.1\r\nX-A: a\rb\r\n\r\n", 400, true},
      {"control byte in a name", "GET /health HTTP/1.1\r\nX\x01A: a\r\n\r\n", 400, true},
      {"control byte in the target", "GET /hea\x01lth HTTP/1.1\r\n\r\n", 400, true},
      {"another version", "GET /health HTTP/1.7\r\n\r\n", 400, true},
      {"close in a token list", "GET /health HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", 200, true},
      {"one leading empty line", "\r\nGET /health HTTP/1.1\r\n\r\n", 200, false},
      {"length no number", "GET /health HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, true},
      {"length with a sign", "POST /health HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", 400, true},
      {"length and more", "POST /health HTTP/1.1\r\nContent-Length: 5 abc\r\n\r\nhello", 400, true},
      {"version with an underscore", "GET /health HTTP/1_0\r\n\r\n", 400, true},
  };
  for (const auto& c : cases) {
    HttpClient h(prog.port(), "127.0.0.3");
    ASSERT_TRUE(h.send_raw(c.raw)) << c.name;
    auto r = h.read_response(5.0);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(h.closed_by_peer(1.5), c.closes) << c.name;
  }
}

// A paired phone tries to plant the packed download that other phones are sent for a risky
// file: it learns the item's id, size and time from the list and uploads into RECV/_zip under
// the archive's name. The folder is the program's own: the upload is refused, and the phone
// that asks for the packed download gets the real file.
TEST(HostilePeers, APhoneCannotPlantThePackedDownload) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  auto pair = [&](const char* ip) {
    auto r = http_once(prog.port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       std::string("code=") + TEST_CODE, ip);
    if (!r) return std::string();
    const std::string set = r->header("Set-Cookie");
    return set.substr(0, set.find(';'));
  };
  const std::string victim = pair("127.0.0.2"), attacker = pair("127.0.0.3");
  ASSERT_FALSE(victim.empty());
  const std::string app = "PK\x03\x04 the real app, byte for byte";
  auto up = http_once(prog.port(), "PUT", "/api/upload?name=game.apk&d=1111111111111111", {{"Cookie", victim}}, app,
                      "127.0.0.2");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  const Json item = Json::parse(up->body)["item"];
  const std::string id = item["id"];
  const long long ts = (long long)item["ts"].get<double>();

  const std::string evil = "PK\x03\x04 planted by another phone";
  int planted = 0;
  for (const std::string folder : {"_zip", "_ZIP"}) {
    for (long long t = ts - 1; t <= ts + 1; ++t) {
      const std::string rel = folder + "/" + id + "-" + std::to_string(app.size()) + "-" + std::to_string(t) + ".zip";
      auto r = http_once(prog.port(), "PUT", "/api/upload?name=x.zip&d=2222222222222222&rel=" + rel,
                         {{"Cookie", attacker}}, evil, "127.0.0.3");
      ASSERT_TRUE(r);
      if (r->status == 200) ++planted;
      else EXPECT_EQ(r->status, 400) << r->body;
    }
  }
  EXPECT_EQ(planted, 0) << "a phone's upload landed in the packed-download folder";
  auto single = http_once(prog.port(), "PUT", "/api/upload?name=_zip&d=2222222222222222", {{"Cookie", attacker}},
                          evil, "127.0.0.3");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->status, 400) << "a file in the folder's place";

  auto z = http_once(prog.port(), "GET", "/zip/" + id + "/game.apk?d=1111111111111111", {{"Cookie", victim}}, {},
                     "127.0.0.2");
  ASSERT_TRUE(z);
  ASSERT_EQ(z->status, 200);
  EXPECT_NE(z->body.find(app), std::string::npos) << "the packed download does not hold the real file";
  EXPECT_EQ(z->body.find(evil), std::string::npos) << "the packed download is the planted one";
}

// A file on the PC whose name carries line ends and terminal escapes (a hostile download's
// name) is fetched packed and through the in-app route: each download-log line stays one line,
// and no control byte reaches the log.
TEST(HostilePeers, NamesCannotForgeDownloadLogLines) {
  TempDir root;
  const fs::path home = root / "data-root";
  const std::string name = "a\r\n[12:00:00] [dl] forged\x1b[2J.apk";
  const fs::path src = root / "pc" / name;
  write_file(src, "PK\x03\x04 app");
  const Json item = pc_file_item("bad0bad0bad0", name, 11, src);
  ASSERT_TRUE(write_state(home, Json::array({item})));
  MeridokaProcess::Options opts;
  opts.home = home;
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());
  for (const char* route : {"/zip/", "/wxd/"}) {
    auto r = http_once(prog.port(), "GET", std::string(route) + "bad0bad0bad0/x.apk?d=abcdef0123456789",
                       {{"Cookie", cookie}, {"User-Agent", "Mozilla/5.0 Chrome/124"}}, {}, "127.0.0.3");
    ASSERT_TRUE(r) << route;
  }
  std::string log;
  for (int i = 0; i < 50; ++i) {
    log = prog.app_log();
    if (log.find("[dl] zip ") != std::string::npos && log.find("[dl] wxd bad0bad0bad0") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  // Each route logs the name (the packed one whether it packs the file or fails to), escaped.
  const std::string escaped = "a\\r\\n[12:00:00] [dl] forged\\x1b[2J.apk";
  int named = 0;
  for (const auto& line : base::split(log, "\n"))
    if ((line.find("[dl] zip ") != std::string::npos || line.find("[dl] wxd ") != std::string::npos) &&
        line.find(escaped) != std::string::npos)
      ++named;
  EXPECT_EQ(named, 2) << log;
  EXPECT_EQ(log.find("\n[12:00:00] [dl] forged"), std::string::npos) << "a name forged a line of its own";
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a terminal escape reached the log";
  // app.log breaks its lines with CR LF: a CR of its own would come from a name.
  std::size_t crs = 0, breaks = 0;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i] == '\r') {
      ++crs;
      breaks += i + 1 < log.size() && log[i + 1] == '\n';
    }
  EXPECT_EQ(crs, breaks) << "a raw CR reached the log";
}

// The lock and notify port as a web page reaches it: a rebound host name, or a browser's
// request with Origin or Sec-Fetch-Site. None gets the running copy's status (its process id);
// this machine's own programs, naming 127.0.0.1 and the port, still do.
TEST(HostilePeers, TheLockPortAnswersOnlyThisMachinesPrograms) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string own = "127.0.0.1:" + std::to_string(prog.lock_port());
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"own program", {{"Host", own}}, 200},
      {"rebound host", {{"Host", "rebind.example:" + std::to_string(prog.lock_port())}}, 403},
      {"localhost", {{"Host", "localhost:" + std::to_string(prog.lock_port())}}, 403},
      {"no port", {{"Host", "127.0.0.1"}}, 403},
      {"cross-site page", {{"Host", own}, {"Origin", "http://127.0.0.1:9999"}}, 403},
      {"fetch metadata", {{"Host", own}, {"Sec-Fetch-Site", "same-site"}}, 403},
  };
  for (const auto& c : cases) {
    for (const char* m : {"GET", "POST"}) {
      HttpClient h(prog.lock_port(), PC_IP);
      auto r = h.request(m, "/show", c.headers);
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->status, c.status) << c.name << " " << m;
      EXPECT_EQ(r->body.find("\"pid\"") != std::string::npos, c.status == 200) << c.name;
    }
  }
  // The head limits hold there too.
  HttpClient slow(prog.lock_port(), PC_IP);
  ASSERT_TRUE(slow.send_raw("GET /show HTTP/1.1\r\nHost: " + own + "\r\n"));
  auto late = slow.read_response(15.0);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 408);
}

// A page on another port of the PC is not the PC: it is not admitted without a session, is
// never handed the cookie (nor could read it), and cannot delete a phone's item or post as the
// PC with a cookie it found.
TEST(HostilePeers, APageOnAnotherPortOfThePcIsNotThePc) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  auto paired = http_once(prog.port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          std::string("code=") + TEST_CODE);
  ASSERT_TRUE(paired);
  const std::string set = paired->header("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  auto up = http_once(prog.port(), "PUT", "/api/upload?name=photo.jpg&d=1111111111111111", {{"Cookie", cookie}},
                      "a phone's photo");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  const std::string id = Json::parse(up->body)["item"]["id"];

  const auto out = run_node({"node", std::string(MERIDOKA_SOURCE_DIR) + "/tests/browser/cross_port_page.mjs",
                             std::to_string(prog.port()), id});
  ASSERT_TRUE(out) << "node or Chromium did not run";
  const Json seen = Json::parse(*out);
  EXPECT_EQ(seen["cookie"].get<std::string>().find("qw_sid"), std::string::npos) << seen.dump();
  for (const Json& c : seen["cookies"]) EXPECT_TRUE(c["httpOnly"].get<bool>()) << seen.dump();

  auto listed = http_once(prog.port(), "GET", "/api/list?d=1111111111111111", {{"Cookie", cookie}});
  ASSERT_TRUE(listed);
  const Json items = Json::parse(listed->body)["items"];
  bool still_there = false, pc_text = false;
  for (const Json& it : items) {
    if (it.value("id", "") == id) still_there = true;
    if (it.value("text", "") == "from a page" && it.value("sender", "") == "电脑") pc_text = true;
  }
  EXPECT_TRUE(still_there) << "the page deleted a phone's item: " << items.dump();
  EXPECT_FALSE(pc_text) << "the page posted a text as the PC";
}

// Code attempts sent at once from many addresses, their heads first and their forms only
// when all heads are in: each attempt counts against the limits before its form is read, so
// only as many codes are tried as may be in flight, never all of them in one window.
TEST(HostilePeers, ParallelCodeAttemptsAreCountedBeforeTheirFormsAreRead) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string head = "POST /pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n";
  // As many attempts at once as connections without a session may hold: 8 from each of 8
  // addresses.
  std::vector<std::unique_ptr<Raw>> conns;
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 8; ++i) {
      conns.push_back(std::make_unique<Raw>(prog.port(), "127.0.0." + std::to_string(100 + a)));
      conns.back()->send(head);
    }
  std::this_thread::sleep_for(1s);
  for (auto& c : conns) c->send("code=000000");
  int tried = 0, refused = 0;
  for (auto& c : conns) {
    std::string got;
    c->read_status(10.0, got);
    if (got.rfind("HTTP/1.1 403", 0) == 0) ++tried;
    if (got.rfind("HTTP/1.1 429", 0) == 0) ++refused;
  }
  EXPECT_LE(tried, 16) << "codes tried at once";
  EXPECT_EQ(tried + refused, 64);
  // One address alone still has its own limit of tries.
  int alone = 0;
  for (int i = 0; i < 12; ++i) {
    auto r = http_once(prog.port(), "POST", "/pair", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       "code=000000", "127.0.0.99");
    if (r && r->status == 403) ++alone;
  }
  EXPECT_EQ(alone, 8);
}

// The head of an upload of name from device did announcing total bytes, with its first bytes.
std::string upload_head(const std::string& name, const std::string& did, const std::string& total,
                        const std::string& cookie) {
  return "PUT /api/upload?name=" + name + "&d=" + did + "&offset=0&total=" + total +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\nContent-Length: " + total +
         "\r\n\r\nfirst bytes";
}

// Whether a file named after name is in the received folder: its upload's part file started.
bool part_started(const MeridokaProcess& prog, const std::string& name) {
  bool part = false;
  for (const auto& e : fs::recursive_directory_iterator(prog.recv()))
    part = part || e.path().filename().string().find(name) != std::string::npos;
  return part;
}

// Sends an upload's head on c and expects it refused as too large for the disk (507), with no
// part file started for it.
void expect_no_room(const MeridokaProcess& prog, Raw& c, const std::string& name, const std::string& did,
                    const std::string& total, const std::string& cookie) {
  ASSERT_TRUE(c.send(upload_head(name, did, total, cookie)));
  std::string got;
  c.read_status(5.0, got);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 507") << got;
  EXPECT_FALSE(part_started(prog, name)) << "a part file was started";
}

// A phone announces an upload larger than the disk and trickles its bytes: it is refused at
// once, before any byte is written, instead of filling the disk the data files live on.
TEST(HostilePeers, AnUploadThatCannotFitIsRefusedBeforeAnyByteIsWritten) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());
  const std::string huge = std::to_string(1LL << 50);
  Raw c(prog.port(), "127.0.0.3");
  expect_no_room(prog, c, "fill.bin", "3333333333333333", huge, cookie);
}

// Two phones announce uploads that each fit the disk (and a phone's share of it) but not both
// within the room the first leaves: while the first is still receiving, the second is refused
// before any byte is written; a small one still fits.
TEST(HostilePeers, UploadsInFlightTogetherMustFitTheDisk) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  struct statvfs vs {};
  ASSERT_EQ(::statvfs(prog.recv().c_str(), &vs), 0);
  const long double avail = static_cast<long double>(vs.f_bavail) * static_cast<long double>(vs.f_frsize);
  const long double reserve = 64.0L * 1024 * 1024;
  if (avail < reserve + 64.0L * 1024 * 1024) GTEST_SKIP() << "too little free space to split";
  const std::string share = std::to_string(static_cast<long long>((avail - reserve) * 0.45L));
  const std::string first = pair_cookie(prog.port(), "127.0.0.3"), second = pair_cookie(prog.port(), "127.0.0.4");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  Raw a(prog.port(), "127.0.0.3");
  ASSERT_TRUE(a.send(upload_head("half-a.bin", "3333333333333333", share, first)));
  // The first upload is receiving once its part file is there.
  bool receiving = false;
  for (int i = 0; i < 100 && !receiving; ++i) {
    receiving = part_started(prog, "half-a.bin");
    if (!receiving) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(receiving);
  Raw b(prog.port(), "127.0.0.4");
  ASSERT_NO_FATAL_FAILURE(expect_no_room(prog, b, "half-b.bin", "4444444444444444", share, second));
  auto small = http_once(prog.port(), "PUT", "/api/upload?name=small.txt&d=4444444444444444", {{"Cookie", second}},
                         "a few bytes", "127.0.0.4");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200) << small->body;
}

// Connections are capped per address and in all; those on which no request was admitted by a
// session yet have a smaller share of both (the oldest of them make room for new ones).
TEST(HostilePeers, ConnectionsAreCappedPerAddressAndInTotal) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  // Phones each with a session of their own (one phone keeps at most 12 connections).
  std::map<std::string, std::vector<std::string>> cookies;
  auto phone_cookie = [&](const std::string& from, int n) {
    const std::string c = pair_cookie(prog.port(), from);
    // Bound to a device at once, so that the address's later pairings leave it be.
    const std::string did = "d0d0" + std::to_string(1000000000000 + n);
    auto r = http_once(prog.port(), "GET", "/api/list?d=" + did, {{"Cookie", c}}, {}, from);
    EXPECT_TRUE(r && r->status == 200) << from;
    return c + "\r\n" + "X-Did: " + did;
  };
  int phones = 0;
  // A connection that is served a paired request of the i-th phone of `from`, and kept alive.
  auto paired = [&](const std::string& from, int i) {
    auto& mine = cookies[from];
    while (int(mine.size()) <= i) mine.push_back(phone_cookie(from, phones++));
    const std::string& ck = mine[std::size_t(i)];
    const std::string cookie = ck.substr(0, ck.find("\r\n"));
    const std::string did = ck.substr(ck.find("X-Did: ") + 7);
    auto c = std::make_unique<Raw>(prog.port(), from);
    c->send("GET /api/list?d=" + did + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
    std::string got;
    c->read_status(2.0, got);
    return c;
  };

  // One address: beyond 32 live paired connections the rest are closed at once, and a phone at
  // another address is still served.
  {
    std::vector<std::unique_ptr<Raw>> mine;
    for (int i = 0; i < 40; ++i) mine.push_back(paired("127.0.0.3", i % 4));
    EXPECT_EQ(closed_count(mine, 1.0), 8) << "connections from one address beyond its cap must be refused";
    auto h = http_once(prog.port(), "GET", "/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
  }
  // Once they are gone the address is served again.
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    auto h = http_once(prog.port(), "GET", "/health", {}, {}, "127.0.0.3");
    served = h && h->status == 200;
    if (!served) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(served);
  // Without a session one address keeps only 8 connections: the oldest make room for new ones.
  {
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Raw>(prog.port(), "127.0.0.4"));
    EXPECT_EQ(closed_count(idle, 1.0), 32);
    EXPECT_FALSE(idle.back()->closed(0.1)) << "the newest connection was shut";
  }

  // Many addresses: no more than 256 live connections in all, 64 of them without a session.
  std::vector<std::unique_ptr<Raw>> all;
  for (int a = 0; a < 9; ++a)
    for (int i = 0; i < 32; ++i) all.push_back(paired("127.0.0." + std::to_string(10 + a), i % 3));
  EXPECT_EQ(int(all.size()) - closed_count(all, 1.0), 256);
  all.clear();
  std::this_thread::sleep_for(300ms);
  for (int a = 0; a < 9; ++a)
    for (int i = 0; i < 32; ++i) all.push_back(std::make_unique<Raw>(prog.port(), "127.0.0." + std::to_string(10 + a)));
  EXPECT_EQ(int(all.size()) - closed_count(all, 1.0), 64);
}

// Sends one byte every `gap` seconds until the peer closes the connection or `secs` pass; the
// seconds it took the peer to close, or nothing. What the peer answered goes to got.
std::optional<double> trickle_until_closed(Raw& c, double gap, double secs, std::string& got) {
  const double start = mono();
  while (mono() - start < secs) {
    if (c.read_until_closed(gap, got)) return mono() - start;
    if (!c.send("0")) {
      c.read_until_closed(1.0, got);
      return mono() - start;
    }
  }
  return std::nullopt;
}

// Connections without a session have a small share of the places: 256 of them from eight
// addresses (idle ones, then bodies that never end) leave a paired phone its new connections,
// and the bodies are refused at once instead of read.
TEST(HostilePeers, ConnectionsWithoutASessionLeavePlacesForPairedPhones) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port(), PHONE_IP);
  ASSERT_FALSE(cookie.empty());
  auto phone_served = [&] {
    int served = 0;
    for (int i = 0; i < 5; ++i) {
      auto r = http_once(prog.port(), "GET", "/api/list?d=2222333344445555", {{"Cookie", cookie}});
      served += r && r->status == 200 ? 1 : 0;
    }
    return served;
  };
  ASSERT_EQ(phone_served(), 5);
  {
    std::vector<std::unique_ptr<Raw>> idle;
    for (int a = 0; a < 8; ++a)
      for (int i = 0; i < 32; ++i) idle.push_back(std::make_unique<Raw>(prog.port(), "127.0.0." + std::to_string(20 + a)));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phone_served(), 5) << "a paired phone was locked out by idle connections";
    EXPECT_LE(int(idle.size()) - closed_count(idle, 1.0), 64) << "idle connections without a session kept";
  }
  std::vector<std::unique_ptr<Raw>> bodies;
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < 32; ++i) {
      bodies.push_back(std::make_unique<Raw>(prog.port(), "127.0.0." + std::to_string(30 + a)));
      bodies.back()->send("POST /api/text HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 134217728\r\n\r\n{\"text\": \"");
    }
  EXPECT_EQ(phone_served(), 5) << "a paired phone was locked out by bodies without a session";
  // Every refused body's connection ends soon, without its body being waited for.
  EXPECT_EQ(closed_count(bodies, 8.0), int(bodies.size())) << "connections whose bodies were read on";
  std::string got;
  Raw one(prog.port(), "127.0.0.40");
  ASSERT_TRUE(one.send("POST /api/text HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 134217728\r\n\r\nxx"));
  EXPECT_TRUE(one.read_until_closed(5.0, got));
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 401") << got;
}

// A paired phone's text that trickles is cut at its deadline, which its declared length sets
// (an upload is cut only when its bytes stop: see the slow bodies' tests).
TEST(HostilePeers, BodiesHaveATotalDeadline) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());
  struct Case {
    const char* name;
    std::string head;
    double gap, within;
  } cases[] = {
      {"a text, a byte every half second",
       "POST /api/text?d=3333444455556666 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 400\r\nCookie: " + cookie + "\r\n\r\n{\"text\": \"",
       0.5, 10.0},
  };
  for (const auto& c : cases) {
    Raw conn(prog.port(), "127.0.0.3");
    ASSERT_TRUE(conn.send(c.head)) << c.name;
    std::string got;
    auto closed_after = trickle_until_closed(conn, c.gap, c.within, got);
    EXPECT_TRUE(closed_after) << c.name << ": still read after " << c.within << " s";
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << c.name << ": " << got;
    RecordProperty(c.name, closed_after ? std::to_string(*closed_after) : "open");
  }
}

// A TLS ClientHello that trickles in holds its connection only for the handshake's total
// deadline, however often a byte comes.
TEST(HostilePeers, ATlsHandshakeHasATotalDeadline) {
  MeridokaProcess prog;
  ASSERT_TRUE(prog.running());
  const fs::path ca = prog.data() / "pki" / "ca.pem";
  for (int i = 0; i < 100 && !fs::exists(ca); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  Raw c(prog.port() + 1, "127.0.0.3");
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  std::string got;
  auto closed_after = trickle_until_closed(c, 1.0, 16.0, got);
  ASSERT_TRUE(closed_after) << "the handshake went on past 16 s";
  EXPECT_LT(*closed_after, 13.0);
}

TEST(HostilePeers, APeerThatStopsReadingFreesItsThread) {
  TempDir root;
  const fs::path home = root / "data-root";
  const fs::path big = root / "pc" / "big.bin";
  fs::create_directories(big.parent_path());
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_TRUE(f);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  const Json item = pc_file_item("b16b16b16b16", "big.bin", 64 << 20, big);
  ASSERT_TRUE(write_state(home, Json::array({item})));
  MeridokaProcess::Options opts;
  opts.home = home;
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port(), "127.0.0.3");
  ASSERT_FALSE(cookie.empty());

  Raw c(prog.port(), "127.0.0.3", 4096);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.send("GET /d/b16b16b16b16/big.bin?d=abcdef0123456789 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                     "\r\n\r\n"));
  // The phone stops reading. Past the write deadline the program gives up on it: what is
  // left to read ends well short of the file.
  std::this_thread::sleep_for(28s);
  std::string got;
  EXPECT_TRUE(c.read_until_closed(20.0, got));
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200");
  EXPECT_LT(got.size(), std::size_t(32) << 20) << "the stream went on after the phone stopped reading";
}

}  // namespace
}  // namespace meridoka::testing
