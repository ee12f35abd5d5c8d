// A test with the toolkit open and a fresh toplevel of its own, destroyed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/toolkit/tk.h"
#include "tests/support/display.h"

namespace meridoka::testing {

// Every widget below w, depth first, appended to out.
inline void descendants(const std::string& w, std::vector<std::string>& out) {
  for (const auto& c : toolkit::to_strings(toolkit::eval({"winfo", "children", w}))) {
    out.push_back(c);
    descendants(c, out);
  }
}

// The toplevel whose title is `title`; "" when none is open.
inline std::string toplevel_titled(const std::string& title) {
  std::vector<std::string> all;
  descendants(".", all);
  for (const auto& c : all) {
    if (toolkit::winfo("class", c) == "Toplevel" && toolkit::call({"wm", "title", c}) == title) return c;
  }
  return {};
}

// The widgets of class cls at or below w, breadth first.
inline std::vector<std::string> widgets_of_class(const std::string& w, const std::string& cls) {
  std::vector<std::string> out, todo{w};
  while (!todo.empty()) {
    std::string p = todo.front();
    todo.erase(todo.begin());
    if (toolkit::winfo("class", p) == cls) out.push_back(p);
    auto kids = toolkit::to_strings(toolkit::eval({"winfo", "children", p}));
    todo.insert(todo.end(), kids.begin(), kids.end());
  }
  return out;
}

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

  // The Button widgets at or below w, in no particular order.
  static std::vector<std::string> buttons_below(const std::string& w) {
    std::vector<std::string> found, todo{w};
    while (!todo.empty()) {
      std::string p = todo.back();
      todo.pop_back();
      if (toolkit::winfo("class", p) == "Button") found.push_back(p);
      for (auto& c : toolkit::to_strings(toolkit::eval({"winfo", "children", p}))) todo.push_back(c);
    }
    return found;
  }
  // The path of the button at or below w that shows text; "" when there is none.
  static std::string find_button(const std::string& w, const std::string& text) {
    for (const auto& b : buttons_below(w))
      if (toolkit::cget(b, "text") == text) return b;
    return {};
  }
  // The texts of the buttons at or below w, from left to right on the screen.
  static std::vector<std::string> button_texts(const std::string& w) {
    std::vector<std::pair<long long, std::string>> found;
    for (const auto& b : buttons_below(w)) found.emplace_back(toolkit::winfo_int("rootx", b), toolkit::cget(b, "text"));
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
};

}  // namespace meridoka::testing
