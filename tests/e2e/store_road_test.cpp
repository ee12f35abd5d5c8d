// The item list of the real program under the ways it is used hard: changes acknowledged to a
// phone are on disk the moment the answer comes (a kill -9 right after loses none of them), and a
// download that stalls in the middle holds up no one else's listing or upload.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

TEST(StoreRoad, AcknowledgedUploadsSurviveAKillAndAStalledDownloadHoldsUpNoOne) {
  TempDir root;
  const fs::path home = root / "data-root";
  // A PC file large enough that a client that stops reading leaves the program blocked in the
  // middle of sending it.
  const std::string big(48 << 20, 'b');
  write_file(root / "pc" / "big.bin", big);
  const Json item = pc_file_item("b16b16b16b16", "big.bin", big.size(), root / "pc" / "big.bin");
  ASSERT_TRUE(write_state(home, Json::array({item})));
  MeridokaProcess::Options opts;
  opts.home = home;
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());

  // The stalled download: the request is sent and nothing of the answer is read.
  HttpClient stalled = prog.phone();
  ASSERT_TRUE(stalled.send_raw("GET /d/b16b16b16b16/big.bin?d=abcdef0123456789 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Cookie: " + cookie + "\r\n\r\n"));

  // Meanwhile another phone connection uploads and lists, each answered at once.
  HttpClient phone = prog.phone();
  for (int i = 0; i < 3; ++i) {
    auto up = phone.request("PUT", "/api/upload?name=note" + std::to_string(i) + ".txt&d=abcdef0123456789",
                            {{"Cookie", cookie}}, "note " + std::to_string(i), 5.0);
    ASSERT_TRUE(up) << i;
    ASSERT_EQ(up->status, 200) << up->body;
  }
  auto list = phone.get("/api/list?d=abcdef0123456789", {{"Cookie", cookie}});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  EXPECT_EQ(Json::parse(list->body)["items"].size(), 4u);

  // Killed at once: every acknowledged upload is in state.json, which is whole.
  prog.stop(SIGKILL);
  auto on_disk = base::read_json_file(home / "data" / "state.json");
  ASSERT_TRUE(on_disk.ok()) << on_disk.error;
  const Json& files = on_disk.value["files"];
  ASSERT_EQ(files.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(files[i]["name"], "note" + std::to_string(2 - i) + ".txt");
  EXPECT_EQ(files[3]["id"], "b16b16b16b16");
  // The temporary name holds the list as it was one change before, whole as well.
  auto before = base::read_json_file(home / "data" / "state.tmp");
  ASSERT_TRUE(before.ok()) << before.error;
  EXPECT_EQ(before.value["files"].size(), 3u);
}

}  // namespace
}  // namespace meridoka::testing
