// The drop readers over fake data objects and scripted streams, the private staging of
// virtual files, the file-list decoding of X11 drops and the target's registration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/desktop/drop.h"
#include "platform/drop_data.h"
#include "base/unicode.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace meridoka::platform::drop;
using meridoka::testing::read_file;
using meridoka::testing::TempDir;
using meridoka::testing::write_file;

namespace {

// A stream that plays back its steps: each a result and the bytes that read delivers.
class ScriptStream final : public Stream {
 public:
  // `hr` is returned as it stands, and a step may carry both bytes and a result other than S_OK.
  // That lets a script deliver its last bytes together with S_FALSE.
  struct Step {
    std::int32_t hr;
    std::string bytes;
  };
  explicit ScriptStream(std::vector<Step> steps) : steps_(std::move(steps)) {}
  std::int32_t read(void* buf, std::uint32_t n, std::uint32_t* got) override {
    ++reads;
    // Past the end of the script each read gives S_FALSE with no bytes, so a script need not spell
    // out its own ending and a reader that keeps asking still comes to a stop.
    if (i_ >= steps_.size()) {
      *got = 0;
      return S_FALSE;
    }
    const Step& s = steps_[i_++];
    // A step longer than n is cut and its remainder is not kept for the next read. The sizes
    // expected below therefore hold only while the reader asks for at least 65536 bytes at a time,
    // the largest step used.
    std::size_t len = std::min<std::size_t>(s.bytes.size(), n);
    std::memcpy(buf, s.bytes.data(), len);
    *got = static_cast<std::uint32_t>(len);
    return s.hr;
  }
  int reads = 0;

