// Counts, notices and progress texts of the live view.
#include "desktop/window/live_texts.h"

#include <cmath>

#include "desktop/toolkit/row_text.h"
#include "desktop/toolkit/style.h"
#include "i18n/t.h"

namespace meridoka::window {

// Translates src first and then fills each {key}, so a translation may reorder, repeat or drop
// placeholders. A key the text lacks is ignored, and a placeholder without a value is copied as it
// stands.
std::string tfill(std::string_view src,
                  std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string text = i18n::t(src);
  // One scan over the translated text: a value put in is never scanned again.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool hit = false;
    if (text[i] == '{') {
      for (const auto& [key, value] : values) {
        std::size_t n = key.size();
        // The length test comes first, so a "{" near the end is never read past. For key "n",
        // "{n}" needs three bytes: the key at i + 1, "}" at i + 2, and i then moves on by 3.
        if (i + n + 2 <= text.size() && text.compare(i + 1, n, key) == 0 && text[i + n + 1] == '}') {
          out += value;
          i += n + 2;
          hit = true;
          break;
        }
      }
    }
    // Copying byte by byte keeps multi-byte characters intact, since no byte within one equals
    // "{".
    if (!hit) out += text[i++];
  }
  return out;
}

std::string tcount(std::string_view src, long long n) {
  return tfill(src, {{"n", std::to_string(n)}, {"p", i18n::plural(n)}});
}

// Anything but a finite positive number gives 0, so callers can divide or add after a simple test
// for > 0.
double size_of(const Json& it, const char* key) {
  if (!it.is_object()) return 0;
  auto f = it.find(key);
  if (f == it.end() || !f->is_number() || f->is_boolean()) return 0;
  double v = f->get<double>();
  return std::isfinite(v) && v > 0 ? v : 0;
}

std::string progress_text(const Json& entry) {
  double size = size_of(entry, "size");
  double done = size_of(entry, "done");
  long long pct = 0;
  if (size > 0) {
    // Truncated, not rounded: 999 of 1000 bytes shows 99%. The cap is applied before the cast,
    // because a done far above size could give a value that long long cannot hold.
    double p = std::trunc(done * 100 / size);
    pct = p >= 100 ? 100 : static_cast<long long>(p);
  }
  // Also covers an unknown size and an upload below one percent: 5 of 1000 bytes truncates to 0
  // and still reads as waiting.
  if (pct <= 0) return i18n::t("待传送");
  return toolkit::bar(static_cast<double>(pct)) + " " + std::to_string(pct) + "%";
}

// Turns a blank right after a digit into a no-break space, so a line never breaks between a number
// and its unit. In "3 个文件 · 2.5 MB" the blanks after 3 and 2.5 change and those around the dot
// stay.
std::string keep_numbers_whole(std::string s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9')
      out += "\u00A0";
    else
      out += s[i];
  }
  return out;
}

std::string out_count_text(std::size_t n_texts) {
  if (n_texts == 0) return {};
  return tcount("{n} 条文字", static_cast<long long>(n_texts));
}

// Running uploads go in front of the finished files, and either part stands alone without the
// separator. With neither the text is empty.
std::string inbox_count_text(std::size_t n_files, double total, std::size_t n_uploads) {
  std::string cnt;
  if (n_files > 0)
    cnt = tfill("{n} 个文件 · {size}", {{"n", std::to_string(n_files)},
                                        {"p", i18n::plural(static_cast<long long>(n_files))},
                                        {"size", toolkit::human(total)}});
  if (n_uploads > 0) {
    std::string head = tcount("传送中 {n} 个", static_cast<long long>(n_uploads));
    cnt = cnt.empty() ? head : head + " · " + cnt;
  }
  return keep_numbers_whole(std::move(cnt));
}

// The cases run from both outcomes to one, so below the first test at least one list is empty. A
// single file is named, with its name cut; several are only counted.
std::optional<Notice> finish_notice(const std::vector<std::string>& done,
                                   const std::vector<std::string>& canceled) {
  const std::string ok(toolkit::OK), muted(toolkit::MUTED);
  if (!done.empty() && !canceled.empty()) {
    // Both outcomes in one pass: one notice tells both, so neither hides the other.
    return Notice{tfill("{n} 个文件已完成传送，{m} 个被手机端取消下载",
                         {{"n", std::to_string(done.size())},
                          {"p", i18n::plural(static_cast<long long>(done.size()))},
                          {"m", std::to_string(canceled.size())}}),
                  ok};
  }
  if (done.size() == 1)
    return Notice{tfill("「{name}」已完成传送", {{"name", toolkit::short_text(done[0], NOTICE_NAME_MAX)}}), ok};
  if (!done.empty()) return Notice{tcount("{n} 个文件已完成传送", static_cast<long long>(done.size())), ok};
  if (canceled.size() == 1)
    return Notice{tfill("「{name}」已被手机端取消下载", {{"name", toolkit::short_text(canceled[0], NOTICE_NAME_MAX)}}),
                  muted};
  if (!canceled.empty())
    return Notice{tcount("{n} 个文件被手机端取消下载", static_cast<long long>(canceled.size())), muted};
  // Nothing finished or cancelled in this pass, so there is no notice to post.
  return std::nullopt;
}

}  // namespace meridoka::window
