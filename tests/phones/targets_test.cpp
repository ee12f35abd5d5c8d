// The receiving phones in effect and the phones a new PC item is addressed to.
#include "backend/phones/targets.h"

#include <gtest/gtest.h>

#include "tests/phones/phone_fixture.h"

namespace meridoka {
namespace {

using phones::active_targets;
using phones::note_device;
using phones::send_targets;
using phones::set_targets;
using testing::PhoneTest;
using Ids = std::vector<std::string>;

// Checks which phones receive, given the ticked ids and the phones that are online. Phones are
// registered with note_device under the fixture's clock, which decides both their listing order
// and when they go offline. Ticks are stored by set_targets and read back through active_targets
// and send_targets; when no ticked phone is online, the online ones stand in.
class Targets : public PhoneTest {
 protected:
  // Phones 1..n online, the first the newest, so the listing order is 1, 2, 3.
  void online(int n) {
    for (int i = n; i >= 1; --i) {
      // Phone 1 is named PhoneB, since 'A' + 1 is 'B'; the later tests use the same names.
      note_device(dev(i), "Phone" + std::string(1, static_cast<char>('A' + i)), "127.0.0.2");
      clock += 1;
    }
  }
};

TEST_F(Targets, ReceiversFollowTheTicksAndTheOnlinePhones) {
  struct Case {
    int online;
    Ids ticked;
    Ids active;
    Ids send;
  };
  // Ticked phones that are offline drop out, and the rest keep the order of the ticks, as 3, 1
  // shows. With a single phone online, send is empty even if that phone is ticked.
  const Case cases[] = {
      {3, {}, {dev(1), dev(2), dev(3)}, {dev(1), dev(2), dev(3)}},
      {3, {dev(9), dev(2)}, {dev(2)}, {dev(2)}},
      {2, {dev(8), dev(9)}, {dev(1), dev(2)}, {dev(1), dev(2)}},
      {1, {dev(1)}, {dev(1)}, {}},
      {1, {}, {dev(1)}, {}},
      {0, {dev(1)}, {}, {}},
      {3, {dev(3), dev(1)}, {dev(3), dev(1)}, {dev(3), dev(1)}},
  };
  for (const auto& c : cases) {
    // The clock moves just a few seconds per case, so phones of the case before could still count
    // as online.
    testing::reset_phone_tables();
    online(c.online);
    set_targets(c.ticked);
    EXPECT_EQ(active_targets(), c.active) << c.online << " online";
    EXPECT_EQ(send_targets(), c.send) << c.online << " online";
  }
}

TEST_F(Targets, SetTargetsDropsEmptyEntriesAndReturnsTheReceivers) {
  online(3);
  EXPECT_EQ(set_targets({"", dev(2), ""}), Ids{dev(2)});
  EXPECT_EQ(phones::_ticked_targets(), Ids{dev(2)});
  EXPECT_EQ(set_targets({}), (Ids{dev(1), dev(2), dev(3)}));
  EXPECT_TRUE(phones::_ticked_targets().empty());
}

TEST_F(Targets, ATickedPhoneThatComesBackReceivesAgain) {
  online(3);
  set_targets({dev(3)});
  // One second past the lifetime takes the three phones offline. Phones 1 and 2 return, so the
  // tick on 3 finds nobody and both receive.
  clock += phones::DEV_TTL + 1;
  note_device(dev(1), "PhoneB", "127.0.0.2");
  note_device(dev(2), "PhoneC", "127.0.0.2");
  EXPECT_EQ(active_targets(), (Ids{dev(1), dev(2)}));
  clock += 1;
  note_device(dev(3), "PhoneD", "127.0.0.2");
  EXPECT_EQ(active_targets(), Ids{dev(3)});
  // Dropping the phone also forgets its tick: when it returns, it is simply the newest of three
  // receivers.
  EXPECT_TRUE(phones::drop_device(dev(3), "127.0.0.2"));
  note_device(dev(3), "PhoneD", "127.0.0.2");
  EXPECT_EQ(active_targets(), (Ids{dev(3), dev(1), dev(2)}));
}

}  // namespace
}  // namespace meridoka
