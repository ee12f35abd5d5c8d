// A data root of its own for each store test, a fixed clock and an empty phone table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/store/state_flush.h"
#include "base/clock.h"
#include "base/json.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

class StoreTest : public ::testing::Test {
 protected:
  static constexpr double T0 = 1700000000.5;
  TempDir tmp;
  ScopedEnv env;
  TestClock clock{T0};

  void SetUp() override {
    env.set("TALVERNIX_HOME", (tmp / "root").string()).set("TALVERNIX_RECALL_SECS", std::nullopt);
    store::init_folders();
    phones::attach_store();
    base::set_clock_for_test([this] { return static_cast<double>(clock); });
    phones::reset_devices_for_test();
  }
  void TearDown() override {
    // The flusher's last round ends, and no retry is left due, before the data root is removed.
    store::settle_state_flusher_for_test();
    base::set_clock_for_test(nullptr);
    phones::reset_devices_for_test();
  }

  static std::string state_text() { return read_file(store::folders().STATE_FILE); }
  static void write_state(const Json& doc) { write_file(store::folders().STATE_FILE, doc.dump()); }
  // A phone upload's record as the upload handler makes it.
  static Json upload(const std::string& id, const std::string& name, double ts, const std::string& stored = "",
                     const std::string& dev = "Pixel") {
    Json r{{"id", id}, {"kind", "file"}};
    if (!stored.empty()) r["stored"] = stored;
    r["name"] = name;
    r["size"] = 10;
    r["sender"] = "手机";
    r["dev"] = dev;
    r["ts"] = ts;
    return r;
  }
};

}  // namespace meridoka::testing
