// Which language's rows answer for which code.
#include "i18n/tables.h"

#include <string_view>

namespace meridoka::i18n::tables {
namespace {

struct Entry {
  std::string_view code;
  LangRows (*rows)();
  bool generated;  // its base rows form a generated table rather than a base table
};

constexpr Entry ENTRIES[] = {
    {"en", en_rows, false},
    {"ko", ko_rows, false},
    {"zh-TW", zh_tw_rows, true},
    {"ja", ja_rows, true},
    {"es", es_rows, true},
    {"fr", fr_rows, true},
    {"de", de_rows, true},
    {"ru", ru_rows, true},
};

const Entry* find(std::string_view code) {
  for (const Entry& e : ENTRIES)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

std::span<const Row> generated_table(std::string_view code) {
  const Entry* e = find(code);
  if (e == nullptr || !e->generated) return {};
  return e->rows().base;
}

std::span<const Row> more_rows(std::string_view code) {
  const Entry* e = find(code);
  return e == nullptr ? std::span<const Row>{} : e->rows().more;
}

std::span<const Row> addx_rows(std::string_view code) {
  const Entry* e = find(code);
  return e == nullptr ? std::span<const Row>{} : e->rows().addx;
}

}  // namespace meridoka::i18n::tables
