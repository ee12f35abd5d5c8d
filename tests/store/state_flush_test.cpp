// The item list's flusher: the saved state.json becomes the durable copy state.json.bak, a file
// replaced by hand is never taken for it, and a copy that cannot be made stops no save.
#include "backend/store/state_flush.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/json_file.h"
#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StateFlush : public testing::StoreTest {
 protected:
  static Json note(const std::string& id) {
    return Json{{"id", id}, {"kind", "text"}, {"text", "t " + id}, {"name", "文字消息"},
                {"size", 3},  {"sender", "电脑"}, {"ts", T0}};
  }
  static fs::path copy() { return store::folders().DATA / "state.json.bak"; }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The ids in a state file as it stands on disk.
  static std::vector<std::string> ids_in(const fs::path& p) {
    std::vector<std::string> out;
    auto r = base::read_json_file(p);
    if (!r.ok()) return out;
    for (const auto& rec : r.value["files"]) out.push_back(rec.value("id", ""));
    return out;
  }
  // Replaces state.json by hand the way an editor that saves to a new file does.
  static void replace_by_hand(const std::string& text) {
    write_file(store::folders().DATA / "edited.json", text);
    fs::rename(store::folders().DATA / "edited.json", store::folders().STATE_FILE);
  }
  static size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(StateFlush, TheSavedFileBecomesTheDurableCopy) {
  store::add_item(note("a"));
  store::flush_state();
  EXPECT_EQ(inode(copy()), inode(store::folders().STATE_FILE));
  EXPECT_EQ(read_file(copy()), read_file(store::folders().STATE_FILE));

  store::add_item(note("b"));
  store::flush_state();
  EXPECT_EQ(ids_in(copy()), (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(fs::exists(store::folders().DATA / "state.json.bak.new"));
}

TEST_F(StateFlush, AFileReplacedByHandIsNotTakenForTheCopy) {
  store::add_item(note("a"));
  store::flush_state();
  store::add_item(note("b"));
  replace_by_hand("{\"files\": [], \"edited\": true}");
  store::flush_state();
  EXPECT_EQ(ids_in(copy()), (std::vector<std::string>{"a"}));
  // The hand-made file is the list now; the program's next save is copied again.
  store::add_item(note("c"));
  store::flush_state();
  EXPECT_EQ(ids_in(copy()), (std::vector<std::string>{"c"}));
}

TEST_F(StateFlush, ACopyThatCannotBeMadeIsLoggedOnceAndStopsNoSave) {
  struct Case {
    const char* obstacle;  // a folder (not empty) at this name
    const char* logged;    // the step that fails
  } cases[] = {
      {"state.json.bak", "renaming state.json.bak.new"},
      {"state.json.bak.new", "removing state.json.bak.new"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.obstacle);
    fs::remove_all(copy());
    fs::create_directories(store::folders().DATA / c.obstacle / "inside");
    for (int i = 0; i < 2; ++i) {
      store::add_item(note("k" + std::to_string(n++)));
      store::flush_state();
    }
    EXPECT_EQ(ids_in(store::folders().STATE_FILE).size(), static_cast<size_t>(n));
    EXPECT_EQ(count(read_file(store::folders().DATA / "app.log"), c.logged), 1u);
    // Once the way is clear the failed round is tried again, with no change needed.
    fs::remove_all(store::folders().DATA / c.obstacle);
    store::flush_state();
    EXPECT_EQ(read_file(copy()), read_file(store::folders().STATE_FILE));
  }
}

TEST_F(StateFlush, ABreakLaterInTheRunStartsAFreshListDespiteTheCopy) {
  store::add_item(note("a"));
  store::flush_state();
  ASSERT_EQ(ids_in(copy()), (std::vector<std::string>{"a"}));
  replace_by_hand("{\"files\": [");
  EXPECT_EQ(store::list_items(), Json::array());
  clock = T0 + 5;
  store::add_item(note("b"));
  EXPECT_EQ(ids_in(store::folders().STATE_FILE), (std::vector<std::string>{"b"}));
  EXPECT_EQ(read_file(store::folders().DATA / "state.json.bad-1700000005"), "{\"files\": [");
}

}  // namespace
}  // namespace meridoka
