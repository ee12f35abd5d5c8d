// Uploads through a relay that really resets and stalls the TCP connection mid-body, the way
// phone networks do: a browser re-sends the same request by itself, or the page continues
// from what the PC holds; either way one byte-identical file arrives, with no numbered copy
// and no part file left behind.
#include <algorithm>
#include <thread>

#include "tests/support/tcp_relay.h"
#include "tests/transfer/transfer_fixture.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

class RelayUploads : public PairedProgramSuite<RelayUploads> {
 protected:
  std::string put_head(const std::string& query, std::size_t len) {
    return "PUT /api/upload?" + query + " HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie +
           "\r\nContent-Length: " + std::to_string(len) + "\r\n\r\n";
  }
  // The same PUT as one request on a new connection through the relay; its answer.
  std::optional<HttpResponse> put_via(TcpRelay& relay, const std::string& query, std::string_view body) {
    HttpClient c(relay.port(), PHONE_IP);
    if (!c.send_raw(put_head(query, body.size()) + std::string(body))) return std::nullopt;
    return c.read_response(30);
  }
  // What the received folder holds of one file's names ("stem.ext", "stem(2).ext", parts).
  std::vector<std::string> received(const std::string& stem) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(prog->recv()))
      if (e.is_regular_file() && e.path().filename().string().rfind(stem, 0) == 0)
        out.push_back(fs::relative(e.path(), prog->recv()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void expect_one_file(const std::string& name, const std::string& bytes) {
    EXPECT_EQ(received(name.substr(0, name.find('.'))), std::vector<std::string>{name});
    EXPECT_EQ(file_sha(prog->recv() / name), sha_of(bytes, scratch / "want"));
    int listed = 0;
    for (const auto& it : state_files(*prog)) listed += it.value("stored", "") == name;
    EXPECT_EQ(listed, 1);
  }
  Json probe(const std::string& uid) {
    auto r = Phone(*prog, *cookie).get("/api/upload?uid=" + uid + "&d=aaaa1111bbbb2222");
    return r ? body_json(*r) : Json();
  }
  TempDir scratch;
};

TEST_F(RelayUploads, AResetUploadResentByTheBrowserContinuesTheSameFile) {
  const std::size_t total = 3 * 1024 * 1024 + 5;
  std::string bytes = pattern_bytes(total, 21);
  std::string q = "name=reset.bin&uid=relay-reset-1&d=aaaa1111bbbb2222&total=" + std::to_string(total);
  TcpRelay relay(prog->port());
  // Reset at about 30 % of the body, then the browser's own silent re-send (offset 0).
  relay.fault_next(TcpRelay::Fault::reset, std::int64_t(put_head(q, total).size() + total * 3 / 10));
  auto cut = put_via(relay, q, bytes);
  EXPECT_FALSE(cut && cut->status == 200);
  auto r = put_via(relay, q, bytes);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(body_json(*r).contains("renamed"));
  expect_one_file("reset.bin", bytes);
}

TEST_F(RelayUploads, AResetContinuationResentFromItsOffsetCutsThePartBack) {
  const std::size_t total = 3 * 1024 * 1024, first = 700000;
  std::string bytes = pattern_bytes(total, 22);
  std::string q = "name=again.bin&uid=relay-cont-1&d=aaaa1111bbbb2222&total=" + std::to_string(total);
  cut_upload(prog->port(), *cookie, q, total, std::string_view(bytes).substr(0, first));
  ASSERT_EQ(probe("relay-cont-1")["have"], first);
  std::string cq = q + "&offset=" + std::to_string(first);
  std::string_view rest = std::string_view(bytes).substr(first);
  TcpRelay relay(prog->port());
  relay.fault_next(TcpRelay::Fault::reset, std::int64_t(put_head(cq, rest.size()).size() + rest.size() / 2));
  auto cut = put_via(relay, cq, rest);
  EXPECT_FALSE(cut && cut->status == 200);
  // The PC holds more than `first` now; the re-sent continuation is not refused for it.
  ASSERT_TRUE(eventually([&] { return probe("relay-cont-1")["have"].get<std::size_t>() > first; }));
  auto r = put_via(relay, cq, rest);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  expect_one_file("again.bin", bytes);
}

TEST_F(RelayUploads, AContinuationTakesOverFromAStalledConnection) {
  const std::size_t total = 2 * 1024 * 1024;
  std::string bytes = pattern_bytes(total, 23);
  std::string q = "name=stall.bin&uid=relay-stall-1&d=aaaa1111bbbb2222&total=" + std::to_string(total);
  TcpRelay relay(prog->port());
  // The Wi-Fi goes away at 40 %: nothing more passes either way, and no side closes.
  relay.fault_next(TcpRelay::Fault::stall, std::int64_t(put_head(q, total).size() + total * 4 / 10));
  HttpClient stalled(relay.port(), PHONE_IP);
  std::thread sender([&] { stalled.send_raw(put_head(q, total) + bytes); });
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(prog->recv() / "stall.bin.part", ec) == total * 4 / 10;
  }));
  // The page asks what the PC holds and continues from exactly there, well within the PC's
  // read limit.
  Json pr = probe("relay-stall-1");
  ASSERT_EQ(pr["have"], total * 4 / 10) << pr.dump();
  std::size_t have = pr["have"].get<std::size_t>();
  auto r = Phone(*prog, *cookie).put(q + "&offset=" + std::to_string(have), std::string_view(bytes).substr(have));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  expect_one_file("stall.bin", bytes);
  // The stalled request was ended by the PC, not left to its read limit.
  EXPECT_TRUE(eventually([&] { return relay.stalled_closed_by_program(); }));
  stalled.reset();
  sender.join();
}

}  // namespace
}  // namespace meridoka::testing
