// A test with the toolkit open and a fresh toplevel of its own, destroyed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "desktop/toolkit/tk.h"
#include "tests/support/display.h"

namespace meridoka::testing {

class WindowTest : public ::testing::Test {
 protected:
  std::string top;

  void SetUp() override {
    std::string why;
    if (!ensure_toolkit(&why)) GTEST_SKIP() << "no display: " << why;
    top = toolkit::new_path(".", "top");
    toolkit::call({"toplevel", top});
    toolkit::call({"wm", "geometry", top, "+40+40"});
  }
  void TearDown() override {
    if (!top.empty()) toolkit::destroy(top);
    if (toolkit::Tk::is_open()) toolkit::Tk::update();
  }
};

}  // namespace meridoka::testing
