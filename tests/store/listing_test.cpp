// The kept listing: records shown as list_items() shows them, a changed record at once, a file
// changed on disk within the second its look is trusted, unchanged records kept as they were.
#include "backend/store/listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/store/marks.h"
#include "backend/store/state.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Drives the kept listing from two sides and reads it back through store::listing(). Changes made
// through the store must appear in the very next read, while changes made to received files behind
// its back are polled for. The helpers flatten the kept items into a plain array, look up a record
// in it and repeat the read until a condition holds. Version numbers and item pointers then tell a
// renewed listing from a reused one.
class Listing : public testing::StoreTest {
 protected:
  // What the listing shows, as list_items() gives it.
  static Json shown() {
    Json out = Json::array();
    for (const auto& it : store::listing()->items) out.push_back(it->rec);
    return out;
  }
  // The pointer goes into list, so it may be read only while that array lives; a caller passing a
  // temporary can only test it for null.
  static const Json* find(const Json& list, const std::string& id) {
    for (const auto& it : list) {
      if (it.value("id", "") == id) return &it;
    }
    return nullptr;
  }
  // Polls the listing until pred holds of it; a generous limit, the look is trusted a second.
  template <class Pred>
  static bool soon(Pred pred) {
    // Steady time, so a change of the system clock cannot stretch or cut the wait. The full limit
    // is spent only when pred never holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(shown())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(Listing, ShowsWhatListItemsShows) {
  write_file(store::folders().RECV / "a.jpg", "12345");
  store::add_item(upload("up1", "a.jpg", T0 - 5, "a.jpg", ""));
  store::add_item(upload("gone", "b.jpg", T0 - 4, "b.jpg"));  // no file: not listed
  store::add_item(Json{{"id", "t1"}, {"kind", "text"}, {"text", "hi"}, {"sender", "电脑"}, {"ts", T0}});
  phones::put_device_for_test("aa11", Json{{"name", "Mate 60"}, {"ip", "127.0.0.2"}, {"last", T0}});
  EXPECT_EQ(shown(), store::list_items());
  const Json list = shown();
  // The text comes first because it was added last, which leaves up1 at index 1. Its size is the
  // five bytes of "12345".
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["size"], 5);
}

TEST_F(Listing, FilesChangedOnDiskShowWithinTheLook) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    Json size;  // null: no longer listed
  } cases[] = {
      {"grown", [](const fs::path& p) { write_file(p, "1234567890"); }, 10},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, nullptr},
      {"replaced by a folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, nullptr},
      {"replaced by another file", [](const fs::path& p) {
         // The rename puts a different file at p without p being missing in between, unlike the
         // cases that remove it.
         write_file(fs::path(p.string() + ".new"), "xy");
         fs::rename(fs::path(p.string() + ".new"), p);
       }, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "f" + std::to_string(n++);
    const fs::path p = store::folders().RECV / (id + ".bin");
    write_file(p, "12345");
    store::add_item(upload(id, id + ".bin", T0, id + ".bin"));
    // The listing must have seen the file before it changes; otherwise the later read would be a
    // first look and prove nothing.
    const Json* before = find(shown(), id);
    ASSERT_TRUE(before);
    c.change(p);
    EXPECT_TRUE(soon([&](const Json& list) {
      const Json* now = find(list, id);
      // Both expected sizes, 10 and 2, differ from the original 5, so a stale record cannot pass.
      return c.size.is_null() ? now == nullptr : now != nullptr && (*now)["size"] == c.size;
    }));
  }
}

TEST_F(Listing, AChangedRecordShowsAtOnceAndTheOthersAreKept) {
  for (int i = 0; i < 3; ++i) {
    const std::string id = "p" + std::to_string(i);
    write_file(store::folders().RECV / (id + ".bin"), "data");
    // The times run against the order of adding: p0 has the latest ts but ends up last, so
    // position follows adding and not ts.
    store::add_item(upload(id, id + ".bin", T0 - i, id + ".bin"));
  }
  // Held across both changes so that its items can be compared by pointer with those of the second
  // listing. p1 and p2 are changed, p0 is left alone.
  auto first = store::listing();
  ASSERT_EQ(first->items.size(), 3u);
  ASSERT_TRUE(store::update_item("p1", Json{{"name", "renamed.bin"}}));
  EXPECT_TRUE(store::mark_delivered("p2", "aa11", "127.0.0.2"));
  auto second = store::listing();
  ASSERT_EQ(second->items.size(), 3u);
  EXPECT_NE(second->version, first->version);
  // Newest first: p2, p1, p0.
  EXPECT_TRUE(second->items[0]->rec["got_dev"].contains("aa11")) << "an unsaved mark is listed";
  EXPECT_EQ(second->items[1]->rec["name"], "renamed.bin");
  EXPECT_EQ(second->items[2], first->items[2]) << "an unchanged record is the same object";
  EXPECT_EQ(store::listing()->version, second->version) << "nothing changed";
}

}  // namespace
}  // namespace meridoka
