// Phones on poor networks: a body is cut only when no byte of it comes for its read limit, a
// text has time by its length, a cut is answered 408 and keeps what came; and an upload claims
// room on the disk only for what its body can write.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/support/e2e.h"

namespace meridoka::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string head_of(const std::string& method, const std::string& target, const std::string& cookie,
                    std::int64_t length, const std::string& type = "application/octet-stream") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends body in pieces of `piece` bytes, one every `gap`.
bool drip(HttpClient& c, const std::string& body, std::size_t piece, std::chrono::milliseconds gap) {
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!c.send_raw(std::string_view(body).substr(at, piece))) return false;
    std::this_thread::sleep_for(gap);
  }
  return true;
}

// The longest text (20000 characters, 60 KB) from a phone sending 10 KiB a second is taken.
TEST(SlowBodies, LongTextAtAPoorNetworksRateIsTaken) {
  MeridokaProcess p;
  const std::string cookie = pair_cookie(p.port());
  ASSERT_FALSE(cookie.empty());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "文";
  const std::string body = R"({"text": ")" + text + R"("})";
  HttpClient c(p.port(), PHONE_IP);
  ASSERT_TRUE(c.send_raw(head_of("POST", "/api/text", cookie, std::int64_t(body.size()), "application/json")));
  ASSERT_TRUE(drip(c, body, 1024, std::chrono::milliseconds(100)));
  auto r = c.read_response(20);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  auto list = http_once(p.port(), "GET", "/api/list", {}, {}, PC_IP);
  ASSERT_TRUE(list);
  EXPECT_NE(list->body.find(text), std::string::npos);
}

// An upload whose bytes stop for longer than a LAN's pause but less than the read limit goes on
// and completes; one whose bytes stop for the read limit is answered 408 and keeps what came,
// for the phone to go on from.
TEST(SlowBodies, UploadIsCutOnlyWhenNoByteComesForItsLimit) {
  MeridokaProcess p;
  const std::string cookie = pair_cookie(p.port());
  ASSERT_FALSE(cookie.empty());
  const std::string data(64 * 1024, 'x');
  auto paused = std::async(std::launch::async, [&]() -> int {
    HttpClient c(p.port(), PHONE_IP);
    if (!c.send_raw(head_of("PUT", "/api/upload?name=paused.bin&total=65536", cookie, 65536) + data.substr(0, 1024)))
      return -1;
    std::this_thread::sleep_for(std::chrono::seconds(23));
    if (!c.send_raw(data.substr(1024))) return -2;
    auto r = c.read_response(20);
    return r ? r->status : -3;
  });
  const auto begun = Clock::now();
  HttpClient c(p.port(), PHONE_IP);
  ASSERT_TRUE(c.send_raw(head_of("PUT", "/api/upload?name=stalled.bin&uid=5a11ed0000aa&offset=0&total=65536",
                                 cookie, 65536) +
                         data.substr(0, 16384)));
  auto r = c.read_response(45);
  const double took = std::chrono::duration<double>(Clock::now() - begun).count();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 408) << r->body;
  EXPECT_GE(took, 29.0);
  auto probe = http_once(p.port(), "GET", "/api/upload?uid=5a11ed0000aa", {{"Cookie", cookie}});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_EQ(Json::parse(probe->body).value("have", -1), 16384) << probe->body;
  EXPECT_EQ(paused.get(), 200) << "an upload paused for 23 s";
}

// A phone announcing a large upload that it sends slowly claims room only for its body; one
// announcing a body as large as all the room is refused, and another phone's upload goes on.
TEST(SlowBodies, UploadClaimsRoomOnlyForItsBody) {
  MeridokaProcess p;
  const std::string slow = pair_cookie(p.port(), "127.0.0.3");
  const std::string victim = pair_cookie(p.port(), "127.0.0.4");
  ASSERT_FALSE(slow.empty());
  ASSERT_FALSE(victim.empty());
  std::filesystem::create_directories(p.recv());
  struct statvfs vs {};
  ASSERT_EQ(::statvfs(p.recv().c_str(), &vs), 0);
  const std::int64_t reserve = 64LL << 20;
  const std::int64_t room = std::int64_t(vs.f_bavail) * std::int64_t(vs.f_frsize) - reserve;
  if (room < (64LL << 20)) GTEST_SKIP() << "too little free space to tell";
  const std::int64_t all_but = room - 256 * 1024;
  // A piece of 4 KiB of a file as large as all the room, sent slowly.
  HttpClient piece(p.port(), "127.0.0.3");
  ASSERT_TRUE(piece.send_raw(
      head_of("PUT", "/api/upload?name=huge.bin&uid=c1a1a1a1a1a1&offset=0&total=" + std::to_string(all_but), slow, 4096) +
      std::string(100, 'h')));
  // A body as large as all the room: more than one phone's share.
  HttpClient whole(p.port(), "127.0.0.3");
  ASSERT_TRUE(whole.send_raw(head_of("PUT", "/api/upload?name=whole.bin&total=" + std::to_string(all_but), slow, all_but) +
                             std::string(100, 'w')));
  auto refused = whole.read_response(5);
  ASSERT_TRUE(refused) << "a body claiming all the room is answered at once";
  EXPECT_EQ(refused->status, 507);
  // The other phone's 4 MiB file fits.
  const std::string file(4 << 20, 'v');
  HttpClient other(p.port(), "127.0.0.4");
  auto r = other.request("PUT", "/api/upload?name=photo.jpg&total=" + std::to_string(file.size()),
                         {{"Cookie", victim}, {"Content-Type", "application/octet-stream"}}, file, 30);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

}  // namespace
}  // namespace meridoka::testing
