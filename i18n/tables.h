// The translation tables, compiled into the program: one source file a language, each holding
// that language's base (or generated) rows, its supplementary rows and its add-button labels.
// The key of every row is the Simplified Chinese text that the window writes at its place of use.
#pragma once

#include <span>
#include <string_view>

namespace meridoka::i18n::tables {

struct Row {
  std::string_view src;
  std::string_view text;
};

// The rows one language contributes to the registry, in the order they are merged.
struct LangRows {
  std::span<const Row> base;  // the base table (English, Korean) or the generated table
  std::span<const Row> more;  // supplementary rows
  std::span<const Row> addx;  // the labels of the two add buttons
};

LangRows en_rows();
LangRows ko_rows();
LangRows zh_tw_rows();
LangRows ja_rows();
LangRows es_rows();
LangRows fr_rows();
LangRows de_rows();
LangRows ru_rows();

// The generated table of a language code: "zh-TW", "ja", "es", "fr", "de" and "ru" have one;
// every other code gives an empty span.
std::span<const Row> generated_table(std::string_view code);
// The supplementary and add-button rows of a code; empty for a code without tables.
std::span<const Row> more_rows(std::string_view code);
std::span<const Row> addx_rows(std::string_view code);

}  // namespace meridoka::i18n::tables
