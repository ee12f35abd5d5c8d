// The JSON file layer: strict reads and atomic writes with the program's exact bytes.
#include "base/json_file.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace meridoka::base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Runs write in a child process whose files may not grow past 16 bytes: whether it reported
// success (a write cut short must not).
bool succeeds_under_size_limit(const std::function<bool()>& write) {
  pid_t pid = fork();
  if (pid < 0) return true;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(write() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

TEST(JsonFile, ReadTellsAbsentUnreadableInvalidAndOk) {
  TempDir dir;
  write_file(dir / "good.json", "{\"a\": [1, 2]}");
  write_file(dir / "bom.json", "\xEF\xBB\xBF{\"a\": 1}");
  write_file(dir / "bad.json", "{\"a\": ");
  write_file(dir / "trailing.json", "{} x");
  fs::create_directory(dir / "folder.json");
  fs::create_symlink(dir / "nowhere", dir / "dangling.json");

  struct Case {
    const char* name;
    ReadStatus status;
  } cases[] = {
      {"good.json", ReadStatus::ok},          {"bom.json", ReadStatus::invalid},
      {"bad.json", ReadStatus::invalid},      {"trailing.json", ReadStatus::invalid},
      {"missing.json", ReadStatus::absent},   {"folder.json", ReadStatus::unreadable},
      {"dangling.json", ReadStatus::absent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_json_file(dir / c.name).status, c.status) << c.name;
  }
  EXPECT_EQ(read_json_file(dir / "good.json").value["a"][1], 2);
}

TEST(JsonFile, WriteUsesIndentOneNonAsciiAsIsAndNoFinalNewline) {
  TempDir dir;
  Json doc = Json::object();
  doc["items"] = Json::array({Json{{"name", "照片 1.jpg"}, {"size", 5}, {"ts", 1766257324.5}}});
  doc["empty"] = Json::object();
  doc["none"] = Json::array();
  auto [ok, err] = write_json_file(dir / "state.json", doc);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(read_file(dir / "state.json"),
            "{\n \"items\": [\n  {\n   \"name\": \"照片 1.jpg\",\n   \"size\": 5,\n   \"ts\": 1766257324.5\n  }\n ],\n"
            " \"empty\": {},\n \"none\": []\n}");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));
}

TEST(JsonFile, CompactWriteIsOneLine) {
  TempDir dir;
  ASSERT_TRUE(write_json_file(dir / "winpos.json", Json{{"x", 10}, {"y", -3}}, -1).first);
  EXPECT_EQ(read_file(dir / "winpos.json"), "{\"x\": 10, \"y\": -3}");
}

TEST(JsonFile, InvalidUtf8IsReplacedNotThrown) {
  TempDir dir;
  Json doc = {{"name", std::string("bad\xff\xfe")}};
  ASSERT_TRUE(write_json_file(dir / "x.json", doc).first);
  EXPECT_EQ(read_file(dir / "x.json"), "{\n \"name\": \"bad\xEF\xBF\xBD\xEF\xBF\xBD\"\n}");
}

// Both ways of writing: flushed to disk, or only put into place (the item list's, which a
// flusher makes durable later).
using Writer = std::pair<bool, std::string> (*)(const fs::path&, std::string_view);
const struct {
  const char* name;
  Writer write;
} kWriters[] = {
    {"write_file_atomic", static_cast<Writer>(&write_file_atomic)},
    {"write_file_reusing, unflushed",
     [](const fs::path& p, std::string_view b) { return write_file_reusing(p, b, false); }},
};

TEST(JsonFile, FailedWriteLeavesTheOldFileWhole) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    write_file(dir / "state.json", "{\"keep\": true}");
    // A folder where the temporary file must go makes the write fail.
    fs::create_directory(dir / "state.tmp");
    auto [ok, err] = w.write(dir / "state.json", "{\"keep\": false}");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(read_file(dir / "state.json"), "{\"keep\": true}");
  }
  TempDir dir;
  write_file(dir / "state.json", "{\"keep\": true}");
  fs::create_directory(dir / "state.tmp");
  EXPECT_FALSE(write_json_file(dir / "state.json", Json{{"keep", false}}).first);
  EXPECT_EQ(read_file(dir / "state.json"), "{\"keep\": true}");
}

TEST(JsonFile, WriteCutShortByFileSizeLimitKeepsOldFile) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    write_file(dir / "state.json", "{\"keep\": true}");
    EXPECT_FALSE(succeeds_under_size_limit(
        [&] { return w.write(dir / "state.json", json_file_text(Json{{"text", std::string(4096, 'x')}})).first; }))
        << "the write reported success";
    EXPECT_EQ(read_file(dir / "state.json"), "{\"keep\": true}");
    EXPECT_FALSE(fs::exists(dir / "state.tmp"));
  }
}

