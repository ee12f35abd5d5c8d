// The translation lookup: the registry of tables assembled at load, the fallback chain and the
// product name's Chinese display.
#include "i18n/t.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "i18n/tables.h"

namespace meridoka::i18n {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;
using Registry = std::map<std::string, Table, std::less<>>;

// load builds one lookup table per language, publishes the whole registry through an atomic
// pointer and then has load_lang pick the language. t reads that pointer without a lock and looks
// in the chosen language, then in English, and finally returns the source text itself. Chinese
// results also pass through _zh_brand, which swaps the product name unless a marker is present.
constexpr std::string_view BRAND = "MERIDOKA";
constexpr std::string_view BRAND_MARKERS[] = {
    "%LOCALAPPDATA%", "app.log", "任务管理器", "任務管理器", "进程", "進程", ".exe",
    "\\MERIDOKA\\", "工作管理員", "處理程序",
};

// The registry in use. Tables are read-only once published; a registry replaced by a later load
// (tests reload the layer) stays alive so that a lookup in flight never reads freed memory.
std::atomic<const Registry*> g_registry{nullptr};
std::mutex g_keep_mutex;
std::vector<std::unique_ptr<Registry>> g_kept;

// A later row with the same src replaces the earlier text. The table stores only views, so the
// strings behind the rows must outlive the registry.
void merge(Table& table, std::span<const tables::Row> rows) {
  for (const tables::Row& row : rows) table.insert_or_assign(row.src, row.text);
}

std::unique_ptr<Registry> assemble(bool with_generated) {
  auto reg = std::make_unique<Registry>();
  // Both references stay valid while further languages are added, because std::map does not move
  // its elements.
  Table& en = (*reg)["en"];
  Table& ko = (*reg)["ko"];
  merge(en, tables::en_rows().base);
  merge(ko, tables::ko_rows().base);
  if (with_generated) {
    for (const Lang& lang : LANGS) {
      std::span<const tables::Row> rows = tables::generated_table(lang.code);
      if (!rows.empty()) merge((*reg)[std::string(lang.code)], rows);
    }
  }
  // Supplementary rows come after the base and generated ones, and the add-button rows last, so on
  // a shared key the later group wins.
  for (const Lang& lang : LANGS) {
    std::span<const tables::Row> rows = tables::more_rows(lang.code);
    if (!rows.empty()) merge((*reg)[std::string(lang.code)], rows);
  }
  for (const Lang& lang : LANGS) {
    std::span<const tables::Row> rows = tables::addx_rows(lang.code);
    if (!rows.empty()) merge((*reg)[std::string(lang.code)], rows);
  }
  return reg;
}

const Table* table_of(const Registry& reg, std::string_view code) {
  auto it = reg.find(code);
  return it == reg.end() ? nullptr : &it->second;
}

}  // namespace

std::pair<bool, std::string> load(bool with_generated_tables) {
  auto [ok, err] = _resolve_data_dir();
  if (!ok) return {false, err};
  std::unique_ptr<Registry> reg = assemble(with_generated_tables);
  {
    std::lock_guard<std::mutex> lock(g_keep_mutex);
    // The pointer is taken before the move below; moving the unique_ptr changes its owner, not the
    // address of the registry.
    g_registry.store(reg.get());
    g_kept.push_back(std::move(reg));
  }
  load_lang();
  return {true, ""};
}

bool loaded() { return g_registry.load() != nullptr; }

std::string _zh_brand(std::string_view s, std::string_view to) {
  if (s.empty() || s.find(BRAND) == std::string_view::npos) return std::string(s);
  for (std::string_view marker : BRAND_MARKERS)
    if (s.find(marker) != std::string_view::npos) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  // In "A MERIDOKA B" the hit is at 2, so "A " and the replacement are appended and pos becomes
  // 10; the tail " B" is added after the loop.
  for (std::size_t hit; (hit = s.find(BRAND, pos)) != std::string_view::npos; pos = hit + BRAND.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

bool full_width_punctuation() {
  if (g_registry.load() == nullptr) return true;
  const std::string code = get_lang();
  return code == "zh" || code == "zh-TW" || code == "ja";
}

std::string t(std::string_view s, std::string_view lang) {
  if (s.empty()) return std::string();
  // Loaded once, so both the language lookup and the English fallback use the same registry even
  // if a reload happens meanwhile.
  const Registry* reg = g_registry.load();
  if (reg == nullptr) return std::string(s);
  std::string code = lang.empty() ? get_lang() : std::string(lang);
  // The source text is already Simplified Chinese, so no table is consulted and only the product
  // name can change.
  if (code == "zh") return _zh_brand(s, "络匣");
  // A Traditional Chinese miss also falls through to English, and the product name is replaced
  // only on a hit.
  if (const Table* table = table_of(*reg, code); table != nullptr && !table->empty()) {
    if (auto it = table->find(s); it != table->end())
      return code == "zh-TW" ? _zh_brand(it->second, "絡匣") : std::string(it->second);
  }
  if (const Table* en = table_of(*reg, "en"); en != nullptr) {
    if (auto it = en->find(s); it != en->end()) return std::string(it->second);
  }
  return std::string(s);
}

std::string plural(long long n) { return n == 1 ? "" : "s"; }

std::size_t _table_size(std::string_view code) {
  const Registry* reg = g_registry.load();
  if (reg == nullptr) return 0;
  const Table* table = table_of(*reg, code);
  return table == nullptr ? 0 : table->size();
}

}  // namespace meridoka::i18n
