// The phone table: display names, naming of several phones, expiry, goodbyes, the listing and
// the copy of the names in state.json.
#include "backend/phones/devices.h"

#include <gtest/gtest.h>

#include "backend/phones/targets.h"
#include "backend/store/state.h"
#include "base/json_file.h"
#include "base/unicode.h"
#include "tests/phones/phone_fixture.h"
#include "backend/runtime/runtime.h"
#include "tests/support/run_values.h"

namespace meridoka {
namespace {

namespace fs = std::filesystem;
using phones::clean_dev_name;
using phones::device_name;
using phones::note_device;
using phones::online_devices;
using testing::PhoneTest;
using testing::read_file;
using testing::write_file;

TEST(CleanDevName, ReportedNamesBecomeDisplayNamesOrNothing) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The rows cover the rules in turn. Runs of white space, Unicode spaces included, become one
  // space and the ends are trimmed. Filler words are refused as whole names without regard to
  // case, so "手机 2" passes where "手机" does not. A name needs two characters and at least one
  // letter; digits, punctuation and emoji are not letters. The cut at 24 characters comes after
  // the trimming, so "abcdefghijklmnopqrstuvw more" keeps the space at its end, and before the
  // letter check, so 24 digits followed by "abc" give nothing.
  const Case cases[] = {
      {"  Mi \t  Phone\n ", "Mi Phone"},
      {"\u3000Pixel\u00a0\u00a0 7\u2028", "Pixel 7"},
      {"android", ""},
      {"Android", ""},
      {"NULL", ""},
      {"LocalHost", ""},
      {"UNKNOWN", ""},
      {"Device", ""},
      {"none", ""},
      {"手机", ""},
      {"电脑", ""},
      {"蓝牙", ""},
      {" 手机 ", ""},
      {"手机 2", "手机 2"},
      {"a", ""},
      {"手", ""},
      {"a1", "a1"},
      {"小米", "小米"},
      {"12345", ""},
      {"____", ""},
      {"!?.,", ""},
      {"😀😀", ""},
      {"123a", "123a"},
      {"", ""},
      {"   ", ""},
      {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvw more", "abcdefghijklmnopqrstuvw "},
      {"123456789012345678901234abc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_dev_name(c.in), c.out) << "input: " << c.in;
}

TEST(CleanDevName, BrokenTextGivesValidText) {
  // The literal is split because a hex escape takes in every hex digit after it: "\xfeab" would be
  // one escape and not a byte followed by "ab". The last byte, \xc3, starts a two-byte character
  // that never ends.
  std::string out = clean_dev_name("\xff\xfe" "ab\xc3");
  EXPECT_TRUE(base::valid_utf8(out));
  EXPECT_NE(out.find("ab"), std::string::npos);
}

TEST_F(PhoneTest, NoteDeviceIgnoresIdsOfAnotherForm) {
  // An id is lower-case hex; 8 and 32 characters are accepted below, 7 and 33 are refused here.
  // Noting does not trim or lower-case, unlike device_name and drop_device, so the upper-case id
  // and the one with a leading space are ignored.
  for (const char* id : {"", "A1B2C3D4", "a1b2c3d", "a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4e", "a1b2c3g4", " a1b2c3d4"}) {
    note_device(id, "Pixel", "127.0.0.2");
  }
  EXPECT_TRUE(online_devices().empty());
  note_device("a1b2c3d4", "Pixel", "127.0.0.2");
  note_device("a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4", "Pixel", "127.0.0.2");
  EXPECT_EQ(online_devices().size(), 2u);
}

TEST_F(PhoneTest, PhonesReportingOneNameAreNumberedAndNumbersAreReused) {
  note_device(dev(1), "Pixel", "127.0.0.2");
  note_device(dev(2), "Pixel", "127.0.0.2");
  note_device(dev(3), "Pixel", "127.0.0.2");
  // The first phone gets the bare name and the numbers start at 2.
  EXPECT_EQ(device_name(dev(1)), "Pixel");
  EXPECT_EQ(device_name(dev(2)), "Pixel 2");
  EXPECT_EQ(device_name(dev(3)), "Pixel 3");
  // Each keeps its name on later requests.
  note_device(dev(3), "Pixel", "127.0.0.2");
  note_device(dev(2), "Pixel", "127.0.0.2");
  EXPECT_EQ(device_name(dev(2)), "Pixel 2");
  EXPECT_EQ(device_name(dev(3)), "Pixel 3");
  EXPECT_TRUE(phones::drop_device(dev(2), "127.0.0.2"));
  note_device(dev(4), "Pixel", "127.0.0.2");
  // The lowest free number is taken: "Pixel" and "Pixel 3" are still in use, so the number dev(2)
  // gave up goes to the new phone rather than 4.
  EXPECT_EQ(device_name(dev(4)), "Pixel 2");
  // Names are compared with case.
  note_device(dev(5), "pixel", "127.0.0.2");
  EXPECT_EQ(device_name(dev(5)), "pixel");
  // Full-width letters or a hidden character make no new name.
  note_device(dev(6), "\uFF30\uFF49\uFF58\uFF45\uFF4C", "127.0.0.2");
  // The comparison folds the full-width letters to "Pixel", whose bare form, 2 and 3 are taken, so
  // the number is 4. The shown name keeps the letters as reported.
  EXPECT_EQ(device_name(dev(6)), "\uFF30\uFF49\uFF58\uFF45\uFF4C 4");
  note_device(dev(7), "Pix\u200Bel", "127.0.0.2");
  // The zero-width space is removed from the shown name as well. The number is 5 because the
  // full-width name with its 4 counts as "Pixel 4".
  EXPECT_EQ(device_name(dev(7)), "Pixel 5");
}

TEST_F(PhoneTest, PhonesWithoutUsableNamesGetGenericNumberedNames) {
  note_device(dev(1), "android", "127.0.0.2");
  note_device(dev(2), "", "127.0.0.2");
  note_device(dev(3), "12-34", "127.0.0.2");
  // Generic names carry a number from the first phone on, while reported names start bare. A
  // filler word, an empty name and a name without letters all end up here.
  EXPECT_EQ(device_name(dev(1)), "手机 1");
  EXPECT_EQ(device_name(dev(2)), "手机 2");
  EXPECT_EQ(device_name(dev(3)), "手机 3");
  // A phone that later reports junk keeps the name it has.
  note_device(dev(4), "Galaxy", "127.0.0.2");
  note_device(dev(4), "unknown", "127.0.0.2");
  EXPECT_EQ(device_name(dev(4)), "Galaxy");
  phones::drop_device(dev(1), "127.0.0.2");
  // One character is too short for a name, so this phone is a generic one too and takes the number
  // 1 that has just become free.
  note_device(dev(5), "x", "127.0.0.2");
  EXPECT_EQ(device_name(dev(5)), "手机 1");
}

TEST_F(PhoneTest, NumberedPhoneTakesTheBareNameOnceItIsFree) {
  note_device(dev(1), "Pixel", "127.0.0.2");
  note_device(dev(2), "Pixel", "127.0.0.2");
  ASSERT_EQ(device_name(dev(2)), "Pixel 2");
  phones::drop_device(dev(1), "127.0.0.2");
  // With the file gone, finding it again after the next noting proves that this noting wrote it.
  fs::remove(store::folders().STATE_FILE);
  // The number is not dropped when the other phone leaves but at the next noting of the numbered
  // phone.
  note_device(dev(2), "Pixel", "127.0.0.2");
  EXPECT_EQ(device_name(dev(2)), "Pixel");
  // The name changed, so the names in state.json were rebuilt.
  auto doc = base::read_json_file(store::folders().STATE_FILE);
  ASSERT_TRUE(doc.ok());
  // The list is rebuilt from the phones in the table, so the phone that said goodbye is no longer
  // in it.
  EXPECT_EQ(doc.value["devices"], (Json{{dev(2), {{"name", "Pixel"}}}}));
}

TEST_F(PhoneTest, AnUnchangedNameWritesNothingAndANotingWithoutAddressKeepsIt) {
  note_device(dev(1), "Pixel", "127.0.0.2");
  ASSERT_TRUE(fs::exists(store::folders().STATE_FILE));
  // Removing the file after the first save makes a further save visible: the file would be back.
  fs::remove(store::folders().STATE_FILE);
  for (int i = 0; i < 3; ++i) {
    clock += 2;
    // The last of the three notings has no address. It must still renew the time, and must not
    // wipe the address known from before.
    note_device(dev(1), "Pixel", i == 2 ? "" : "127.0.0.2");
  }
  EXPECT_FALSE(fs::exists(store::folders().STATE_FILE));
  Json list = online_devices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["ip"], "127.0.0.2");
  // The time is that of the last noting, 6 seconds after the first, even though state.json was not
  // written for it.
  EXPECT_EQ(list[0]["ts"].get<double>(), clock);
  EXPECT_EQ(list[0]["id"], dev(1));
}

TEST_F(PhoneTest, PhonesExpireAfterTheirTimeToLive) {
  note_device(dev(1), "Pixel", "127.0.0.2");
  // The limit is inclusive: at exactly 180 seconds the phone is still listed, at 180.5 it is not.
  clock += 180;
  EXPECT_EQ(online_devices().size(), 1u);
  clock += 0.5;
  // No sweep has run yet: the lookups still find the phone.
  EXPECT_EQ(device_name(dev(1)), "Pixel");
  // The listing is what removes expired phones, which is why the same name lookup gives a name
  // before it and nothing after it.
  EXPECT_TRUE(online_devices().empty());
  EXPECT_EQ(device_name(dev(1)), "");
}

TEST_F(PhoneTest, ListingIsNewestFirstAndMarksTheReceivers) {
  note_device(dev(1), "Alpha", "127.0.0.2");
  note_device(dev(2), "Bravo", "127.0.0.2");  // same time as Alpha: map order stays
  clock += 1;
  note_device(dev(3), "Charlie", "127.0.0.2");
  // Writes each listed phone as its name with + if it is marked to receive and - if not, so order
  // and marks are compared together.
  auto order = [] {
    std::vector<std::string> out;
    for (const auto& r : online_devices()) out.push_back(r["name"].get<std::string>() + (r["selected"] ? "+" : "-"));
    return out;
  };
  // With no targets chosen, every listed phone is marked.
  EXPECT_EQ(order(), (std::vector<std::string>{"Charlie+", "Alpha+", "Bravo+"}));
  phones::set_targets({dev(1)});
  EXPECT_EQ(order(), (std::vector<std::string>{"Charlie-", "Alpha+", "Bravo-"}));
  // The one chosen phone is not in the table. A choice that matches no listed phone counts as no
  // choice, so all are marked again and not none.
  phones::set_targets({dev(9)});
  EXPECT_EQ(order(), (std::vector<std::string>{"Charlie+", "Alpha+", "Bravo+"}));
  // The copies belong to the caller.
  Json list = online_devices();
  list[0]["name"] = "changed";
  EXPECT_EQ(device_name(dev(3)), "Charlie");
}

TEST_F(PhoneTest, GoodbyesAreCheckedAgainstTheRecordedAddress) {
  note_device(dev(1), "Pixel", "127.0.0.2");
  // The goodbye comes from another address than the one on record, so it is refused and the phone
  // stays listed.
  EXPECT_FALSE(phones::drop_device(dev(1), "127.0.0.3"));
  EXPECT_EQ(online_devices().size(), 1u);
  EXPECT_FALSE(phones::drop_device("not-an-id", "127.0.0.2"));
  EXPECT_FALSE(phones::drop_device("", "127.0.0.2"));
  EXPECT_TRUE(phones::drop_device(dev(7), "127.0.0.3"));  // valid form, no record
  {
    testing::ScopedEnv fake;
    fake.set("TALVERNIX_FAKE_REMOTE", "1");
    EXPECT_FALSE(phones::drop_device(dev(1), "127.0.0.1"));
  }
  EXPECT_TRUE(phones::drop_device(dev(1), "127.0.0.1"));  // the PC may end any phone's presence
  EXPECT_TRUE(online_devices().empty());

  note_device(dev(2), "Nokia", "127.0.0.2");
  std::string upper = dev(2);
  // The cast matters because toupper is undefined for a negative char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A goodbye id is trimmed and lower-cased before its form is checked, so this one still finds
  // the record.
  EXPECT_TRUE(phones::drop_device("  " + upper + "\n", "127.0.0.2"));
  EXPECT_TRUE(online_devices().empty());
}

TEST_F(PhoneTest, GoodbyeUnticksAPhoneEvenAfterItExpired) {
  note_device(dev(1), "Alpha", "127.0.0.2");
  note_device(dev(2), "Bravo", "127.0.0.2");
  note_device(dev(3), "Charlie", "127.0.0.2");
  phones::set_targets({dev(1), dev(2)});
  // 200 seconds is past the 180 of the time to live. Noting dev(2) and dev(3) again leaves dev(1)
  // as the one that expired while still ticked.
  clock += 200;
  note_device(dev(2), "Bravo", "127.0.0.2");
  note_device(dev(3), "Charlie", "127.0.0.2");
  EXPECT_TRUE(phones::drop_device(dev(1), "127.0.0.2"));
  note_device(dev(1), "Alpha", "127.0.0.2");
  // Had the goodbye skipped the expired phone, its tick would have survived and dev(1) would be a
  // target again on its return. dev(3) was never ticked.
  EXPECT_EQ(phones::active_targets(), (std::vector<std::string>{dev(2)}));
}

TEST_F(PhoneTest, IsLocalIpKnowsOnlyThePcsOwnAddresses) {
  testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = "10.9.8.7"; });
  struct Case {
    const char* ip;
    bool local;
  };
  const Case cases[] = {{"127.0.0.1", true}, {"::1", true},          {"10.9.8.7", true},
                        {"", false},         {"127.0.0.2", false},   {"::ffff:127.0.0.1", false},
                        {"10.9.8.70", false}, {" 127.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(phones::is_local_ip(c.ip), c.local) << c.ip;
  // The value "true" has no effect; it takes "1" to switch the local addresses off, and then the
  // LAN address stops counting too.
  env.set("TALVERNIX_FAKE_REMOTE", "true");
  EXPECT_TRUE(phones::is_local_ip("127.0.0.1"));
  env.set("TALVERNIX_FAKE_REMOTE", "1");
  for (const auto& c : cases) EXPECT_FALSE(phones::is_local_ip(c.ip)) << c.ip;
}

TEST_F(PhoneTest, DeviceNameTrimsAndLowerCasesTheId) {
  note_device("abcdef12", "Pixel", "127.0.0.2");
  EXPECT_EQ(device_name("  ABCDEF12 "), "Pixel");
  EXPECT_EQ(device_name(""), "");
  EXPECT_EQ(device_name("   "), "");
  EXPECT_EQ(device_name("abcdef13"), "");
}

TEST_F(PhoneTest, SenderNameFallsBackToTheOnlyPhoneOnlyWithoutAnId) {
  EXPECT_EQ(phones::sender_dev("", ""), "");
  note_device(dev(1), "Pixel", "127.0.0.2");
  // The name in the table wins over the one sent with the request. The sent name is used, after
  // the usual cleaning, when the table does not know the id.
  EXPECT_EQ(phones::sender_dev(dev(1), "Other"), "Pixel");
  EXPECT_EQ(phones::sender_dev("", ""), "Pixel");
  // An id of blanks counts as no id, so it falls back to the one phone present.
  EXPECT_EQ(phones::sender_dev("  ", ""), "Pixel");
  EXPECT_EQ(phones::sender_dev(dev(2), "  Old   Phone "), "Old Phone");
  // An id the table does not know is another phone: it is not put down to the one it knows.
  EXPECT_EQ(phones::sender_dev(dev(2), ""), "");
  EXPECT_EQ(phones::sender_dev(dev(2), "android"), "");
  note_device(dev(3), "Nokia", "127.0.0.2");
  // With two phones present a request without an id could come from either, so no name is given.
  EXPECT_EQ(phones::sender_dev("", ""), "");
}

TEST_F(PhoneTest, SenderNameIsCutLikeAReportedName) {
  std::string longname = "abcdefghijklmnopqrstuvwx";  // 24 characters
  note_device(dev(1), longname, "127.0.0.2");
  note_device(dev(2), longname, "127.0.0.2");
  ASSERT_EQ(device_name(dev(2)), longname + " 2");
  // The table holds 24 characters plus " 2", 26 in all. The sender name is cut to 24 again, which
  // removes the number.
  EXPECT_EQ(phones::sender_dev(dev(2)), longname);
}

TEST_F(PhoneTest, NamesAreRestoredFromStateAndNeverListed) {
  write_file(store::folders().STATE_FILE, R"({"files": [], "devices": {
    "a1b2c3d400000001": {"name": "  Pixel  "},
    "a1b2c3d400000002": {"name": ""},
    "a1b2c3d400000003": {"name": "android"},
    "a1b2c3d400000004": null,
    "a1b2c3d400000005": {},
    "a1b2c3d400000006": {"name": "Nokia"},
    "a1b2c3d400000007": "junk shape",
    "a1b2c3d400000008": {"name": "After"}
  }})");
  // Entries are taken in order. Names are cleaned as on noting, so "android" gives nothing; null
  // and {} are passed over, but the string at entry 7 ends the restore, while the names read
  // before it stay.
  phones::_dev_load();
  write_file(store::folders().STATE_FILE, R"({"devices": {"a1b2c3d400000001": {"name": "Second"}}})");
  phones::_dev_load();
  EXPECT_EQ(device_name(dev(1)), "Pixel");  // a second restore overwrites nothing
  EXPECT_EQ(device_name(dev(2)), "");
  EXPECT_EQ(device_name(dev(3)), "");
  EXPECT_EQ(device_name(dev(6)), "Nokia");
  EXPECT_EQ(device_name(dev(8)), "");  // the restore ended at the malformed entry
  EXPECT_EQ(phones::sender_dev(dev(1)), "Pixel");
  // Restored phones have not been seen in this run, so they are not listed, and the listing
  // removes them: the lookup after it finds no name for dev(1).
  EXPECT_TRUE(online_devices().empty());
  EXPECT_EQ(device_name(dev(1)), "");
}

TEST_F(PhoneTest, RestoreToleratesMissingOrOddState) {
  // The last text has the right shape but a number for a name. None of these may throw or leave a
  // name behind.
  for (const char* text : {"", "not json", "[]", R"({"devices": []})", R"({"devices": {"a1b2c3d400000001": {"name": 5}}})"}) {
    write_file(store::folders().STATE_FILE, text);
    phones::_dev_load();
    EXPECT_EQ(device_name(dev(1)), "") << text;
  }
}

TEST_F(PhoneTest, NameSaveKeepsTheRestOfTheState) {
  write_file(store::folders().STATE_FILE, R"({"files": [{"id": "abc", "name": "x.txt"}], "devices": {"gone0001": {"name": "Old"}}})");
  note_device(dev(1), "Pixel", "127.0.0.2");
  note_device(dev(2), "", "127.0.0.2");
  auto doc = base::read_json_file(store::folders().STATE_FILE);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value["files"], Json::parse(R"([{"id": "abc", "name": "x.txt"}])"));
  // "devices" is replaced as a whole by the phones in the table, so gone0001 is dropped, while
  // "files" is carried over. Generic names are saved like reported ones.
  EXPECT_EQ(doc.value["devices"], (Json{{dev(1), {{"name", "Pixel"}}}, {dev(2), {{"name", "手机 1"}}}}));
}

TEST_F(PhoneTest, AFailedNameSaveLeavesTheTableAlone) {
  fs::create_directories(store::folders().STATE_FILE);  // a folder where state.json belongs
  // A file inside keeps the folder from being empty, so a rename cannot replace it and the save
  // has to fail.
  write_file(store::folders().STATE_FILE / "keep", "x");
  note_device(dev(1), "Pixel", "127.0.0.2");
  EXPECT_EQ(device_name(dev(1)), "Pixel");
  EXPECT_EQ(read_file(store::folders().STATE_FILE / "keep"), "x");
}

}  // namespace
}  // namespace meridoka
