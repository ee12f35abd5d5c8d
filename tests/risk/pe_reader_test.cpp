// The executable header reader on heads built byte by byte.
#include "backend/risk/pe_reader.h"

#include <gtest/gtest.h>

#include "tests/risk/pe_fixture.h"

namespace meridoka::risk {
namespace {

using fixture::Pe;
using fixture::pe_image;
using fixture::put16;
using fixture::put32;

// Gives a head of exactly len bytes with the "MZ" mark and lfanew at offset 60. put32 lengthens a
// string that is too short for the field, so the last resize has to cut it back: with len 63 the
// field needs bytes 60 to 63, the string grows to 64 and ends at 63 again. len must be at least 2
// for the mark.
std::string mz(std::size_t len, std::uint32_t lfanew) {
  std::string s(len, '\0');
  s[0] = 'M';
  s[1] = 'Z';
  put32(s, 60, lfanew);
  s.resize(len);
  return s;
}

// A broken image still yields a result, marked invalid and with nothing determined; input that is
// no image at all yields no value. The ASSERT only leaves this helper, so the calling test goes on
// with its next head.
void expect_broken(const std::optional<PeInfo>& r) {
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->valid);
  EXPECT_FALSE(r->signed_.has_value());
  EXPECT_EQ(r->arch, "");
}

TEST(PeInfo, NotAnImage) {
  EXPECT_FALSE(pe_info("").has_value());
  // One byte short of the 64-byte MS-DOS header, so even a correct "MZ" mark does not count.
  EXPECT_FALSE(pe_info(mz(63, 64)).has_value());
  std::string zm = mz(200, 64);
  zm[0] = 'Z';
  zm[1] = 'M';
  EXPECT_FALSE(pe_info(zm).has_value());
  std::string lower = mz(200, 64);
  lower[1] = 'z';
  EXPECT_FALSE(pe_info(lower).has_value());
}

TEST(PeInfo, BrokenHeaders) {
  // An offset of 0 or 63 would place the PE signature inside the MS-DOS header, which ends at 64.
  expect_broken(pe_info(mz(64, 0)));
  expect_broken(pe_info(mz(200, 63)));
  std::string sig = mz(87, 64);
  sig.replace(64, 4, std::string("PE\0\0", 4));
  sig.resize(87);
  expect_broken(pe_info(sig));                    // 64 + 24 > 87
  expect_broken(pe_info(mz(4096, 0xFFFFFFFFu)));  // no wrap-around
  std::string wrong = pe_image({});
  wrong[128 + 3] = 1;                             // "PE\0\1"
  expect_broken(pe_info(wrong));
  // 4073 + 24 is 4097, one byte past the head, although the four signature bytes themselves are
  // present.
  expect_broken(pe_info(pe_image({.lfanew = 4073, .total = 4096})));
}

// 88 is 64 + 24: the signature and the COFF header fit exactly and the optional header has no
// byte. The machine field at 64 + 4 still gives the architecture, while the signature state stays
// open instead of becoming "unsigned".
TEST(PeInfo, HeaderCutShortLeavesSignatureUndetermined) {
  std::string s = mz(88, 64);
  s.replace(64, 4, std::string("PE\0\0", 4));
  put16(s, 68, 0x14C);
  s.resize(88);
  const auto r = pe_info(s);
  ASSERT_TRUE(r && r->valid);
  EXPECT_FALSE(r->signed_.has_value());
  EXPECT_EQ(r->arch, "x86");
}

// The machine field alone names the architecture, and one that is not recognised leaves the name
// empty without making the image invalid. The signature answer follows the size in directory entry
// 4, whose place depends on the optional header kind.
TEST(PeInfo, ArchitecturesAndSignatureData) {
  struct Case {
    std::uint16_t machine;
    bool plus;
    std::uint32_t cert;
    const char* arch;
    bool is_signed;
  } cases[] = {
      {0x014C, false, 0, "x86", false},   {0x014C, false, 0x1234, "x86", true},
      {0x8664, true, 0, "x64", false},    {0x8664, true, 0x1234, "x64", true},
      {0xAA64, true, 0x1234, "arm64", true}, {0x01C4, false, 0, "arm", false},
      {0x0200, true, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch);
    const auto r = pe_info(pe_image({.machine = c.machine, .pe32_plus = c.plus, .cert_size = c.cert}));
    ASSERT_TRUE(r && r->valid);
    EXPECT_EQ(r->arch, c.arch);
    ASSERT_TRUE(r->signed_.has_value());
    EXPECT_EQ(*r->signed_, c.is_signed);
  }
}

TEST(PeInfo, SignatureSizeAloneCounts) {
  // A size without an address still announces signature data.
  std::string s = pe_image({.pe32_plus = false});
  // The sum is lfanew, the signature with the COFF header, the start of the PE32 directories, then
  // entry 4 (4 * 8) and its size field (+ 4), so offset 284. The address four bytes before it
  // stays 0.
  put32(s, 128 + 24 + 96 + 36, 77);
  const auto r = pe_info(s);
  ASSERT_TRUE(r && r->signed_);
  EXPECT_TRUE(*r->signed_);
}

TEST(PeInfo, FewDirectoryEntriesMeanUnsigned) {
  // A count of 4 covers entries 0 to 3, so the security entry does not exist, whatever bytes stand
  // in its place. The answer is a definite "unsigned", not an open one.
  for (std::uint32_t n : {0u, 4u}) {
    std::string s = pe_image({.n_dir = n});
    put32(s, 128 + 24 + 112 + 36, 0x1234);  // bytes where entry 4 would be
    const auto r = pe_info(s);
    ASSERT_TRUE(r && r->signed_);
    EXPECT_FALSE(*r->signed_);
  }
}

TEST(PeInfo, OtherOptionalHeaderKind) {
  // With a magic that is neither PE32 nor PE32+ the place of the directories is unknown, so the
  // signature stays undetermined. The COFF header comes earlier and still counts.
  const auto r = pe_info(pe_image({.magic = 0x107}));
  ASSERT_TRUE(r && r->valid);
  EXPECT_FALSE(r->signed_.has_value());
  EXPECT_EQ(r->arch, "x64");
}

TEST(PeInfo, BoundsOfA4096ByteHead) {
  struct Case {
    std::uint32_t lfanew;
    // The PE32+ security entry ends at lfanew + 24 + 112 + 40, that is lfanew + 176. For 3920 this
    // is 4096 and just fits; 3921 is one byte over. At 3960 the count of 16 can still be read but
    // not the entry, and at 3961 not even the count.
    bool decided;
  } cases[] = {{3920, true}, {3921, false}, {3960, false}, {3961, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lfanew);
    // The larger total gives room to build the fields whole; the cut to 4096 then drops what lies
    // beyond the head.
    std::string s = pe_image({.lfanew = c.lfanew, .cert_size = 9, .total = 4200});
    s.resize(4096);
    const auto r = pe_info(s);
    ASSERT_TRUE(r && r->valid);
    EXPECT_EQ(r->signed_.has_value(), c.decided);
    if (c.decided) {
      EXPECT_TRUE(*r->signed_);
    }
  }
  // PE32+ NumberOfRvaAndSizes lies at lfanew + 132: readable up to lfanew 3960; a count of 4
  // then decides "unsigned" without the directory itself.
  std::string s = pe_image({.lfanew = 3960, .n_dir = 4, .total = 4200});
  s.resize(4096);
  const auto r = pe_info(s);
  ASSERT_TRUE(r && r->signed_);
  EXPECT_FALSE(*r->signed_);
}

}  // namespace
}  // namespace meridoka::risk
