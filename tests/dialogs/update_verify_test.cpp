// Which downloaded installers may run: only the exact bytes the pinned signer signed for a
// newer version, and only then with their execute bit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "desktop/dialogs/update_verify.h"
#include "desktop/dialogs/update_version.h"
#include "tests/support/run_tool.h"
#include "tests/dialogs/signing.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
namespace mt = meridoka::testing;
using namespace meridoka::dialogs;

namespace {

// Builds the offer a publisher would send for these bytes: size and checksum as text, and a
// signature over signed_message of version, size and checksum. The version is signed but not kept
// in the offer, so a test can present the same offer under another version and expect a refusal.
SignedOffer offer_for(EVP_PKEY* key, const std::string& version, const std::string& bytes) {
  SignedOffer o;
  o.size = std::to_string(bytes.size());
  o.sha256 = mt::sha256_hex(bytes);
  o.sig = mt::sign_b64(key, signed_message(version, o.size, o.sha256));
  return o;
}

bool executable(const fs::path& p) {
  // stat follows symbolic links and only the owner's execute bit counts; a path that cannot be
  // read gives false.
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && (st.st_mode & 0100);
}

}  // namespace

TEST(VerifyInstaller, OnlyTheSignedBytesOfANewerVersionPass) {
  auto signer = mt::build_test_signer();
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  auto other = mt::fresh_signer();
  // 17 bytes of script plus 5000 of filler make 5017, so offset 100 and the 100-byte cut below
  // both fall inside the filler.
  const std::string bytes = "#!/bin/sh\nexit 0\n" + std::string(5000, 'x');
  const SignedOffer good = offer_for(signer.get(), "2.9.0", bytes);

  struct Case {
    const char* what;
    std::string file;          // what was downloaded
    std::string version;       // the version offered
    SignedOffer offer;
    std::string running = "2.8.4";
    // Expected twice over: an empty reason from the verifier, and the execute bit on the file.
    bool ok;
  };
  SignedOffer wrong_key = offer_for(other.get(), "2.9.0", bytes);
  // Properly signed with the right key, so the only ground for refusing it is that 2.8.0 is not
  // newer than the running 2.8.4.
  SignedOffer old = offer_for(signer.get(), "2.8.0", bytes);
  SignedOffer bad_size = good;
  bad_size.size = "4";
  SignedOffer upper_sha = good;
  // The signature was made over the checksum as first written, so this row passes only if letter
  // case makes no difference to the verifier.
  for (auto& c : upper_sha.sha256) c = static_cast<char>(std::toupper(c));
  SignedOffer no_sig = good;
  no_sig.sig = "";
  SignedOffer junk_sig = good;
  // '!' is outside the base64 alphabet; the length stays the same, so only decoding can tell.
  junk_sig.sig = "!!!!" + good.sig.substr(4);
  std::string flipped = bytes;
  // Turns one 'x' into 'y'. The size still matches the offer, which leaves the checksum to catch
  // it.
  flipped[100] ^= 1;
  Case cases[] = {
      {"good", bytes, "2.9.0", good, "2.8.4", true},
      {"upper-case checksum", bytes, "2.9.0", upper_sha, "2.8.4", true},
      {"one flipped byte", flipped, "2.9.0", good, "2.8.4", false},
      {"short file", bytes.substr(0, 100), "2.9.0", good, "2.8.4", false},
      {"signed by someone else", bytes, "2.9.0", wrong_key, "2.8.4", false},
      {"signature of another version", bytes, "2.9.1", good, "2.8.4", false},
      {"old version replayed", bytes, "2.8.0", old, "2.8.4", false},
      {"the running version again", bytes, "2.9.0", good, "2.9.0", false},
      {"size field lies", bytes, "2.9.0", bad_size, "2.8.4", false},
      {"no signature", bytes, "2.9.0", no_sig, "2.8.4", false},
      {"signature not base64", bytes, "2.9.0", junk_sig, "2.8.4", false},
      {"empty offer", bytes, "2.9.0", SignedOffer{}, "2.8.4", false},
  };
  for (const auto& c : cases) {
    mt::TempDir dir;
    const fs::path p = dir / "MERIDOKASetup.exe";
    mt::write_file(p, c.file);
    // The file starts without its execute bit, so a bit found afterwards can only have been set by
    // the call.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    const std::string why = verify_and_arm_installer(p, c.version, c.offer, c.running);
    EXPECT_EQ(why.empty(), c.ok) << c.what << ": " << why;
    EXPECT_EQ(executable(p), c.ok) << c.what;
  }
}

TEST(VerifyInstaller, RefusesWhatIsNotAPlainFile) {
  auto signer = mt::build_test_signer();
  if (!signer) GTEST_SKIP() << "this build pins a real signer";
  mt::TempDir dir;
  const std::string bytes = "installer";
  const SignedOffer good = offer_for(signer.get(), "2.9.0", bytes);
  mt::write_file(dir / "real", bytes);
  fs::create_symlink(dir / "real", dir / "link");
  // The link leads to exactly the signed bytes, so its content gives no reason for refusal; being
  // a link must be enough. The next check makes sure the target was not armed through it.
  EXPECT_FALSE(verify_and_arm_installer(dir / "link", "2.9.0", good, "2.8.4").empty());
  EXPECT_FALSE(executable(dir / "real"));
  EXPECT_FALSE(verify_and_arm_installer(dir / "missing", "2.9.0", good, "2.8.4").empty());
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(verify_and_arm_installer(dir / "folder", "2.9.0", good, "2.8.4").empty());
  // A key that is not 32 bytes of hex verifies nothing.
  EXPECT_FALSE(verify_and_arm_installer(dir / "real", "2.9.0", good, "2.8.4", "abcd").empty());
  EXPECT_EQ(pinned_signer_key().size(), 64u);
}

TEST(VerifyInstaller, AManifestFromTheReleaseSigningScriptVerifies) {
  const std::string key = MERIDOKA_UPDATE_TEST_KEY;
  if (key.empty()) GTEST_SKIP() << "this build pins a real signer";
  mt::TempDir dir;
  const fs::path p = dir / "MERIDOKASetup-3.0.1.exe";
  mt::write_file(p, "#!/bin/sh\nexit 0\n");
  auto r = mt::run_tool({std::string(MERIDOKA_SOURCE_DIR) + "/scripts/sign-installer.sh", key, p.string(),
                         "3.0.1", "https://example.invalid/MERIDOKASetup.exe", std::string(update_platform())},
                        "", false);
  ASSERT_EQ(r.status, 0) << r.out;
  // The script's output is read twice: here for version and link, then by read_signed_offer for
  // the signed fields.
  auto parsed = _parse_version_page(r.out);
  EXPECT_EQ(parsed.version, std::optional<std::string>("3.0.1"));
  EXPECT_EQ(parsed.link, "https://example.invalid/MERIDOKASetup.exe");
  const SignedOffer offer = read_signed_offer(r.out);
  EXPECT_EQ(verify_and_arm_installer(p, "3.0.1", offer, "2.8.4"), "");
  // Signed for another platform, it is refused here.
  auto other = mt::run_tool({std::string(MERIDOKA_SOURCE_DIR) + "/scripts/sign-installer.sh", key, p.string(),
                             "3.0.1", "https://example.invalid/x.exe", "windows-x64"},
                            "", false);
  ASSERT_EQ(other.status, 0);
  // File, key and version equal those of the accepted run; besides the link, only the platform
  // handed to the script differs.
  EXPECT_NE(verify_and_arm_installer(p, "3.0.1", read_signed_offer(other.out), "2.8.4"), "");
}
