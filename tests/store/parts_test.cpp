// Upload part records and the stale-part sweep, on real files in a temporary received folder.
#include "backend/store/parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "backend/store/folders.h"
#include "backend/store/progress.h"
#include "base/clock.h"
#include "tests/support/test_env.h"

namespace meridoka::store {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A data root of its own, a fixed clock T, and no records left over from other tests.
class PartsTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so env goes before the folder its variable points to.
  TempDir home;
  ScopedEnv env;
  // Taken before SetUp installs the fixed clock, and floored so that whole ages give whole-second
  // file times. A fraction such as 0.25 s still subtracts exactly.
  double T = std::floor(base::now());

  // The order matters: init_folders() has to run with the variable already pointing at the
  // temporary root. The time of the last sweep outlives a test, so without the reset the
  // ten-minute spacing could skip the first sweep here.
  void SetUp() override {
    env.set("TALVERNIX_HOME", home.path().string());
    init_folders();
    at(T);
    reset_parts_swept_for_test();
  }
  // Records and upload rows live in the process, not in the fixture, so they are removed by id.
  // Dropping an id that was not stored does nothing. A test that uses a new uid or a new live item
  // id must add it here.
  void TearDown() override {
    for (const char* uid : {"u1", "u2", "u3", "u4", "u5", "u6"}) _part_drop(uid);
    _up_end("item00000001");
    base::set_clock_for_test(nullptr);
  }
  // The lambda holds its own copy of t, so time stands still at t until the next call.
  void at(double t) {
    base::set_clock_for_test([t] { return t; });
  }
  // A file last written `age` seconds before T.
  fs::path old_file(const fs::path& p, double age) {
    // Writing sets the modification time to the real present, so the age has to be applied
    // afterwards.
    write_file(p, "partial bytes");
    set_mtime(p, T - age);
    return p;
  }
  static void set_mtime(const fs::path& p, double when) {
    // Entry 0 is the access time and entry 1 the modification time. The fraction goes to
    // nanoseconds: 100.25 becomes 100 s and 250000000 ns. AT_SYMLINK_NOFOLLOW stamps a link
    // itself, which a dangling link needs because it has no target to stamp.
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(std::floor(when));
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((when - std::floor(when)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  }
  // Stores a record for uid whose `ts` is `age` seconds before T.
  void put_record(const char* uid, const fs::path& path, double age, const char* iid = "item00000009") {
    // _part_put takes `ts` from the clock, so the clock is moved back for the call and then
    // returned to T.
    at(T - age);
    _part_put(uid, Json{{"path", path.string()}, {"stored", path.filename().string()}, {"total", 10}, {"id", iid}});
    at(T);
  }
};

TEST_F(PartsTest, RecordsAreCopiesAndLastPutWins) {
  EXPECT_FALSE(_part_get("u1"));

  at(T - 5);
  _part_put("u1", Json{{"path", "a"}, {"id", "first"}});
  at(T);
  _part_put("u1", Json{{"path", "b"}, {"id", "second"}});
  auto rec = _part_get("u1");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["id"], "second");
  EXPECT_DOUBLE_EQ((*rec)["ts"].get<double>(), T);

  (*rec)["id"] = "changed";
  EXPECT_EQ((*_part_get("u1"))["id"], "second");

  // The second drop and the drop of an unknown uid must both pass without effect.
  _part_drop("u1");
  _part_drop("u1");
  _part_drop("never-stored");
  EXPECT_FALSE(_part_get("u1"));
}

TEST_F(PartsTest, SweepRunsFirstThenAtMostEveryTenMinutes) {
  fs::path a = old_file(folders().RECV / "a.jpg.part", PART_TTL + 60);
  _parts_sweep();
  EXPECT_FALSE(fs::exists(a)) << "the first sweep of a run always runs";

  fs::path b = old_file(folders().RECV / "b.jpg.part", PART_TTL + 60);
  // 599 s after the sweep at T, one second short of the spacing, so b stays although it is stale.
  at(T + 599);
  _parts_sweep();
  EXPECT_TRUE(fs::exists(b));
  // A forced sweep also restarts the spacing, which the next steps measure from T + 599.
  _parts_sweep(true);
  EXPECT_FALSE(fs::exists(b)) << "force skips the spacing";

  fs::path c = old_file(folders().RECV / "c.jpg.part", PART_TTL + 60);
  // 599.5 s after the forced sweep but 1198.5 s after the first one. If force had not restarted
  // the spacing, this sweep would run and delete c. At exactly 600 s it runs.
  at(T + 599 + 599.5);
  _parts_sweep();
  EXPECT_TRUE(fs::exists(c));
  at(T + 599 + 600);
  _parts_sweep();
  EXPECT_FALSE(fs::exists(c));
}

TEST_F(PartsTest, ExpiredRecordsGoWithTheirFiles) {
  // The file itself is past the limit; only its record, exactly PART_TTL old, still protects it.
  // The limit is therefore strict, and u2 at a quarter second more loses both record and file.
  fs::path edge = old_file(folders().RECV / "edge.bin.part", PART_TTL + 100);
  fs::path older = old_file(folders().RECV / "older.bin.part", PART_TTL + 100);
  fs::path resumed = old_file(folders().RECV / "resumed.bin.part", 30);
  fs::path busy = old_file(folders().RECV / "busy.bin.part", PART_TTL + 100);
  put_record("u1", edge, PART_TTL);
  put_record("u2", older, PART_TTL + 0.25);
  put_record("u3", folders().RECV / "vanished.bin.part", PART_TTL + 1);
  // The record is long expired, but the file was written 30 s ago, and that recent write keeps
  // both.
  put_record("u4", resumed, PART_TTL + 100);
  // Record and file are both stale here. What keeps them is the upload row begun below under the
  // same item id; the other records carry an id with no row.
  put_record("u5", busy, PART_TTL + 100, "item00000001");
  _up_begin("item00000001", "busy.bin", 10, "手机", 4);

  _parts_sweep(true);

  EXPECT_TRUE(_part_get("u1")) << "a record exactly six hours old stays";
  EXPECT_TRUE(fs::exists(edge));
  EXPECT_FALSE(_part_get("u2"));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(_part_get("u3")) << "a record whose file is gone is dropped quietly";
  EXPECT_TRUE(_part_get("u4")) << "a partial file written lately keeps its record";
  EXPECT_TRUE(fs::exists(resumed));
  EXPECT_TRUE(_part_get("u5")) << "an upload being received keeps its record";
  EXPECT_TRUE(fs::exists(busy));
}

TEST_F(PartsTest, OrphanPassDeletesOnlyStalePartFilesInTheWholeReceivedTree) {
  const double stale = PART_TTL + 1, fresh = PART_TTL - 1;
  fs::path orphan = old_file(folders().RECV / "orphan.mp4.part", stale);
  fs::path young = old_file(folders().RECV / "young.mp4.part", fresh);
  // Twice as stale as the orphan, so its age alone would delete it. The 60 s old record for u1 is
  // what keeps it, and live_sub repeats this in a subfolder.
  fs::path live = old_file(folders().RECV / "live.mp4.part", stale * 2);
  fs::path in_cat = old_file(folders().RECV / "图片" / "cat.png.part", stale);
  fs::path in_rel = old_file(folders().RECV / "相册" / "2024" / "rel.png.part", stale);
  fs::path young_sub = old_file(folders().RECV / "图片" / "new.png.part", fresh);
  fs::path live_sub = old_file(folders().RECV / "相册" / "live.png.part", stale * 2);
  // A link to a folder elsewhere is not followed.
  fs::path away = old_file(home.path() / "away" / "far.png.part", stale);
  // far.png.part is stale and has no record, so it would be deleted if the sweep walked through
  // this link.
  fs::create_directory_symlink(home.path() / "away", folders().RECV / "away");
  fs::path plain = old_file(folders().RECV / "report.pdf", stale);
  // The suffix is matched by case, so ".PART" is no partial file.
  fs::path upper = old_file(folders().RECV / "shout.PART", stale);
  fs::create_directory(folders().RECV / "folder.part");
  // Stamped after creation, which would otherwise leave the folder looking fresh. Old enough and
  // rightly named, it stays because it is not a file.
  set_mtime(folders().RECV / "folder.part", T - stale);
  fs::create_symlink(home.path() / "nowhere", folders().RECV / "dangling.part");
  set_mtime(folders().RECV / "dangling.part", T - stale);
  put_record("u1", live, 60);
  put_record("u2", live_sub, 60);

  _parts_sweep(true);

  // Category and folder uploads keep their parts in subfolders: swept the same way.
  for (const auto& gone : {orphan, in_cat, in_rel}) EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const auto& kept : {young, live, plain, upper, folders().RECV / "folder.part", young_sub, live_sub, away})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  // fs::exists follows links and would report false for a dangling one even if it were still
  // there, so the link itself is tested.
  EXPECT_TRUE(fs::is_symlink(folders().RECV / "dangling.part"));
}

