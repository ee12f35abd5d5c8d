// A fresh data root, an empty phone table and a fixed clock for each test of the phone registry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "backend/phones/devices.h"
#include "backend/phones/devnames.h"
#include "backend/phones/pairing.h"
#include "backend/store/folders.h"
#include "backend/store/state_flush.h"
#include "backend/runtime/lan.h"
#include "backend/runtime/runtime.h"
#include "base/clock.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/run_values.h"

namespace meridoka::testing {

inline void reset_phone_tables() {
  phones::reset_devices_for_test();
  phones::reset_devnames_for_test();
  phones::reset_pair_fails_for_test();
}

class PhoneTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env;
  TestClock clock{1'700'000'000.0};
  std::string saved_lan_ip;
  int saved_port = 0;

  void SetUp() override {
    env.set("TALVERNIX_HOME", home.path().string()).set("TALVERNIX_FAKE_REMOTE", std::nullopt);
    store::init_folders();
    phones::attach_store();
    base::set_clock_for_test([this] { return static_cast<double>(clock); });
    saved_lan_ip = runtime::run().LAN_IP;
    saved_port = runtime::run().PORT.load();
    reset_phone_tables();
  }
  void TearDown() override {
    // The flusher's thread reads the data folders: its rounds end before the next test sets
    // them up again.
    store::settle_state_flusher_for_test();
    base::set_clock_for_test(nullptr);
    testing::change_run([&](runtime::Runtime& r) { r.LAN_IP = saved_lan_ip; });
    testing::change_run([&](runtime::Runtime& r) { r.PORT = saved_port; });
    reset_phone_tables();
  }

  // A device id of the form phones use, distinct per number.
  static std::string dev(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "a1b2c3d4%08x", static_cast<unsigned>(n));
    return buf;
  }
  static std::string name_of_listed(const Json& list, const std::string& id) {
    for (const auto& r : list)
      if (r.value("id", "") == id) return r.value("name", "");
    return "<absent>";
  }
};

}  // namespace meridoka::testing
