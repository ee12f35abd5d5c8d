// A test with the translation layer loaded in a chosen language on a private data root.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/clock.h"
#include "i18n/t.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {

class LangTest : public ::testing::Test {
 protected:
  TempDir root;
  ScopedEnv env;

  void load_lang(const std::string& code) {
    env.set("TALVERNIX_HOME", root.path().string()).set("LC_ALL", std::nullopt)
        .set("LC_MESSAGES", std::nullopt).set("LANG", "C");
    write_file(root.path() / "data" / "lang.json", R"({"lang": ")" + code + R"(", "src": "user"})");
    ASSERT_TRUE(i18n::load().first);
  }
  void SetUp() override { load_lang("zh"); }
  void TearDown() override { base::set_clock_for_test(nullptr); }
};

}  // namespace meridoka::testing
