#include "backend/risk/inspect.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "backend/risk/file_head.h"
#include "backend/risk/pe_reader.h"
#include "backend/risk/tables.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::risk {

namespace {

bool has_deceptive_char(std::string_view name) {
  for (char32_t c : base::to_u32(name)) {
    for (char32_t d : DECEPTIVE_CHARS) {
      if (c == d) return true;
    }
  }
  return false;
}

std::string last_segment(std::string_view name) {
  const auto slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// report.pdf.exe: a harmless extension followed by a risky one. White space padding before the
// last dot ("report.pdf" + spaces + ".exe", which pushes ".exe" out of sight) is seen through, and
// so is a number tag there with the padding before it ("report.pdf" + spaces + "(2).exe", as the
// stored name of a second such file reads); otherwise the parts are compared as they stand, so
// "report.pdf. exe" does not count.
bool double_ext(std::string_view name) {
  const std::vector<std::string> parts = base::split(base::lower(last_segment(name)), ".");
  if (parts.size() < 3) return false;
  std::string inner = base::rstrip(base::drop_invisible(parts[parts.size() - 2]));
  inner.resize(inner.size() - base::number_tag_size(inner));
  return RISKY_EXTS.contains(parts[parts.size() - 1]) && BENIGN_DOC_EXTS.contains(base::rstrip(base::drop_invisible(inner)));
}

Json signed_json(const std::optional<bool>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json inspect(const std::filesystem::path& path, std::string_view name, const std::string* first_bytes,
             std::optional<std::uint64_t> known_size) {
  const std::string nm = base::strip(name.empty() ? path.filename().string() : std::string(name));
  const std::string ext = ext_of(nm);
  Json rec = Json::object();
  rec["level"] = "ok";
  rec["codes"] = Json::array();
  rec["ext"] = ext;
  rec["signed"] = nullptr;
  rec["arch"] = "";
  rec["size"] = 0;
  rec["sha256"] = "";

  std::error_code ec;
  const std::uintmax_t size = known_size ? *known_size : std::filesystem::file_size(path, ec);
  if (ec) return rec;
  rec["size"] = size;
  if (ext.empty()) return rec;

  constexpr std::size_t kHead = 4096;
  const std::string head = first_bytes && first_bytes->size() == std::min<std::uintmax_t>(kHead, size)
                               ? *first_bytes
                               : _read_head(path, kHead);
  std::string level = "ok";
  Json codes = Json::array();
  const auto danger = [&](const char* code) {
    level = "danger";
    codes.push_back(code);
  };

  if (has_deceptive_char(nm)) danger("rtl");
  if (double_ext(nm)) danger("double_ext");

  const std::optional<PeInfo> pe = pe_info(head);
  if (pe && EXEC_EXTS.contains(ext)) {
    if (!pe->valid) {
      danger("broken_pe");
    } else {
      rec["signed"] = signed_json(pe->signed_);
      rec["arch"] = pe->arch;
    }
  } else if (pe) {
    danger("hidden_exe");
    rec["signed"] = signed_json(pe->signed_);
    rec["arch"] = pe->arch;
  } else if (PE_EXTS.contains(ext) || _magic_ok(ext, head) == false) {
    danger("fake_ext");
  }

  if (level != "danger") {
    if (EXEC_EXTS.contains(ext)) {
      level = "warn";
      const Json& s = rec["signed"];
      codes.push_back(s.is_null() ? "exec_unknown" : s.get<bool>() ? "exec_signed" : "exec_unsigned");
    } else if (SCRIPT_EXTS.contains(ext)) {
      level = "warn";
      codes.push_back(ext == "lnk" || ext == "url" ? "shortcut" : "script");
    } else if (PKG_EXTS.contains(ext)) {
      level = "warn";
      codes.push_back("package");
    }
  }
  // No name earns trust here: a file called like our own release is judged like any other.

  rec["level"] = level;
  rec["codes"] = codes;
  if (level != "ok" && size > 0 && size <= HASH_LIMIT) rec["sha256"] = _sha256(path);
  return rec;
}

bool is_risky(const Json& risk) {
  if (!risk.is_object() || risk.empty()) return false;
  const auto it = risk.find("level");
  if (it == risk.end() || !it->is_string()) return false;
  const std::string& level = it->get_ref<const std::string&>();
  return level == "warn" || level == "danger";
}

bool is_own_release(std::string_view name) {
  const std::string text = base::replace_all(base::strip(name), "\\", "/");
  return OWN_RELEASE_NAMES.contains(base::lower(last_segment(text)));
}

}  // namespace meridoka::risk
