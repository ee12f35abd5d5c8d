// The preference switches, their file and cache, and the window position.
#include "backend/store/prefs.h"

#include <gtest/gtest.h>

#include "tests/store/store_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class Prefs : public testing::StoreTest {
 protected:
  // The base set-up comes first so that the reload reads from this test's own data root. The cache
  // belongs to the process and would otherwise carry switches from one test to the next.
  void SetUp() override {
    StoreTest::SetUp();
    store::prefs_reload();  // forget what an earlier test's data root held
  }
  // Assigning to a key already in the table replaces its value. A key outside the table would be
  // added, and the result would then match no loaded preferences.
  static Json defaults_with(const Json& changes) {
    Json p = store::PREF_DEFAULTS;
    for (auto it = changes.begin(); it != changes.end(); ++it) p[it.key()] = it.value();
    return p;
  }
};

TEST_F(Prefs, DefaultsWithoutAFileAndReadingCreatesNone) {
  EXPECT_EQ(store::prefs_load(), (Json{{"record_sent", false}, {"record_recv", false}, {"mod_send", true},
                                       {"mod_recv", true}, {"mod_text", true}}));
  EXPECT_TRUE(store::mod_enabled("send"));
  // A module name without a switch counts as enabled.
  EXPECT_TRUE(store::mod_enabled("anything"));
  EXPECT_FALSE(store::rec_enabled("recv"));
  EXPECT_EQ(store::mods(), (Json{{"send", true}, {"recv", true}, {"text", true}}));
  EXPECT_FALSE(fs::exists(store::prefs_file()));
}

TEST_F(Prefs, StoredValuesCountByTheirTruth) {
  // Zero, null and the empty string are off. Any text with characters in it is on, even "false",
  // and so is the non-empty list [1]. The key "extra" is not in the table and is left out of the
  // result.
  write_file(store::prefs_file(),
             R"({"mod_send": 0, "mod_recv": "false", "mod_text": null, "record_sent": [1], "record_recv": "", "extra": 1})");
  store::prefs_reload();
  EXPECT_EQ(store::prefs_load(), (Json{{"record_sent", true}, {"record_recv", false}, {"mod_send", false},
                                       {"mod_recv", true}, {"mod_text", false}}));
  EXPECT_EQ(store::mods(), (Json{{"send", false}, {"recv", true}, {"text", false}}));
  EXPECT_TRUE(store::rec_enabled("sent"));
  EXPECT_TRUE(store::rec_enabled("whatever"));
}

TEST_F(Prefs, SetRewritesTheWholeFileInTableOrder) {
  write_file(store::prefs_file(), R"({"mod_send": 0, "extra": 1})");
  store::prefs_reload();
  // The stored 0 for mod_send survives the change but is written back as false. The new values are
  // turned to booleans as well, "" to false and 1 to true, while "nonsense" and the file's "extra"
  // are dropped.
  Json p = store::prefs_set(Json{{"mod_text", ""}, {"record_recv", 1}, {"nonsense", true}});
  EXPECT_EQ(p, defaults_with(Json{{"mod_send", false}, {"mod_text", false}, {"record_recv", true}}));
  EXPECT_EQ(read_file(store::prefs_file()),
            "{\n \"record_sent\": false,\n \"record_recv\": true,\n \"mod_send\": false,\n"
            " \"mod_recv\": true,\n \"mod_text\": false\n}");
  // Only an unknown key: unchanged, still written.
  fs::remove(store::prefs_file());
  EXPECT_EQ(store::prefs_set(Json{{"nonsense", 1}}), p);
  EXPECT_TRUE(fs::exists(store::prefs_file()));
}

TEST_F(Prefs, CacheServesTheRunUntilReload) {
  store::prefs_set(Json{{"mod_recv", false}});
  // Written behind the store's back, so the cached false still answers until prefs_reload() reads
  // the file.
  write_file(store::prefs_file(), R"({"mod_recv": true})");
  EXPECT_FALSE(store::mod_enabled("recv"));
  EXPECT_TRUE(store::prefs_reload()["mod_recv"]);
  // A copy handed out changes nothing.
  Json copy = store::prefs_load();
  copy["mod_recv"] = false;
  EXPECT_TRUE(store::mod_enabled("recv"));
}