TEST(JsonFile, UnflushedWriteIsWholeInPlaceAndLeavesOtherNamesOfTheOldFileAlone) {
  TempDir dir;
  write_file(dir / "state.json", "{\"old\": true}");
  fs::create_hard_link(dir / "state.json", dir / "kept.json");
  // A temporary name left over that is another name of a kept file.
  write_file(dir / "other.json", "{\"other\": true}");
  fs::create_hard_link(dir / "other.json", dir / "state.tmp");
  const std::string text = json_file_text(Json{{"files", Json::array({Json{{"id", "a"}}})}});
  auto [ok, err] = write_file_reusing(dir / "state.json", text, false);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(read_file(dir / "state.json"), text);
  EXPECT_EQ(read_file(dir / "kept.json"), "{\"old\": true}");
  EXPECT_EQ(read_file(dir / "other.json"), "{\"other\": true}");
  EXPECT_EQ(read_file(dir / "state.tmp"), "{\"old\": true}") << "the old file, under the temporary name";
  // The old file is kept under another name too: the next write leaves it alone.
  ASSERT_TRUE(write_file_reusing(dir / "state.json", "{}", false).first);
  EXPECT_EQ(read_file(dir / "kept.json"), "{\"old\": true}");
  // With nothing to replace, the file is simply put there.
  ASSERT_TRUE(write_file_reusing(dir / "new.json", text, false).first);
  EXPECT_EQ(read_file(dir / "new.json"), text);
}

// A file rewritten often goes over the blocks of the version before last, never over a file that
// another name keeps, never through a link, and a failed write leaves the file as it was.
TEST(JsonFile, ReusingWriteExchangesNamesAndSparesWhatOthersKeep) {
  TempDir dir;
  const fs::path path = dir / "state.json", tmp = dir / "state.tmp";
  auto inode = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ASSERT_TRUE(write_file_reusing(path, "first, and long enough", true).first);
  EXPECT_EQ(read_file(path), "first, and long enough");
  EXPECT_FALSE(fs::exists(tmp)) << "nothing to exchange with the first time";
  const auto first = inode(path);

  ASSERT_TRUE(write_file_reusing(path, "second", false).first);
  EXPECT_EQ(read_file(path), "second");
  EXPECT_EQ(read_file(tmp), "first, and long enough") << "the version before stays whole";
  EXPECT_EQ(inode(tmp), first);

  ASSERT_TRUE(write_file_reusing(path, "third", true).first);
  EXPECT_EQ(read_file(path), "third") << "a shorter text leaves nothing of the longer one behind";
  EXPECT_EQ(inode(path), first) << "written over the blocks of the version before last";
  EXPECT_EQ(read_file(tmp), "second");

  // Another name links the file under the temporary name (a kept copy): it is never written over.
  fs::create_hard_link(tmp, dir / "kept");
  ASSERT_TRUE(write_file_reusing(path, "fourth", true).first);
  EXPECT_EQ(read_file(path), "fourth");
  EXPECT_EQ(read_file(dir / "kept"), "second");

  // A link under the temporary name is replaced, never followed.
  write_file(dir / "outside", "outside");
  fs::remove(tmp);
  fs::create_symlink(dir / "outside", tmp);
  ASSERT_TRUE(write_file_reusing(path, "fifth", true).first);
  EXPECT_EQ(read_file(path), "fifth");
  EXPECT_EQ(read_file(dir / "outside"), "outside");

  // A folder in the way: refused, the file as it was.
  fs::remove(tmp);
  fs::create_directories(tmp / "x");
  auto [ok, err] = write_file_reusing(path, "sixth", true);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(read_file(path), "fifth");
  fs::remove_all(tmp);

  // Cut short by the file size limit: the file as it was, no half-written temporary left.
  ASSERT_TRUE(write_file_reusing(path, "sixth", true).first);
  EXPECT_FALSE(succeeds_under_size_limit([&] { return write_file_reusing(path, std::string(4096, 'x'), true).first; }))
      << "the write reported success";
  EXPECT_EQ(read_file(path), "sixth");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(JsonFile, TmpPathReplacesJsonSuffix) {
  EXPECT_EQ(tmp_path_for("/d/state.json"), fs::path("/d/state.tmp"));
  EXPECT_EQ(tmp_path_for("/d/history_recv.csv"), fs::path("/d/history_recv.csv.tmp"));
}

}  // namespace
}  // namespace meridoka::base
