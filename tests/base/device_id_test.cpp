// Device ids in their one normal form.
#include "base/device_id.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace meridoka::base {
namespace {

TEST(DeviceId, TrimmedLowerCasedAndCutAfterLowering) {
  struct Case {
    std::string raw;
    std::string plain;  // normalise_did(raw)
    std::string cut;    // normalise_did(raw, DEVICE_ID_MAX)
  };
  const std::string a33(33, 'A'), a32(32, 'a'), a33_low(33, 'a');
  const Case cases[] = {
      {" 0A1b2C3d\t", "0a1b2c3d", "0a1b2c3d"},
      {"\u3000ÄBC\u00a0\n", "äbc", "äbc"},
      {"", "", ""},
      {" \t ", "", ""},
      {"  " + a33 + "  ", a33_low, a32},
      // "İ" lowers to two code points; the cut counts the lowered ones.
      {std::string(31, 'x') + "İ", std::string(31, 'x') + "i\u0307", std::string(31, 'x') + "i"},
      {"ab\xff", "ab\uFFFD", "ab\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalise_did(c.raw), c.plain) << c.raw;
    EXPECT_EQ(normalise_did(c.raw, DEVICE_ID_MAX), c.cut) << c.raw;
  }
}

// Every single byte and pairs of bytes around a usual id: the normal form is the one that
// stripping and lowering give, whether or not the text is taken as it stands.
TEST(DeviceId, TheUsualIdIsItsOwnNormalForm) {
  for (int c = 1; c < 0x80; ++c) {
    for (const std::string& raw : {std::string(1, char(c)), "ab" + std::string(1, char(c)) + "12",
                                   std::string(1, char(c)) + "0f9e", "0f9e" + std::string(1, char(c))}) {
      EXPECT_EQ(normalise_did(raw), lower(strip(raw))) << c;
    }
  }
  EXPECT_EQ(normalise_did("0123456789abcdef"), "0123456789abcdef");
}

}  // namespace
}  // namespace meridoka::base