 private:
  std::vector<Step> steps_;
  std::size_t i_ = 0;
};

// A data object answering from a table of (format, lindex, tymed) and logging every request.
class FakeData final : public DataObject {
 public:
  std::int32_t get_data(std::uint32_t cf, std::int32_t lindex, std::uint32_t tymed, Medium* out) override {
    // Logged before the lookup, so refused requests are counted too. Tests read `asked` to see
    // which records were requested, in what order and by which medium.
    asked.emplace_back(cf, lindex, tymed);
    // The whole triple must match: a block stored for a record does not answer a stream request
    // for the same record. This is how a test drives the reader from one medium to the other.
    auto it = media.find({cf, lindex, tymed});
    if (it == media.end()) return DV_E_FORMATETC;
    *out = it->second;
    return S_OK;
  }
  void block(std::uint32_t cf, std::int32_t lindex, const std::string& bytes) {
    Medium m;
    m.tymed = TYMED_HGLOBAL;
    m.bytes.assign(bytes.begin(), bytes.end());
    media[{cf, lindex, TYMED_HGLOBAL}] = m;
  }
  // Streams are stored under the contents format alone, so lindex is the position of the record in
  // the descriptor block. Two objects must not share one ScriptStream, because it remembers how
  // far it has played.
  void stream(std::int32_t lindex, std::shared_ptr<Stream> s) {
    Medium m;
    m.tymed = TYMED_ISTREAM;
    m.stream = std::move(s);
    media[{*fmts().fc, lindex, TYMED_ISTREAM}] = m;
  }
  std::map<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>, Medium> media;
  std::vector<std::tuple<std::uint32_t, std::int32_t, std::uint32_t>> asked;
};

struct Rec {
  std::string name;  // UTF-8
  std::uint32_t attrs = 0;
};

// A FILEGROUPDESCRIPTORW block: cItems, then 592-byte records; cut to `keep` bytes when set.
std::string group(const std::vector<Rec>& recs, std::uint32_t count_field, std::size_t keep = std::string::npos) {
  std::string b(4 + recs.size() * FD_ITEM, '\0');
  // Numbers are written byte by byte, lowest first, so the block has the Windows layout whatever
  // the host's byte order: 65 becomes 41 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(count_field >> (8 * i));
  for (std::size_t r = 0; r < recs.size(); ++r) {
    std::size_t off = 4 + r * FD_ITEM;
    for (int i = 0; i < 4; ++i) b[off + FD_ATTRS + i] = static_cast<char>(recs[r].attrs >> (8 * i));
    std::u16string u = meridoka::base::to_u16(recs[r].name);
    // Names are UTF-16 units, low byte first, in a field of 260. The bytes after a shorter name
    // are already zero and end it; a name of 260 units or more fills the field and has no
    // terminator.
    for (std::size_t k = 0; k < u.size() && k < 260; ++k) {
      b[off + FD_NAME + 2 * k] = static_cast<char>(u[k] & 0xFF);
      b[off + FD_NAME + 2 * k + 1] = static_cast<char>(u[k] >> 8);
    }
  }
  return keep == std::string::npos ? b : b.substr(0, keep);
}

class DropReaders : public ::testing::Test {
 protected:
  TempDir tmp;
  std::vector<std::string> lines;
  // The logger is shared by the whole process and this one holds `this`. TearDown has to remove
  // it, or a later log line would write into a destroyed fixture.
  void SetUp() override {
    set_logger([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override { set_logger(nullptr); }
  // Only the path is formed here, nothing is created. It lies two levels below `tmp`, so a name
  // that climbed with two ".." would land in `tmp` itself, where a test can look for it.
  fs::path stage() const { return tmp / "data" / "dropped"; }
  int count_lines(const std::string& prefix) const {
    int n = 0;
    // `rfind(prefix, 0)` can match only at position 0, which makes it a test for "starts with".
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

}  // namespace

TEST_F(DropReaders, HresultsAreUnsignedLowerHexWithoutLeadingZeros) {
  EXPECT_EQ(hresult_hex(0), "0x0");
  // The constant is negative as a signed 32-bit value, so it must be turned unsigned before
  // printing to give 0x80040064 and no minus sign.
  EXPECT_EQ(hresult_hex(DV_E_FORMATETC), "0x80040064");
  EXPECT_EQ(hresult_hex(0x1aa4), "0x1aa4");
}

TEST_F(DropReaders, FileListsKeepEveryNameAsItIs) {
  // The list holds a repeated entry, a name longer than 260 characters and one needing a surrogate
  // pair in UTF-16. Order and duplicates must survive, since the result is compared as a whole.
  const std::vector<std::string> names = {"/home/u/中文 空格.txt", "/tmp/a[1]$x \"q\" 'r'.pdf", "/tmp/dir",
                                          "/tmp/dir", "/" + std::string(300, 'x'), "/tmp/😀.png"};
  FileListData data(names);
  EXPECT_EQ(paths_from_dataobj(&data), names);
  // The temporary object lives until the end of the full expression, so the pointer is good for
  // this one call. An empty list must give no names, not one empty name.
  EXPECT_EQ(paths_from_dataobj(&*std::make_unique<FileListData>(std::vector<std::string>{})), std::vector<std::string>{});
  // A narrow block, and one cut in the middle of a name.
  std::vector<std::uint8_t> narrow = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The length 7 is given because the text holds NUL bytes, at which a plain literal would stop.
  // The header's first field, 20, says where the names begin, and its last four bytes are zero,
  // which marks them as single-byte text.
  for (char c : std::string("/a\0/b\0\0", 7)) narrow.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(names_from_hdrop(narrow), (std::vector<std::string>{"/a", "/b"}));
  auto cut = make_hdrop({"/one", "/two"});
  // Five bytes from the end are the two closing NUL units, four bytes, and the high byte of the
  // "o". The half unit is dropped and the unterminated rest is still returned, hence "/tw".
  cut.resize(cut.size() - 5);
  EXPECT_EQ(names_from_hdrop(cut), (std::vector<std::string>{"/one", "/tw"}));
  // Three bytes cannot hold the header, so its fields must not be read at all.
  EXPECT_TRUE(names_from_hdrop({1, 2, 3}).empty());
}

TEST_F(DropReaders, RefusedFormatsAreLoggedAndGiveNothing) {
  FakeData none;
  EXPECT_TRUE(paths_from_dataobj(&none).empty());
  ASSERT_EQ(lines.size(), 1u);
  // FakeData leaves the medium untouched when it refuses, so tymed=0 here is the value the reader
  // started with. This message has a form of its own; the direct `get_data` calls below also name
  // the format and the index.
  EXPECT_EQ(lines[0], "ole GetData failed hr=0x80040064 tymed=0");
  lines.clear();
  EXPECT_FALSE(get_data(&none, 15, -1, TYMED_HGLOBAL));
  EXPECT_FALSE(get_data(&none, *fmts().fc, 2, TYMED_ISTREAM));
  EXPECT_EQ(lines, (std::vector<std::string>{"ole GetData cf=15 lindex=-1 tymed=1 failed hr=0x80040064",
                                             "ole GetData cf=" + std::to_string(*fmts().fc) +
                                                 " lindex=2 tymed=4 failed hr=0x80040064"}));
  lines.clear();
  // A null object is not a refused request: all three readers give an empty list and log nothing.
  EXPECT_TRUE(paths_from_dataobj(nullptr).empty());
  EXPECT_TRUE(single_name_from_dataobj(nullptr).empty());
  EXPECT_TRUE(virtual_files_from_dataobj(nullptr, stage()).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(DropReaders, FormatIdsAreRegisteredOnceAndStable) {
  FormatIds a = fmts(), b = fmts();
  // The ids are optional values and are dereferenced right after, so this has to be an ASSERT that
  // ends the test when one is absent.
  ASSERT_TRUE(a.fd && a.fc && a.fnw);
  EXPECT_EQ(*a.fd, *b.fd);
  EXPECT_NE(*a.fd, *a.fc);
  // Asking again by name gives the id that `fmts` already holds. An empty name yields no id.
  EXPECT_EQ(reg_fmt("FileContents"), a.fc);
  EXPECT_FALSE(reg_fmt(""));
}

TEST_F(DropReaders, SingleFileNameMustNameARegularFile) {
  write_file(tmp / "one name.txt", "x");
  fs::create_directories(tmp / "folder");
  // Builds the block as UTF-16, low byte first, closed by one NUL unit of two bytes. The empty
  // text of the last case thus becomes a block of just the terminator.
  auto name_block = [](const std::string& s) {
    std::string b;
    for (char16_t u : meridoka::base::to_u16(s)) {
      b.push_back(static_cast<char>(u & 0xFF));
      b.push_back(static_cast<char>(u >> 8));
    }
    return b + std::string(2, '\0');
  };
  struct Case {
    std::string text;
    bool found;
  } cases[] = {{(tmp / "one name.txt").string(), true},
               {(tmp / "folder").string(), false},
               {(tmp / "missing").string(), false},
               {"", false}};
  // Each case gets a fresh object with only the single-name format. A folder and a missing path
  // are both turned down, so the reader must look at the file system and not only at the text.
  for (const auto& c : cases) {
    FakeData d;
    d.block(*fmts().fnw, -1, name_block(c.text));
    auto got = single_name_from_dataobj(&d);
    EXPECT_EQ(got.size(), c.found ? 1u : 0u) << c.text;
    if (c.found) {
      EXPECT_EQ(got[0], c.text);
    }
  }
}

TEST_F(DropReaders, StageNamesKeepOnlyTheLastComponent) {
  // Both slashes separate components here, although a backslash is an ordinary character in a
  // Linux file name. What follows the last separator is the name; when that is empty, "." or "..",
  // there is no usable name and the result is nullopt.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"report.pdf", "report.pdf"},          {"mail\\report.pdf", "report.pdf"},
               {"C:\\a\\b\\report.pdf", "report.pdf"}, {"..\\..\\report.pdf", "report.pdf"},
               {"../../report.pdf", "report.pdf"},     {"dir\\", std::nullopt},
               {"..", std::nullopt},                   {".", std::nullopt},
               {"", std::nullopt},                     {"中文 [x] $y.txt", "中文 [x] $y.txt"}};
  for (const auto& c : cases) EXPECT_EQ(stage_name(c.in), c.out) << c.in;
}

TEST_F(DropReaders, DescriptorRecordCountsAndShortBlocks) {
  struct Case {
    std::string name;
    std::string block;
    std::size_t staged;
    int contents_asked;
  };
  std::vector<Rec> many;
  for (int i = 0; i < 65; ++i) many.push_back({"f" + std::to_string(i) + ".txt"});
  std::vector<Rec> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"t" + std::to_string(i) + ".txt"});
  // The number staged is the least of the announced count, the whole records present and 64. In
  // the cut block (4 + 2 * 592 + 100 - 4) / 592 gives two whole records, so the announced ten are
  // not believed; a block under four bytes has no count at all.
  std::vector<Case> cases = {
      {"zero records", group({}, 0), 0, 0},
      {"three bytes", group({}, 0, 3), 0, 0},
      {"one record", group({{"one.txt"}}, 1), 1, 1},
      {"65 records", group(many, 65), 64, 64},
      {"count 10, two whole records", group(ten, 10, 4 + 2 * FD_ITEM + 100), 2, 2},
      {"count 1 with room for more", group(ten, 1), 1, 1},
  };
  for (const auto& c : cases) {
    TempDir t;
    FakeData d;
    d.block(*fmts().fd, -1, c.block);
    // Contents exist for all 65 positions, so a request for the 65th record would succeed and show
    // up in the counts instead of being hidden by a refusal.
    for (int i = 0; i < 65; ++i) d.block(*fmts().fc, i, "content " + std::to_string(i));
    lines.clear();
    auto got = virtual_files_from_dataobj(&d, t / "stage");
    EXPECT_EQ(got.size(), c.staged) << c.name;
    int asked = 0;
    // A record is first asked for as a stream, which this object refuses, and then as a block.
    // Counting only the block requests gives one per record.
    for (const auto& [cf, li, ty] : d.asked) asked += (cf == *fmts().fc && ty == TYMED_HGLOBAL);
    EXPECT_EQ(asked, c.contents_asked) << c.name;
    EXPECT_EQ(fs::exists(t / "stage"), c.staged > 0) << c.name << ": no folder without a staged file";
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(read_file(got[i]), "content " + std::to_string(i)) << c.name;
  }
}

TEST_F(DropReaders, SkippedRecordsKeepTheirPositionsAndNamesNeverClimbOut) {
  FakeData d;
  // Positions 0, 1, 4 and 5 are skipped: an empty name, a folder, and two names without a last
  // component. Positions 2, 3, 6 and 7 remain, and three of those reduce to the same report.pdf.
  d.block(*fmts().fd, -1,
          group({{""},
                 {"folder", FILE_ATTRIBUTE_DIRECTORY},
                 {"..\\..\\report.pdf"},
                 {"mail\\report.pdf"},
                 {"dir\\"},
                 {".."},
                 {"C:\\x\\report.pdf"},
                 {"空 格.txt"}},
                8));
  for (int i = 0; i < 8; ++i) d.block(*fmts().fc, i, "body" + std::to_string(i));
  auto got = virtual_files_from_dataobj(&d, stage());
  ASSERT_EQ(got.size(), 4u);
  // Equal names get a number before the extension, in record order. The bodies checked below show
  // that each file still received the contents of its own record: body2, body3, body6.
  EXPECT_EQ(fs::path(got[0]), stage() / "report.pdf");
  EXPECT_EQ(fs::path(got[1]), stage() / "report (2).pdf");
  EXPECT_EQ(fs::path(got[2]), stage() / "report (3).pdf");
  EXPECT_EQ(fs::path(got[3]), stage() / "空 格.txt");
  EXPECT_EQ(read_file(got[0]), "body2");
  EXPECT_EQ(read_file(got[1]), "body3");
  EXPECT_EQ(read_file(got[2]), "body6");
  EXPECT_EQ(read_file(got[3]), "body7");
  // A name that climbed out of the stage folder would leave an entry beside "data".
  for (const auto& p : fs::directory_iterator(tmp.path())) EXPECT_EQ(p.path().filename(), "data");
  // Each contents request used the record's own position.
  std::vector<std::int32_t> asked;
  // Had the reader numbered its requests by files staged so far, this list would be 0, 1, 2, 3 and
  // the files would hold the wrong bodies.
  for (const auto& [cf, li, ty] : d.asked) {
    if (cf == *fmts().fc && ty == TYMED_ISTREAM) asked.push_back(li);
  }
  EXPECT_EQ(asked, (std::vector<std::int32_t>{2, 3, 6, 7}));
  // Block only: one failed stream request logged per entry.
  EXPECT_EQ(count_lines("ole GetData cf=" + std::to_string(*fmts().fc)), 4);
}

TEST_F(DropReaders, StreamsEndingWellAreStagedWhole) {
  const std::string a64(65536, 'a');
  struct Case {
    std::string name;
    std::vector<ScriptStream::Step> steps;
    // The three cases cover the ways a stream may end: S_FALSE with bytes, which still count, S_OK
    // with zero bytes, and S_FALSE at once. The last must give a staged file of size 0, not a
    // failure.
    std::size_t size;
  } cases[] = {
      {"last bytes with S_FALSE", {{S_OK, a64}, {S_FALSE, std::string(1000, 'z')}}, 65536 + 1000},
      {"three chunks then an empty S_OK", {{S_OK, a64}, {S_OK, a64}, {S_OK, a64}, {S_OK, ""}}, 196608},
      {"empty file", {{S_FALSE, ""}}, 0},
  };
  for (const auto& c : cases) {
    TempDir t;
    FakeData d;
    d.block(*fmts().fd, -1, group({{"v.bin"}}, 1));
    d.stream(0, std::make_shared<ScriptStream>(c.steps));
    auto got = virtual_files_from_dataobj(&d, t / "s");
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(fs::file_size(got[0]), c.size) << c.name;
  }
}

TEST_F(DropReaders, StreamsThatFailOrRunOverAreNotSent) {
  const std::string a64(65536, 'a');
  {
    FakeData d;
    d.block(*fmts().fd, -1, group({{"cut.bin"}, {"fine.txt"}}, 2));
    // One good chunk comes before the error, so a partial file already exists when the read fails.
    // The second record is served as a block and must still be staged: a failure costs only its
    // own entry.
    d.stream(0, std::make_shared<ScriptStream>(std::vector<ScriptStream::Step>{{S_OK, a64}, {E_FAIL, ""}}));
    d.block(*fmts().fc, 1, "fine");
    auto got = virtual_files_from_dataobj(&d, stage());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(fs::path(got[0]).filename(), "fine.txt");
    EXPECT_FALSE(fs::exists(stage() / "cut.bin")) << "the partial copy is removed";
    EXPECT_EQ(count_lines("ole virtual file err: cut.bin"), 1);
  }
  // The cap, tried on a small limit.
  ScriptStream s({{S_OK, a64}, {S_OK, a64}, {S_OK, a64}});
  TempDir t;
  int fd = ::open((t / "capped").c_str(), O_WRONLY | O_CREAT, 0600);
  // The limit is 131072 bytes and the script offers 196608. The copy stops with exactly the limit
  // written and reports itself not whole. The descriptor belongs to the test, which closes it
  // after the call.
  CopyResult r = read_istream(s, fd, 2 * 65536);
  ::close(fd);
  EXPECT_FALSE(r.whole);
  EXPECT_EQ(r.bytes, 2u * 65536);
  // Here the limit is reached by the second chunk, and only one more read can tell whether
  // anything follows. It gives S_FALSE with no bytes, so the copy counts as whole.
  ScriptStream exact({{S_OK, a64}, {S_OK, a64}, {S_FALSE, ""}});
  fd = ::open((t / "exact").c_str(), O_WRONLY | O_CREAT, 0600);
  r = read_istream(exact, fd, 2 * 65536);
  ::close(fd);
  EXPECT_TRUE(r.whole) << "a stream of exactly the cap is whole";
}

TEST_F(DropReaders, TheStageFolderIsPrivateAndStagedFilesNeverReplaceOrFollow) {
  FakeData d;
  // The first two records share a name, and the third meets a symbolic link placed in the stage
  // folder beforehand. The folder also starts with mode 0755, to show that an existing one is
  // tightened.
  d.block(*fmts().fd, -1, group({{"image.png"}, {"image.png"}, {"link.txt"}}, 3));
  d.block(*fmts().fc, 0, "first");
  d.block(*fmts().fc, 1, "second");
  d.block(*fmts().fc, 2, "third");
  fs::create_directories(stage());
  ::chmod(stage().c_str(), 0755);
  write_file(tmp / "victim", "keep me");
  fs::create_symlink(tmp / "victim", stage() / "link.txt");
  auto got = virtual_files_from_dataobj(&d, stage());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(read_file(got[0]), "first");
  EXPECT_EQ(read_file(got[1]), "second");
  EXPECT_NE(got[0], got[1]);
  // A link counts as a taken name, even though it leads elsewhere. Opening it for writing would
  // have overwritten the victim file.
  EXPECT_EQ(fs::path(got[2]).filename(), "link (2).txt");
  EXPECT_EQ(read_file(tmp / "victim"), "keep me");
  struct stat st {};
  ASSERT_EQ(::stat(stage().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(got[0].c_str(), &st), 0);
  // No permission bit for group or others may be set; the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // A stage folder that is a link, or that a file stands in the way of, takes nothing.
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", tmp / "linked");
  write_file(tmp / "blocker", "x");
  // The first path is a link to a real folder; the second cannot be created because its parent is
  // a regular file. Each of the three records is reported as failed, so three error lines are
  // expected per path.
  for (const fs::path& bad : {tmp / "linked", tmp / "blocker" / "sub"}) {
    lines.clear();
    EXPECT_TRUE(virtual_files_from_dataobj(&d, bad).empty()) << bad;
    EXPECT_EQ(count_lines("ole virtual file err: "), 3) << bad;
  }
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST_F(DropReaders, WithoutAStageFolderTheUsersTemporaryFolderServes) {
  meridoka::testing::ScopedEnv env;
  // Set before the drop, because the folder used for an empty stage path is derived from TMPDIR.
  env.set("TMPDIR", tmp.path().string());
  FakeData d;
  d.block(*fmts().fd, -1, group({{"t.txt"}}, 1));
  d.block(*fmts().fc, 0, "t");
  auto got = virtual_files_from_dataobj(&d, "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fs::path(got[0]).parent_path(), fallback_stage_dir());
  EXPECT_EQ(fallback_stage_dir().parent_path(), tmp.path());
}

TEST(DropUriList, PercentDecodingGivesBytesThenUtf8) {
  struct Case {
    std::string in;
    // Only local file addresses become paths: the scheme is matched in any case, and the host may
    // be empty or localhost. Other addresses pass through undecoded. Decoding happens once and
    // leaves broken escapes alone, so "100%25%zz%4" gives "100%%zz%4". Bytes that are not UTF-8
    // become U+FFFD, an entry with a NUL is dropped, and comments and blank lines are skipped.
    std::vector<std::string> out;
  } cases[] = {
      {"file:///home/u/%E4%B8%AD%E6%96%87%20%E7%A9%BA%E6%A0%BC.txt\r\n", {"/home/u/中文 空格.txt"}},
      {"file:///home/u/中文 空格.txt\r\nfile:///tmp/dir\r\n", {"/home/u/中文 空格.txt", "/tmp/dir"}},
      {"file://localhost/a%5Bb%5D%24c%22.txt\n# comment\n\nfile:/x/y", {"/a[b]$c\".txt", "/x/y"}},
      {"file:///100%25%zz%4", {"/100%%zz%4"}},
      {"file:///bad%FF.txt", {"/bad\xEF\xBF\xBD.txt"}},
      {"file:///nul%00name", {}},
      {"https://example.com/a%20b\r\n", {"https://example.com/a%20b"}},
      {"file://otherhost/share/x", {"file://otherhost/share/x"}},
      {"FILE:///Caps", {"/Caps"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_uri_list(c.in), c.out) << c.in;
}

namespace {

class FakeSystem final : public System {
 public:
  // The log lives outside the fake because `set_system` takes ownership of the fake. The test can
  // then read the calls and change the next results at any time.
  struct Log {
    std::vector<std::string> calls;
    std::int32_t next_hr = S_OK;
    bool init_ok = true;
  };
  explicit FakeSystem(Log* log) : log_(log) {}
  bool init() override {
    log_->calls.push_back("init");
    return log_->init_ok;
  }
  std::int32_t register_window(std::uintptr_t win, Tcl_Interp*, const std::string&, Target* t) override {
    log_->calls.push_back("register " + std::to_string(win));
    // Stored whatever the result, and static, so a test can reach the target without a pointer to
    // the fake. It does not own the target, so use it only while that registration stands.
    last = t;
    return log_->next_hr;
  }
  void revoke(std::uintptr_t win) override { log_->calls.push_back("revoke " + std::to_string(win)); }
  static inline Target* last = nullptr;

 private:
  Log* log_;
};

class DropRegistration : public ::testing::Test {
 protected:
  FakeSystem::Log sys;
  std::vector<std::vector<std::string>> dropped;
  std::vector<std::string> lines;
  void SetUp() override {
    reset_for_tests();
    set_system(std::make_unique<FakeSystem>(&sys));
    set_logger([this](const std::string& l) { lines.push_back(l); });
  }
  // The state is reset while the fake is still installed. `sys` is a member and outlives these
  // calls, so a late entry in the log is harmless.
  void TearDown() override {
    reset_for_tests();
    set_system(nullptr);
    set_logger(nullptr);
  }
  bool reg(std::uintptr_t w) {
    return register_target(w, Widget{}, [this](const std::vector<std::string>& f) { dropped.push_back(f); }, "");
  }
};

}  // namespace

TEST_F(DropRegistration, OneWindowIsRegisteredOnceAndMovesByRevoking) {
  // Window 0 is refused before the system is even initialised, hence the empty call list.
  EXPECT_FALSE(reg(0));
  EXPECT_TRUE(sys.calls.empty());
  EXPECT_TRUE(reg(7));
  EXPECT_TRUE(reg(7));
  EXPECT_TRUE(is_registered(7));
  EXPECT_TRUE(reg(9));
  EXPECT_FALSE(is_registered(7));
  EXPECT_TRUE(is_registered(9));
  // Unregistering a window that is not the current one still reaches the system as "revoke 5", but
  // leaves the registration of 9 in place. Without an argument the current window is meant.
  unregister(5);
  EXPECT_TRUE(is_registered(9));
  unregister();
  EXPECT_FALSE(is_registered(9));
  EXPECT_FALSE(is_registered(0));
  // The second `reg(7)` adds no call, and init runs once for both windows. The old window is
  // revoked before the new one is registered.
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"init", "register 7", "revoke 7", "register 9", "revoke 5", "revoke 9"}));
}

TEST_F(DropRegistration, FailedRegistrationsBackOffInsteadOfRetryingAtOnce) {
  sys.next_hr = static_cast<std::int32_t>(0x80040101u);
  EXPECT_FALSE(reg(7));
  EXPECT_EQ(lines.back(), "ole RegisterDragDrop hr=0x80040101");
  // This is 2 at this point: init and the first attempt. Later attempts add only a register call,
  // so each comparison below counts attempts.
  const auto before = sys.calls.size();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(reg(7));
  EXPECT_EQ(sys.calls.size(), before) << "no new attempt inside the pause";
  ::usleep(300 * 1000);
  EXPECT_FALSE(reg(7));
  EXPECT_EQ(sys.calls.size(), before + 1) << "one attempt after the pause";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(reg(7));
  EXPECT_EQ(sys.calls.size(), before + 1) << "the pause has grown";
  sys.next_hr = S_OK;
  // The pause belongs to the window that failed and does not hold back a different one.
  EXPECT_TRUE(reg(8)) << "another window is tried at once";
  ::usleep(600 * 1000);
  EXPECT_TRUE(reg(7));
}

TEST_F(DropRegistration, InitFailureLeavesEverythingAndIsRetried) {
  sys.init_ok = false;
  EXPECT_FALSE(reg(7));
  sys.init_ok = true;
  // Unlike a failed registration, a failed init starts no pause: the next call tries again at
  // once. No window was registered in between, as the call list shows.
  EXPECT_TRUE(reg(7));
  EXPECT_EQ(sys.calls, (std::vector<std::string>{"init", "init", "register 7"}));
}

TEST_F(DropRegistration, TheTargetHoversAndHandsOverOneListPerDrop) {
  ASSERT_TRUE(reg(7));
  Target* t = FakeSystem::last;
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(hovering());
  EXPECT_EQ(t->drag_enter(), DROPEFFECT_COPY);
  EXPECT_TRUE(hovering());
  EXPECT_EQ(t->drag_over(), DROPEFFECT_COPY);
  EXPECT_TRUE(hovering());
  t->drag_leave();
  EXPECT_FALSE(hovering());
  // Entered again so that the drop itself has a hover state to clear.
  t->drag_enter();
  FileListData files({"/a b.txt", "/中文.txt", "/c"});
  EXPECT_EQ(t->drop(&files), DROPEFFECT_COPY);
  EXPECT_FALSE(hovering());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (std::vector<std::string>{"/a b.txt", "/中文.txt", "/c"}));
  EXPECT_EQ(lines.back(), "ole Drop n=3");
  FakeData nothing;
  // A drop that yields no files is logged with n=0, but the callback is not run, so `dropped`
  // keeps its single list.
  t->drop(&nothing);
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(lines.back(), "ole Drop n=0");
}

TEST(DropTarget, AFailingCallbackIsLoggedAndTheNextDropStillWorks) {
  std::vector<std::string> lines;
  set_logger([&](const std::string& l) { lines.push_back(l); });
  int calls = 0;
  Target t([&](const std::vector<std::string>&) {
    // Only the first call throws. The second drop must still reach the callback, so the exception
    // may neither leave `drop` nor leave the target marked as busy.
    if (++calls == 1) throw std::runtime_error("queue gone");
  }, "");
  FileListData files({"/x"});
  t.drop(&files);
  t.drop(&files);
  EXPECT_EQ(calls, 2);
  int failed = 0;
  for (const auto& l : lines) failed += l.rfind("ole Drop on_files failed: queue gone", 0) == 0;
  EXPECT_EQ(failed, 1);
  // The logger refers to a local vector, so it has to be removed before that vector goes away.
  set_logger(nullptr);
}

TEST(DropTarget, ADropArrivingDuringADropIsTurnedAway) {
  // The callback needs the target it is being built into, so it goes through a pointer that is
  // filled in before the first drop.
  Target* self = nullptr;
  int calls = 0;
  Target t([&](const std::vector<std::string>&) {
    ++calls;
    FileListData inner({"/inner"});
    // Without the guard this would call the callback again, which would drop again without end.
    self->drop(&inner);  // re-entrant: turned away
  }, "");
  self = &t;
  FileListData files({"/outer"});
  t.drop(&files);
  EXPECT_EQ(calls, 1);
  // The guard must be lifted once the outer drop is done: a later drop is accepted and raises the
  // count to 2.
  t.drop(&files);
  EXPECT_EQ(calls, 2);
}