TEST_F(PartsTest, ListedFilesAndFilesOutsideTheReceivedFolderAreNeverDeleted) {
  // A phone sent a file whose own name ends in ".part": it is an item, not a partial file.
  fs::path item_file = old_file(folders().RECV / "backup.part", PART_TTL * 3);
  fs::path in_sub = old_file(folders().RECV / "文档" / "notes.part", PART_TTL * 3);
  // The user sends a file of the received folder back to a phone: the item points at it.
  fs::path sent_back = old_file(folders().RECV / "game.part", PART_TTL * 3);
  // The list names a file in three ways, and each must protect it: a bare `stored` name, a
  // `stored` path relative to the received folder, and an absolute `src`.
  write_file(folders().STATE_FILE, Json{{"files", Json::array({Json{{"id", "a1"}, {"stored", "backup.part"}},
                                                     Json{{"id", "a2"}, {"stored", "文档/notes.part"}},
                                                     Json{{"id", "a3"}, {"src", sent_back.string()}}})}}
                             .dump());
  fs::path outside = old_file(home.path() / "elsewhere.part", PART_TTL * 3);
  // Both records have expired, but one file lies outside the received folder and the other is a
  // listed item. The records go while the files stay, so dropping a record does not by itself
  // permit deleting its file.
  put_record("u1", outside, PART_TTL * 3);
  put_record("u2", in_sub, PART_TTL * 3);

  _parts_sweep(true);

  EXPECT_TRUE(fs::exists(item_file));
  EXPECT_TRUE(fs::exists(sent_back));
  EXPECT_TRUE(fs::exists(in_sub));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(_part_get("u1"));
  EXPECT_FALSE(_part_get("u2"));
}

TEST_F(PartsTest, UnreadableItemListStopsEveryDeletion) {
  fs::path orphan = old_file(folders().RECV / "orphan.mp4.part", PART_TTL * 2);
  // Cut-off JSON: the list exists but cannot be parsed.
  write_file(folders().STATE_FILE, "{\"files\": [");
  _parts_sweep(true);
  EXPECT_TRUE(fs::exists(orphan)) << "with the list unknown no file can be judged an orphan";

  fs::remove(folders().STATE_FILE);
  fs::create_directory(folders().STATE_FILE);  // a folder in the way: unreadable, not absent
  _parts_sweep(true);
  EXPECT_TRUE(fs::exists(orphan));

  // With no list file at all, the list counts as empty and deletion resumes. The same orphan was
  // stale throughout, so only the unreadable list had kept it.
  fs::remove(folders().STATE_FILE);
  _parts_sweep(true);
  EXPECT_FALSE(fs::exists(orphan));
}

}  // namespace
}  // namespace meridoka::store
