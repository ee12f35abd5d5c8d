// The device-name registry: its file, its repairs, last-use merges and name claims.
#include "backend/phones/devnames.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include "backend/phones/targets.h"
#include "base/json_file.h"
#include "tests/phones/phone_fixture.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using phones::claim_devname;
using phones::devname_of;
using phones::devname_owner;
using phones::touch_devname;
using testing::PhoneTest;
using testing::read_file;
using testing::write_file;
using Claim = std::pair<bool, std::string>;

constexpr double DAY = 86400.0;

// Tests the registry through its real file. on_disk() reads the file itself, past the parsed copy
// the registry keeps, while devname_of() and devname_owner() show what the registry believes;
// several tests compare the two. pending() shows the last uses that wait to be merged into the
// file.
class Devnames : public PhoneTest {
 protected:
  fs::path file() const { return phones::devname_file(); }
  Json on_disk() const {
    auto r = base::read_json_file(file());
    // An unreadable or missing file gives a null value, so a test that expects an entry fails on
    // its comparison.
    return r.ok() ? r.value : Json();
  }
  // The registry file with the given text, dated an hour back.
  void put_file(const std::string& text, long age_secs = 3600) {
    write_file(file(), text);
    // The old date makes a later write by the registry show up as a new modification time, even
    // within the same second.
    set_mtime(::time(nullptr) - age_secs);
  }
  void set_mtime(time_t t) {
    // utimensat takes the access time first and the modification time second; both are set to
    // whole seconds.
    timespec ts[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT in a helper leaves just the helper; the test that called it goes on and is
    // reported as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), ts, 0), 0);
  }
  std::int64_t mtime_ns() const {
    struct stat st {};
    ::stat(file().c_str(), &st);
    // Nanoseconds, so that a rewrite within the same second as an earlier one can still be told
    // apart.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  std::map<std::string, double> pending() { return phones::devname_pending_for_test(); }
};

TEST_F(Devnames, ClaimIsStoredInTheFileForm) {
  EXPECT_EQ(claim_devname(dev(1), "  Mi   Phone "), (Claim{true, "Mi Phone"}));
  // Pins the exact bytes: one space of indent per level, name before ts, a decimal point in the
  // time and no line end after the last brace. The time is the test clock's starting value.
  EXPECT_EQ(read_file(file()), "{\n \"" + dev(1) + "\": {\n  \"name\": \"Mi Phone\",\n  \"ts\": 1700000000.0\n }\n}");
  EXPECT_EQ(devname_of(dev(1)), "Mi Phone");
  EXPECT_EQ(devname_owner("mi phone"), dev(1));
}

TEST_F(Devnames, ClaimRefusals) {
  struct Case {
    std::string did;
    Json name;
    const char* code;
  };
  // The id is checked before the name, so a bad id with an empty name reports bad_id. The name
  // arrives as JSON, and a value that is not a string is refused rather than converted; an array
  // holding a good name is refused too.
  const Case cases[] = {
      {"a1b2c3d", "Pixel", "bad_id"},
      {"a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4e", "Pixel", "bad_id"},
      {"a1b2c3g4", "Pixel", "bad_id"},
      {"", "Pixel", "bad_id"},
      {"a1b2c3g4", "", "bad_id"},
      {dev(1), nullptr, "bad_name"},
      {dev(1), "", "bad_name"},
      {dev(1), "   ", "bad_name"},
      {dev(1), "Android", "bad_name"},
      {dev(1), "x", "bad_name"},
      {dev(1), 42, "bad_name"},
      {dev(1), Json::array({"Pixel"}), "bad_name"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_devname(c.did, c.name), (Claim{false, c.code})) << c.did << " " << c.name;
  // A refused claim must leave nothing behind, neither a new file nor a waiting last use.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(pending().empty());
}

TEST_F(Devnames, IdsAreTrimmedAndLowerCased) {
  EXPECT_EQ(claim_devname("  A1B2C3D4  ", "Pixel"), (Claim{true, "Pixel"}));
  EXPECT_TRUE(on_disk().contains("a1b2c3d4"));
  EXPECT_EQ(devname_of(" A1B2C3D4"), "Pixel");
  EXPECT_EQ(devname_of(""), "");
  EXPECT_EQ(devname_of("   "), "");
}

TEST_F(Devnames, OwnNameAgainInAnotherFormSucceeds) {
  claim_devname(dev(1), "Pixel Seven");
  claim_devname(dev(2), "Nokia");
  clock += 5;
  // A claim does not collide with the claimant's own entry. The new spelling replaces the old one
  // and the time moves to now.
  EXPECT_EQ(claim_devname(dev(1), " PIXEL   seven"), (Claim{true, "PIXEL seven"}));
  Json d = on_disk();
  EXPECT_EQ(d[dev(1)], (Json{{"name", "PIXEL seven"}, {"ts", clock}}));
  EXPECT_EQ(d.begin().key(), dev(1));  // the entry keeps its place
  // A new name frees the old one.
  EXPECT_EQ(claim_devname(dev(1), "Other"), (Claim{true, "Other"}));
  // The old name is free at once, without the wait that applies to a name its owner still holds.
  EXPECT_EQ(claim_devname(dev(3), "pixel seven"), (Claim{true, "pixel seven"}));
}

TEST_F(Devnames, ClaimsCollideWithoutRegardToCaseUntilTheyYield) {
  struct Case {
    double age;
    bool taken_over;
  };
  // The limit of 30 days is inclusive: at exactly 30 the claim still holds, one second later
  // another phone may take it.
  const Case cases[] = {
      {29 * DAY, false},
      {30 * DAY, false},
      {30 * DAY + 1, true},
  };
  for (const auto& c : cases) {
    // Each round starts from empty tables and no file. Without this the claim of the round before
    // would decide the result.
    testing::reset_phone_tables();
    fs::remove(file());
    double start = clock;
    ASSERT_TRUE(claim_devname(dev(1), "Pixel").first);
    clock = start + c.age;
    // Read after the clock has moved, so a refusal that refreshed the owner's time or rewrote the
    // entry would show as a difference.
    std::string before = read_file(file());
    Claim r = claim_devname(dev(2), "  pIXEL ");
    if (c.taken_over) {
      EXPECT_EQ(r, (Claim{true, "pIXEL"}));
      EXPECT_EQ(devname_of(dev(1)), "");
      EXPECT_EQ(devname_of(dev(2)), "pIXEL");
      // Taking over a name deletes the former owner's entry, so one name never stands under two
      // ids.
      EXPECT_FALSE(on_disk().contains(dev(1)));
      EXPECT_FALSE(pending().count(dev(1)));
    } else {
      EXPECT_EQ(r, (Claim{false, "dup"})) << c.age;
      EXPECT_EQ(read_file(file()), before);
      EXPECT_EQ(devname_of(dev(2)), "");
    }
    // Puts the clock back so that the ages of the rounds do not add up.
    clock = start;
  }
}

TEST_F(Devnames, UnknownLastUseNeverYields) {
  // A time of 0 and a missing time both mean that the last use is not known. Read as a date, 0
  // would be decades old and both names would be up for taking.
  put_file(R"({"a1b2c3d400000001": {"name": "Pixel", "ts": 0}, "a1b2c3d400000002": {"name": "Nokia"}})");
  clock += 3650 * DAY;
  EXPECT_EQ(claim_devname(dev(3), "pixel"), (Claim{false, "dup"}));
  EXPECT_EQ(claim_devname(dev(3), "NOKIA"), (Claim{false, "dup"}));
}

TEST_F(Devnames, OlderFormReadsAsJustUsedAndIsRewrittenOnSave) {
  // The older form maps an id straight to its name and has no time. An entry with an empty name is
  // dropped on reading.
  put_file(R"({"a1b2c3d400000001": "Pixel", "a1b2c3d400000002": ""})");
  EXPECT_EQ(devname_of(dev(1)), "Pixel");
  // The owner counts as having used the name just now, so the claim cannot have run out.
  EXPECT_EQ(claim_devname(dev(3), "pixel"), (Claim{false, "dup"}));
  // A merge never rewrites such a file: every read dates the claim to that read.
  touch_devname(dev(1));
  EXPECT_EQ(read_file(file()), R"({"a1b2c3d400000001": "Pixel", "a1b2c3d400000002": ""})");
  clock += 10;
  ASSERT_EQ(claim_devname(dev(3), "Nokia"), (Claim{true, "Nokia"}));
  Json d = on_disk();
  // A save writes the whole registry in the present form, so the old entry gets the time of this
  // save and the empty one is gone.
  EXPECT_EQ(d, (Json{{dev(1), {{"name", "Pixel"}, {"ts", clock}}}, {dev(3), {{"name", "Nokia"}, {"ts", clock}}}}));
}

TEST_F(Devnames, FileRepairsOnRead) {
  put_file(R"({
    "a1b2c3d400000001": {"name": "Pixel", "ts": "1600000000.5", "extra": 1},
    "a1b2c3d400000002": {"name": "Nokia"},
    "a1b2c3d400000003": {"name": ""},
    "a1b2c3d400000004": {"ts": 5},
    "a1b2c3d400000005": 17,
    "a1b2c3d400000006": null,
    "a1b2c3d400000007": ["Pixel"],
    "a1b2c3d400000008": {"name": "Flag", "ts": false}
  })");
  // Repairs work entry by entry. A time given as text is read as a number, a missing time or false
  // becomes 0.0, and unknown keys such as "extra" are dropped. Entries without a name, or of
  // another type, go without harming their neighbours.
  EXPECT_EQ(phones::devname_registry_for_test(), (Json{{dev(1), {{"name", "Pixel"}, {"ts", 1600000000.5}}},
                                           {dev(2), {{"name", "Nokia"}, {"ts", 0.0}}},
                                           {dev(8), {{"name", "Flag"}, {"ts", 0.0}}}}));
}

TEST_F(Devnames, UnusableFilesReadAsEmpty) {
  // These faults void the whole file rather than one entry: broken JSON, a byte order mark, a top
  // level that is not an object, and a byte that is not UTF-8. A time that cannot be turned into a
  // number does so too, although its entry has a good name.
  const char* files[] = {
      "{not json",
      "\xEF\xBB\xBF{\"a1b2c3d400000001\": \"Pixel\"}",
      "[\"Pixel\"]",
      R"({"a1b2c3d400000001": {"name": "Pixel", "ts": [1]}})",
      R"({"a1b2c3d400000001": {"name": "Pixel", "ts": "soon"}})",
      "{\"a1b2c3d400000001\": \"Pi\xff\"}",
  };
  for (const char* text : files) {
    put_file(text);
    EXPECT_EQ(devname_of(dev(1)), "") << text;
    EXPECT_EQ(devname_owner("Pixel"), "") << text;
  }
}

TEST_F(Devnames, AnInvalidFileIsKeptAsideBeforeItIsReplaced) {
  put_file("{broken");
  EXPECT_EQ(claim_devname(dev(1), "Pixel"), (Claim{true, "Pixel"}));
  EXPECT_EQ(read_file(file().parent_path() / "devnames.bad.json"), "{broken");
  // Valid JSON, but not an object, so it is set aside like the broken file. The number in the
  // second file name keeps the first copy from being overwritten.
  put_file("[]");
  EXPECT_EQ(claim_devname(dev(1), "Pixel"), (Claim{true, "Pixel"}));
  EXPECT_EQ(read_file(file().parent_path() / "devnames.bad.json"), "{broken");
  EXPECT_EQ(read_file(file().parent_path() / "devnames.bad.2.json"), "[]");
  EXPECT_EQ(devname_of(dev(1)), "Pixel");
}

TEST_F(Devnames, ADanglingLinkReadsAsNoFileAndIsReplaced) {
  // The link points into a folder that does not exist. Saving must replace the link itself;
  // writing through it would fail or would have to create that folder.
  fs::create_symlink(home.path() / "nowhere" / "devnames.json", file());
  EXPECT_EQ(devname_of(dev(1)), "");
  EXPECT_EQ(claim_devname(dev(1), "Pixel"), (Claim{true, "Pixel"}));
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(devname_of(dev(1)), "Pixel");
  EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

TEST_F(Devnames, AFailedSaveRefusesTheClaimAndKeepsTheFile) {
  // A folder in the file's place cannot be read and is never replaced.
  fs::create_directories(file());
  EXPECT_EQ(claim_devname(dev(1), "Pixel"), (Claim{false, "save_failed"}));
  EXPECT_TRUE(fs::is_directory(file()));
  // The folder is empty, so a plain remove is enough to make room for a real file.
  fs::remove(file());

  // A file too large for the write limit.
  put_file(R"({"a1b2c3d400000001": {"name": "Pixel", "ts": 1.0}})");
  std::string before = read_file(file());
  // A write past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write returns an error, which is the case to test.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // A copy keeps the hard limit, so the soft limit can be raised again afterwards. Ten bytes is
  // less than a registry with one entry needs.
  rlimit small = old;
  small.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  Claim r = claim_devname(dev(2), "Nokia");
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the first check, so that output from the checks does not
  // run into the limit.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, (Claim{false, "save_failed"}));
  EXPECT_EQ(read_file(file()), before);
  // The failed save also removes its half-written temporary file.
  EXPECT_FALSE(fs::exists(base::tmp_path_for(file())));
  // The refused claim must not live on in memory either: no waiting last use, no phone in the
  // listing and no name in the parsed registry.
  EXPECT_FALSE(pending().count(dev(2)));
  EXPECT_TRUE(phones::online_devices().empty());
  EXPECT_EQ(devname_of(dev(2)), "");
}

TEST_F(Devnames, LastUsesAreMergedAtMostEveryTenMinutes) {
  put_file(R"({"a1b2c3d400000001": {"name": "Pixel", "ts": 1000.0}})");
  touch_devname(dev(1));  // the first use after start merges at once
  EXPECT_EQ(on_disk()[dev(1)]["ts"], clock);
  EXPECT_TRUE(pending().empty());

  // Dates the file back, so that a write by the next touch would change the stamp.
  set_mtime(::time(nullptr) - 3600);
  std::int64_t stamp = mtime_ns();
  double first = clock;
  clock = first + 10;
  touch_devname(dev(1));
  EXPECT_EQ(mtime_ns(), stamp);
  // Ten seconds after the last merge is too soon for another, so the use is kept in memory and the
  // file stays as it was.
  EXPECT_EQ(pending().at(dev(1)), clock);

  // Exactly the interval after the first merge is enough. The time written is that of this touch,
  // which replaces the one waiting since 10 seconds after that merge.
  clock = first + phones::DEVNAME_TOUCH_FLUSH;
  touch_devname(dev(1));
  EXPECT_EQ(on_disk()[dev(1)]["ts"], clock);
  EXPECT_TRUE(pending().empty());
}

TEST_F(Devnames, AMergeWithNothingNewWritesNothing) {
  // This time is ahead of the test clock, which starts at 1700000000. The later of the two times
  // is kept, so the merge has nothing to change.
  put_file(R"({"a1b2c3d400000001": {"name": "Pixel", "ts": 1800000000.0}})");
  std::int64_t stamp = mtime_ns();
  touch_devname(dev(1));  // merged at once, but older than the stored time
  EXPECT_EQ(mtime_ns(), stamp);
  EXPECT_TRUE(pending().empty());
  clock += phones::DEVNAME_TOUCH_FLUSH;
  touch_devname(dev(2));  // a device without a claim
  EXPECT_EQ(mtime_ns(), stamp);
  // A last use for an id without a claim is discarded at the merge; otherwise it would wait for
  // ever, or create an entry without a name.
  EXPECT_TRUE(pending().empty());
  touch_devname("");
  touch_devname("   ");
  // Blank ids are dropped before they are queued, so they do not even wait for a merge.
  EXPECT_TRUE(pending().empty());
}

TEST_F(Devnames, OwnerLookupUsesTheNameFilterAndCountsExpiredClaims) {
  // The stored name has spaces around it and a time decades before the test clock. Both sides of
  // the comparison are cleaned, and age plays no part: it matters when someone else claims the
  // name, not when its owner is looked up.
  put_file(R"({"a1b2c3d400000001": {"name": " Pixel ", "ts": 1.0}})");
  EXPECT_EQ(devname_owner("  PIXEL  "), dev(1));
  // A filler word is cleaned to nothing, and an empty name has no owner.
  EXPECT_EQ(devname_owner("android"), "");
  EXPECT_EQ(devname_owner(""), "");
  EXPECT_EQ(devname_owner("Nokia"), "");
}

TEST_F(Devnames, AnUnchangedFileIsNotParsedAgain) {
  // Both names have four letters, so the two texts have the same size and differ in content alone.
  put_file(R"({"a1b2c3d400000001": {"name": "AAAA", "ts": 1.0}})");
  EXPECT_EQ(devname_of(dev(1)), "AAAA");
  // Same size and modification time: the parsed copy stands.
  put_file(R"({"a1b2c3d400000001": {"name": "BBBB", "ts": 1.0}})");
  // The old name shows that the file was judged by its size and time and not read again.
  EXPECT_EQ(devname_of(dev(1)), "AAAA");
  // Any change the file shows is read.
  set_mtime(::time(nullptr) - 1800);
  EXPECT_EQ(devname_of(dev(1)), "BBBB");
}

TEST_F(Devnames, ClaimedNameNamesThePhoneAtOnceWithoutANumber) {
  phones::note_device(dev(1), "Pixel", "127.0.0.2");
  // dev(1) merely reports this name and has not claimed it, so it does not stand in the way. The
  // claim also puts dev(2) into the listing although that phone was never noted, and since a
  // claimed name gets no number, both show as "Pixel".
  EXPECT_EQ(claim_devname(dev(2), "Pixel"), (Claim{true, "Pixel"}));
  Json list = phones::online_devices();
  EXPECT_EQ(name_of_listed(list, dev(2)), "Pixel");
  EXPECT_EQ(name_of_listed(list, dev(1)), "Pixel");
  // The claim wins over what the phone reports, and a noting after the claim keeps the address.
  phones::note_device(dev(3), "Nokia", "127.0.0.3");
  ASSERT_TRUE(claim_devname(dev(3), "Mine").first);
  // The reported "Nokia" must not replace the claimed name, and the empty address must not replace
  // the known one.
  phones::note_device(dev(3), "Nokia", "");
  list = phones::online_devices();
  EXPECT_EQ(name_of_listed(list, dev(3)), "Mine");
  for (const auto& r : list) {
    if (r["id"] == dev(3)) {
      EXPECT_EQ(r["ip"], "127.0.0.3");
    }
  }
}

TEST_F(Devnames, ClaimsNotingsAndListingsRunTogether) {
  // Atomic because the main thread sets it while four others read it.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads already run.
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Each thread works on seven ids of its own, 0 to 6, 1000 to 1006 and so on. The threads
        // therefore meet in the shared tables and the file, not in the same phone.
        std::string id = dev(t * 1000 + i % 7);
        phones::note_device(id, "Phone", "127.0.0.2");
        // Just three names for up to 28 phones, so claims clash all the time and many are refused
        // as duplicates.
        if (i % 5 == 0) claim_devname(id, "Name " + std::to_string(i % 3));
        if (i % 3 == 0) phones::drop_device(id, "127.0.0.2");
        phones::online_devices();
        phones::send_targets();
        phones::sender_dev(id);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  // The threads must have ended before the file is read, and a std::thread destroyed while still
  // joinable would end the program.
  for (auto& th : threads) th.join();
  // Claimed names stayed unique without regard to case.
  std::set<std::string> seen;
  Json reg = on_disk();
  // Comparing the exact text is enough here, because the threads claim each name in one spelling.
  for (const auto& [id, claim] : reg.items()) EXPECT_TRUE(seen.insert(claim["name"].get<std::string>()).second);
}

}  // namespace
}  // namespace meridoka
