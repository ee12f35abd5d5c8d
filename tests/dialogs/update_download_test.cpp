// The installer download: whole, cut, too long, cancelled, refused; the ".part" file never
// stands in for the installer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "desktop/dialogs/update_download.h"
#include "tests/support/stub_server.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
namespace mt = meridoka::testing;
using namespace meridoka::dialogs;

namespace {

const std::string UA = "MERIDOKA/2.8.4";

// Bytes run 0, 131, 11, ... and repeat only after 251 steps, so a block that is lost, doubled or
// misplaced shows up when the saved file is compared. The zero bytes also catch code that treats
// the body as a C string.
std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 % 251);
  return s;
}

}  // namespace

TEST(DownloadUpdate, OutcomesByAnswer) {
  const std::string bytes = payload(300000);
  struct Case {
    const char* what;
    mt::StubAnswer answer;
    // The size from the manifest, or -1 where there is none to compare with. In the row cut short
    // without a length, only this 300000 can tell that the 100000 bytes received are not the whole
    // file.
    std::int64_t expected;
    bool ok;
    std::string err;  // "*" any description
    bool part_left;
  } cases[] = {
      {"whole", mt::stub(200, bytes), -1, true, "", false},
      {"whole, manifest size agrees", mt::stub(200, bytes), 300000, true, "", false},
      {"no length announced", mt::stub(200, bytes, -1), -1, true, "", false},
      {"cut short", mt::stub(200, bytes, -2, 100000), -1, false, "size", false},
      {"cut short without a length, manifest size known", mt::stub(200, bytes, -1, 100000), 300000, false,
       "size", false},
      {"longer than the manifest says", mt::stub(200, bytes), 1000, false, "size", false},
      {"error status", mt::stub(404, "missing"), -1, false, "*", false},
      {"empty body", mt::stub(200, ""), -1, true, "", false},
  };
  // A new folder and server per row keep one row's files and requests out of the next one's
  // checks.
  for (const auto& c : cases) {
    mt::TempDir dir;
    mt::StubServer srv;
    srv.answer("/i", c.answer);
    const fs::path dest = dir / "MERIDOKASetup-2.9.0.exe";
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto [ok, err] = _download_update(srv.url("/i"), dest, UA,
                                      [&](std::int64_t g, std::int64_t t) { reports.push_back({g, t}); },
                                      nullptr, c.expected);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << err;
    if (c.err == "*") EXPECT_FALSE(err.empty()) << c.what;
    else EXPECT_EQ(err, c.err) << c.what;
    // The suffix is added to the full name, giving "MERIDOKASetup-2.9.0.exe.part"; replacing the
    // extension would look for another file.
    EXPECT_EQ(fs::exists(fs::path(dest.string() + ".part")), c.part_left) << c.what;
    EXPECT_EQ(fs::exists(dest), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(mt::read_file(dest), c.answer.body) << c.what;
      struct stat st {};
      ASSERT_EQ(stat(dest.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << ": not executable before the check";
      // The empty body is a success too, but it need not report any progress, and back() on an
      // empty vector is undefined.
      if (!c.answer.body.empty()) {
        EXPECT_EQ(reports.back().first, (std::int64_t)c.answer.body.size());
      }
    }
    ASSERT_FALSE(srv.seen().empty());
    EXPECT_EQ(srv.seen()[0].user_agent, UA);
  }
}

TEST(DownloadUpdate, ACancelStopsBetweenBlocksAndLeavesNothing) {
  mt::TempDir dir;
  mt::StubServer srv;
  // 400000 bytes in blocks of 20000 make twenty blocks, which leaves plenty of transfer to
  // interrupt once the flag is set at 100000.
  mt::StubAnswer slow = mt::stub(200, payload(400000));
  slow.block = 20000;
  slow.delay_ms = 20;
  srv.answer("/i", slow);
  const fs::path dest = dir / "x.exe";
  std::atomic<bool> cancel{false};
  std::int64_t last = 0;
  auto [ok, err] = _download_update(srv.url("/i"), dest, UA,
                                    [&](std::int64_t g, std::int64_t) {
                                      last = g;
                                      // The flag is raised from inside the progress call, so the
                                      // download has to look at it again after reporting.
                                      if (g >= 100000) cancel = true;
                                    },
                                    &cancel);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "cancel");
  // The last report must fall short of the full size; otherwise the cancel would only have been
  // noticed after everything had arrived.
  EXPECT_LT(last, 400000);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dir / "x.exe.part"));

  // Set before anything arrives: nothing is kept either.
  std::atomic<bool> early{true};
  auto [ok2, err2] = _download_update(srv.url("/i"), dest, UA, nullptr, &early);
  EXPECT_FALSE(ok2);
  EXPECT_EQ(err2, "cancel");
  EXPECT_FALSE(fs::exists(dir / "x.exe.part"));
}

TEST(DownloadUpdate, KeepsTheOldFileUntilANewOneIsWholeAndNeverFollowsALink) {
  mt::TempDir dir;
  mt::StubServer srv;
  const fs::path dest = dir / "x.exe";
  mt::write_file(dest, "old installer");
  // 5000 bytes are promised and 10 are sent, so the download fails after it has begun, with an
  // older file already in place at dest.
  srv.answer("/cut", mt::stub(200, payload(5000), -2, 10));
  EXPECT_EQ(_download_update(srv.url("/cut"), dest, UA).second, "size");
  EXPECT_EQ(mt::read_file(dest), "old installer");

  // A progress function that throws does not stop the download.
  srv.answer("/ok", mt::stub(200, "new installer"));
  // An int is thrown on purpose: a handler for std::exception alone would let it through.
  auto r = _download_update(srv.url("/ok"), dest, UA, [](std::int64_t, std::int64_t) { throw 1; });
  EXPECT_TRUE(r.first) << r.second;
  EXPECT_EQ(mt::read_file(dest), "new installer");

  // A link planted where the partial file goes is not written through.
  const fs::path victim = dir / "victim";
  mt::write_file(victim, "keep me");
  fs::create_symlink(victim, dir / "y.exe.part");
  auto l = _download_update(srv.url("/ok"), dir / "y.exe", UA);
  // Refusing is the expected outcome. Both halves matter: the link's target keeps its text and no
  // y.exe appears under the final name.
  EXPECT_FALSE(l.first);
  EXPECT_EQ(mt::read_file(victim), "keep me");
  EXPECT_FALSE(fs::exists(dir / "y.exe"));
}

TEST(DownloadUpdate, PrivateFolderAndInstallerName) {
  auto [d1, e1] = make_private_update_dir();
  ASSERT_TRUE(e1.empty()) << e1;
  auto [d2, e2] = make_private_update_dir();
  // Two calls in a row must give two folders, so that one download never shares its place with
  // another.
  EXPECT_NE(d1, d2);
  struct stat st {};
  // lstat looks at the entry itself, so a link that points to a directory would not pass as one.
  ASSERT_EQ(lstat(d1.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // These folders are not inside a TempDir, so the test removes them itself.
  fs::remove_all(d1);
  fs::remove_all(d2);
  EXPECT_EQ(installer_file_name("2.9.0"), "MERIDOKASetup-2.9.0.exe");
  // Dots and digits stay, while slash, blank, quote and é each become one underscore. The é is two
  // bytes in UTF-8 but gives a single underscore, so the replacement goes by character: ten
  // characters in, ten out.
  EXPECT_EQ(installer_file_name("../2 \"9\"/\u00e9"), "MERIDOKASetup-.._2__9___.exe");
  EXPECT_EQ(installer_file_name(""), "MERIDOKASetup-.exe");
}