TEST_F(Prefs, InvalidFilesGiveDefaultsAndAreKeptAside) {
  // A valid document that is not an object, a broken one, and a good object behind a byte order
  // mark: all three count as invalid.
  for (const std::string& bad : {std::string("[1]"), std::string("{nope"), std::string("\xEF\xBB\xBF{\"mod_send\": false}")}) {
    // The kept-aside name is the same in each round, so each starts with an empty data folder.
    fs::remove_all(store::folders().DATA);
    fs::create_directories(store::folders().DATA);
    write_file(store::prefs_file(), bad);
    EXPECT_EQ(store::prefs_reload(), store::PREF_DEFAULTS) << bad;
    // Reading leaves the bad file in place. It is moved aside only by the prefs_set below, just
    // before a new file takes its name.
    EXPECT_EQ(read_file(store::prefs_file()), bad);
    store::prefs_set(Json{{"mod_text", false}});
    EXPECT_EQ(read_file(store::folders().DATA / "prefs.json.bad-1700000000"), bad);
    EXPECT_FALSE(store::prefs_reload()["mod_text"]);
  }
}

TEST_F(Prefs, UnreadableFileIsNotOverwrittenWithDefaults) {
  // The child "x" makes this a non-empty folder, so it can be neither read as a file nor simply
  // replaced by one.
  fs::create_directories(store::prefs_file() / "x");  // a folder in the way
  EXPECT_EQ(store::prefs_reload(), store::PREF_DEFAULTS);
  Json p = store::prefs_set(Json{{"record_sent", true}});
  EXPECT_TRUE(p["record_sent"]);
  EXPECT_TRUE(store::rec_enabled("sent"));  // holds for the run
  EXPECT_TRUE(fs::is_directory(store::prefs_file()));
  // Once the file can be read, its switches win over the defaults and the change joins them.
  fs::remove_all(store::prefs_file());
  write_file(store::prefs_file(), R"({"mod_send": false, "mod_recv": false})");
  p = store::prefs_set(Json{{"mod_text", false}});
  // Three sources meet here: record_sent from the earlier change that could not be saved, mod_send
  // and mod_recv from the file now readable, and mod_text from this call. The reload below shows
  // that the merged set reached the disk.
  EXPECT_EQ(p, (Json{{"record_sent", true}, {"record_recv", false}, {"mod_send", false}, {"mod_recv", false},
                     {"mod_text", false}}));
  EXPECT_EQ(store::prefs_reload(), p);
}

TEST_F(Prefs, FailedWriteKeepsTheChangeInMemory) {
  // A non-empty folder where the temporary file would go makes the write fail before prefs_file()
  // is created.
  fs::create_directories(store::folders().DATA / "prefs.tmp" / "x");
  EXPECT_FALSE(store::prefs_set(Json{{"mod_send", false}})["mod_send"]);
  EXPECT_FALSE(store::mod_enabled("send"));
  EXPECT_FALSE(fs::exists(store::prefs_file()));
}

TEST_F(Prefs, WindowPositionReadsWholeNumbers) {
  // Fractions are cut toward zero (10.9 gives 10, -0.5 gives 0), booleans count as 1 and 0, and
  // text may have spaces around it but must be a whole number, so "1.5" fails. One missing or bad
  // coordinate empties the whole result. 1e400 is too large for a double.
  struct Case {
    std::string text;
    Json want;
  } cases[] = {
      {R"({"x": 10.9, "y": -3})", Json{{"x", 10}, {"y", -3}}},
      {R"({"y": " -7 ", "x": true})", Json{{"x", 1}, {"y", -7}}},
      {R"({"x": -0.5, "y": false})", Json{{"x", 0}, {"y", 0}}},
      {R"({"x": 10})", Json::object()},
      {"5", Json::object()},
      {R"({"x": null, "y": 1})", Json::object()},
      {R"({"x": "1.5", "y": 1})", Json::object()},
      {R"({"x": 1e400, "y": 1})", Json::object()},
      {"not json", Json::object()},
  };
  // Checked before the loop writes anything: no file gives an empty object.
  EXPECT_EQ(store::winpos_load(), Json::object());
  for (const auto& c : cases) {
    write_file(store::winpos_file(), c.text);
    EXPECT_EQ(store::winpos_load(), c.want) << c.text;
  }
}

TEST_F(Prefs, WindowPositionIsSavedCompact) {
  store::winpos_save(120, -40);
  EXPECT_EQ(read_file(store::winpos_file()), R"({"x": 120, "y": -40})");
  store::winpos_save(" 15 ", 2.7);
  EXPECT_EQ(read_file(store::winpos_file()), R"({"x": 15, "y": 2})");
  // A coordinate that is not a number, or is null, makes the call write nothing, so the pair 15
  // and 2 from the last good save remains.
  store::winpos_save("left", 3);
  store::winpos_save(Json(), 3);
  EXPECT_EQ(store::winpos_load(), (Json{{"x", 15}, {"y", 2}}));
  // Saving must create the data folder again when it is gone.
  fs::remove_all(store::folders().DATA);
  store::winpos_save(1, 2);
  EXPECT_EQ(store::winpos_load(), (Json{{"x", 1}, {"y", 2}}));
}

}  // namespace
}  // namespace meridoka
