// The translation table of the embedded phone pages: every text those pages show, in the
// eight languages the page translation script offers. The pages are written in Simplified
// Chinese; each row's source is the exact text of a page element (inline markup included).
#pragma once

#include <array>
#include <span>

namespace meridoka::pages {

// The table's languages, in order; Simplified Chinese has no table.
inline constexpr std::array<const char*, 8> PAGE_LANGS = {"en", "ko", "zh-TW", "ja",
                                                          "es", "fr", "de",    "ru"};

struct PageText {
  const char* source;
  std::array<const char*, 8> tr;  // in the order of PAGE_LANGS
};

std::span<const PageText> page_texts();

// Texts the pairing page's own script shows while the pairing form is locked out (the wait,
// counted down from the answer's Retry-After); they travel in the same table.
std::span<const PageText> lockout_texts();

}  // namespace meridoka::pages
