// When a download counts as a delivery: the item's "got" mark for the phone and the "sent"
// history row, and every case that must not count.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/store/history.h"
#include "backend/store/prefs.h"
#include "backend/store/state.h"
#include "tests/support/e2e.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

std::string id_of(const Json& it) { return it["id"].get<std::string>(); }

Json stored_item(const std::string& id) {
  for (const Json& it : store::list_items()) {
    if (it.value("id", "") == id) return it;
  }
  return nullptr;
}

bool has_sent_row(const std::string& id) {
  for (const Json& row : store::hist_list("sent")) {
    if (row.value("iid", "") == id) return true;
  }
  return false;
}

TEST(Delivery, WhichDownloadsCount) {
  FileServer server;
  store::prefs_set(Json{{"record_sent", true}});
  const std::string data(3000, 'd');
  struct Case {
    const char* what;
    bool pc_file;
    std::string link;  // "/d/" or "/f/" and the query after the id
    const char* range;
    const char* from;
    bool counts;
  } cases[] = {
      {"whole download", true, "/d/ID?d=" + std::string("%20%20ABCDEF0123456789%20%20"), nullptr, PHONE_IP, true},
      {"resumed to the end", true, "/d/ID?d=abcdef0123456789", "bytes=2000-", PHONE_IP, true},
      {"first bytes only", true, "/d/ID?d=abcdef0123456789", "bytes=0-99", PHONE_IP, false},
      {"view in the browser", true, "/f/ID?d=abcdef0123456789", nullptr, PHONE_IP, false},
      {"no-mark flag", true, "/d/ID?nm=1&d=abcdef0123456789", nullptr, PHONE_IP, false},
      {"from the PC itself", true, "/d/ID?d=abcdef0123456789", nullptr, PC_IP, false},
      {"a phone's own upload", false, "/d/ID?d=abcdef0123456789", nullptr, PHONE_IP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json it = c.pc_file ? add_pc_file("movie.mp4", data) : add_phone_file("movie.mp4", data);
    std::string target = c.link;
    target.replace(target.find("ID"), 2, id_of(it));
    // The phone comes with its own session, bound to its id.
    std::vector<std::pair<std::string, std::string>> h{{"Cookie", test_phone_cookie()}};
    if (c.range) h.emplace_back("Range", c.range);
    const auto r = http_once(server.port(), "GET", target, h, {}, c.from);
    ASSERT_TRUE(r);
    ASSERT_LT(r->status, 300);
    // The delivery is recorded after the last byte went out, just before the log line.
    (void)TransferEnv::get().wait_log(0, "stream " + id_of(it));
    const Json after = stored_item(id_of(it));
    ASSERT_TRUE(after.is_object());
    const bool marked = after.contains("got_dev") && after["got_dev"].contains("abcdef0123456789");
    EXPECT_EQ(marked, c.counts);
    EXPECT_EQ(has_sent_row(id_of(it)), c.counts);
    if (c.counts) {
      EXPECT_EQ(after.value("got_by", ""), PHONE_IP);
    }
  }
  store::prefs_set(Json{{"record_sent", false}});
}

TEST(Delivery, BrokenOffDownloadDoesNotCount) {
  FileServer server;
  const Json it = add_pc_file("large.mp4", std::string(32 << 20, 'L'));
  {
    HttpClient c(server.port(), PHONE_IP);
    ASSERT_TRUE(c.send_raw("GET /d/" + id_of(it) + "?d=abcdef0123456789 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(c.read_response(10.0, true));
    c.close();
  }
  (void)TransferEnv::get().wait_log(0, "stream " + id_of(it));
  const Json after = stored_item(id_of(it));
  EXPECT_FALSE(after.contains("got_dev"));
  EXPECT_FALSE(store::truthy(after.value("got", Json(false))));
}

}  // namespace
}  // namespace meridoka::testing
