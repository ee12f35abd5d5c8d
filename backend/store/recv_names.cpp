// Names for received files and the duplicate tests of uploads.
#include "backend/store/recv_names.h"

#include <deque>
#include <mutex>
#include <system_error>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "backend/store/zip_copy.h"
#include "base/clock.h"
#include "base/device_id.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::store {

namespace fs = std::filesystem;

// Turns names sent by phones into names that can be stored under RECV, and tells whether an upload
// repeats a recent one. The text is first cleaned and cut to a byte limit, then looked up on disk,
// and a taken name gets a number before its extension. The pre-check runs the same search and
// compares its result with what was asked. The repeat test reads the newest records and matches
// them against a short in-memory list of names as sent, which has its own lock and is filled by
// note_sent_name().
const std::vector<std::pair<std::string, std::vector<std::string>>> CAT_DIRS = {
    {"图片", {"avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "tif", "tiff", "webp"}},
    {"视频", {"3gp", "avi", "flv", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "ts", "webm", "wmv"}},
    {"音频", {"aac", "aiff", "amr", "flac", "m4a", "mp3", "ogg", "opus", "wav", "wma"}},
    {"文档", {"csv", "doc", "docx", "key", "md", "numbers", "odt", "pages", "pdf", "ppt", "pptx", "rtf", "txt", "xls", "xlsx"}},
    {"压缩包", {"7z", "bz2", "gz", "rar", "tar", "xz", "zip"}},
};

namespace {

constexpr std::size_t kSegmentChars = 120;
// Room for ".part" after a numbered name.
constexpr std::size_t kNumberedBytes = NAME_MAX_BYTES - 5;
// Past this many numbered tries a random tag ends the search.
constexpr int kMaxTries = 100000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there: "%41" becomes "A", while "%4" at the end or "%zz" stays as
    // written. Decoding is a single pass, so "%2541" gives "%41" and no more.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  // Decoded bytes can form broken UTF-8 even when the input was valid, so the repair comes after
  // the loop.
  return base::fix_utf8(out);
}

// Control characters and the characters Windows refuses in names become "_".
std::string replace_refused(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would pass
    // for control characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
  }
  return out;
}

std::string trim_spaces_and_dots(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '.')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '.')) --e;
  return std::string(s.substr(b, e - b));
}

// The name within budget bytes, the stem shortened at a code point boundary, the extension kept
// when it leaves room for some of the stem.
std::string fit_name(const std::string& name, std::size_t budget) {
  if (name.size() <= budget) return name;
  auto [stem, ext] = split_ext(name);
  // With a budget of 244, a 300-byte stem and ".jpg" give 240 bytes of stem plus the extension. An
  // extension that fills the budget, or leaves too little for even one whole code point of the
  // stem, is not kept apart: the name is then cut as a whole.
  if (!ext.empty() && ext.size() < budget) {
    std::string short_stem = base::prefix_bytes(stem, budget - ext.size());
    if (!short_stem.empty()) return short_stem + ext;
  }
  return base::prefix_bytes(name, budget);
}

std::string numbered(const std::string& stem, const std::string& ext, const std::string& tag) {
  std::string suffix = "(" + tag + ")";
  // A name of 244 bytes with "(2)" takes 247 of the 250 bytes and keeps its whole stem. With a
  // five-digit number it would take 251, so the stem gives up at least a byte.
  if (stem.size() + suffix.size() + ext.size() <= kNumberedBytes) return stem + suffix + ext;
  // An extension that leaves no room beside the number is dropped, which also keeps the unsigned
  // subtraction below from wrapping round.
  std::string e = suffix.size() + ext.size() < kNumberedBytes ? ext : std::string();
  return base::prefix_bytes(stem, kNumberedBytes - suffix.size() - e.size()) + suffix + e;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  // Any error but a missing path counts as existing, so a name that could not be looked at is not
  // handed out as free.
  if (ec) return !(ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory);
  return st.type() != fs::file_type::not_found;
}

// The first free "prefix + stem(i)ext" for i = 2, 3, ...
std::string first_free(const std::string& prefix, const std::string& stem, const std::string& ext) {
  for (int i = 2; i < kMaxTries; ++i) {
    std::string cand = prefix + numbered(stem, ext, std::to_string(i));
    if (!recv_taken(cand)) return cand;
  }
  return prefix + numbered(stem, ext, base::random_hex(6));
}

}  // namespace

std::pair<std::string, std::string> split_ext(std::string_view name) {
  // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz", and so is numbered
  // "a.tar(2).gz".
  auto p = name.rfind('.');
  if (p == std::string_view::npos || p == 0 || p + 1 == name.size()) return {std::string(name), {}};
  return {std::string(name.substr(0, p)), std::string(name.substr(p))};
}

std::string safe_name(std::string_view name) {
  if (name.empty()) return "unnamed.bin";
  // Decoding comes before the search for the last slash, so encoded separators split too:
  // "a%2Fb.txt" and "a%5Cb.txt" both end as "b.txt".
  std::string s = base::replace_all(percent_decode(name), "\\", "/");
  auto slash = s.rfind('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  s = trim_spaces_and_dots(replace_refused(s));
  // Reached for names such as ".." or "dir/", of which nothing is left after the cut and the
  // trimming.
  if (s.empty()) return "unnamed.bin";
  return fit_name(s, SAFE_NAME_BYTES);
}

std::string safe_rel(std::string_view rel) {
  if (rel.empty()) return {};
  std::vector<std::string> kept;
  for (const auto& seg : base::split(base::replace_all(base::fix_utf8(rel), "\\", "/"), "/")) {
    // A ".." is dropped, not resolved: "a/../b.txt" becomes "a/b.txt".
    if (seg.empty() || seg == "." || seg == "..") continue;
    std::u32string cps = base::to_u32(seg);
    // Tested before replace_refused() turns the ":" into "_", after which a drive could no longer
    // be told: "C:/x/y.txt" becomes "x/y.txt".
    if (cps.size() >= 2 && cps[1] == U':') continue;  // a drive, or anything shaped like one
    std::string clean = trim_spaces_and_dots(replace_refused(seg));
    if (clean.empty()) continue;
    // Both limits are needed: 120 Chinese characters of three bytes each take 360 bytes, well over
    // the 244 allowed.
    kept.push_back(fit_name(base::prefix_code_points(clean, kSegmentChars), SAFE_NAME_BYTES));
  }
  return base::join(kept, "/");
}

std::string category_of(std::string_view name) {
  // Unlike split_ext(), this takes a leading dot as the start of an extension, so ".jpg" has a
  // category.
  auto p = name.rfind('.');
  if (p == std::string_view::npos) return {};
  std::string ext = base::lower(name.substr(p + 1));
  for (const auto& [folder, exts] : CAT_DIRS) {
    for (const auto& e : exts) {
      if (e == ext) return folder;
    }
  }
  return {};
}

bool reserved_recv_rel(std::string_view rel) {
  // Only the first segment is compared; without a slash that is the whole path, so "_ZIP" and
  // "_zip/a" are both reserved but "a/_zip" is not.
  std::string_view first = rel.substr(0, rel.find('/'));
  return base::ascii_lower(first) == base::ascii_lower(ZIP_DIR_NAME);
}

bool recv_taken(std::string_view rel) {
  // The path must be relative: joining an absolute one would replace RECV instead of extending it.
  fs::path p = folders().RECV / std::string(rel);
  fs::path part = p;
  // += appends to the text without a separator, giving "a.txt.part" next to "a.txt".
  part += ".part";
  return exists_no_follow(p) || exists_no_follow(part);
}

std::string _unique_recv(std::string_view name) {
  std::string n(name);
  // Only a name that cannot be a single path component goes through safe_name(). Others are kept
  // as given, so "a%20b.txt" is not decoded here.
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos || n.find('\0') != std::string::npos) {
    n = safe_name(n);
  }
  n = fit_name(n, SAFE_NAME_BYTES);
  if (!recv_taken(n)) return n;
  auto [stem, ext] = split_ext(n);
  return first_free("", stem, ext);
}

std::string unique_recv_rel(std::string_view rel) {
  std::string clean = safe_rel(rel);
  if (clean.empty()) return _unique_recv("unnamed.bin");
  if (!recv_taken(clean)) return clean;
  auto slash = clean.rfind('/');
  // The slash stays on the prefix because first_free() only concatenates: "a/b.txt" is tried next
  // as "a/b(2).txt". This local hides the folders() function for the rest of the body.
  std::string folders = slash == std::string::npos ? "" : clean.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? clean : clean.substr(slash + 1);
  auto [stem, ext] = split_ext(leaf);
  return first_free(folders, stem, ext);
}

Json dupcheck_recv(std::string_view name, std::string_view rel_path, bool want_cat) {
  // The category matters only without a relative path, which takes precedence below.
  std::string cat = want_cat ? category_of(name) : "";
  std::string wanted, stored;
  if (!rel_path.empty()) {
    wanted = rel_path;
    stored = unique_recv_rel(rel_path);
  } else if (!cat.empty()) {
    wanted = cat + "/" + std::string(name);
    stored = unique_recv_rel(wanted);
  } else {
    wanted = name;
    stored = _unique_recv(name);
  }
  // "dup" is also true when cleaning or shortening alone changed the path: "a//b.txt" is stored as
  // "a/b.txt" even if nothing has that name.
  return Json{{"dup", stored != wanted}, {"stored", stored}};
}

namespace {

// How long an item counts as just arrived, for the repeat test.
constexpr double kRepeatSecs = 15.0;
// The uploads whose names as sent are remembered at most.
constexpr std::size_t kSentKept = 32;

struct SentName {
  std::string iid, sent;
  double ts = 0;
};
std::mutex SENT_LOCK;  // guards SENT; a leaf
std::deque<SentName> SENT;  // oldest first

// The caller holds SENT_LOCK. Only the front is tested, which relies on the oldest-first order.
void forget_old_sent(double now) {
  // Entries go at 15 seconds of age, or sooner when more than 32 are held. One dated in the
  // future, after the clock was set back, goes as well, or it would outlive its time.
  while (!SENT.empty() && (SENT.size() > kSentKept || !(now - SENT.front().ts < kRepeatSecs) || SENT.front().ts > now))
    SENT.pop_front();
}

// The names remembered now, newest first: taken before the list is read, so that no lock is
// taken while the list's records are.
std::vector<SentName> sent_names() {
  std::lock_guard<std::mutex> lk(SENT_LOCK);
  forget_old_sent(base::now());
  return std::vector<SentName>(SENT.rbegin(), SENT.rend());
}

// Whether the newest name remembered for the item is `sent`.
bool sent_as(const std::vector<SentName>& names, std::string_view iid, std::string_view sent) {
  for (const auto& s : names) {
    if (s.iid == iid) return s.sent == sent;
  }
  return false;
}

}  // namespace

void note_sent_name(std::string_view iid, std::string_view sent) {
  if (iid.empty()) return;
  std::lock_guard<std::mutex> lk(SENT_LOCK);
  // Read under the lock, so that entries are appended in the order of their times.
  const double now = base::now();
  SENT.push_back(SentName{std::string(iid), std::string(sent), now});
  forget_old_sent(now);
}

bool _upload_dupe(std::string_view name, std::int64_t size, std::string_view dev, std::string_view did,
                  std::string_view sent, std::string_view sha256) {
  const std::string want_did = base::normalise_did(did);
  const std::vector<SentName> names = sent_names();
  const double now = base::now();
  bool dupe = false;
  std::size_t seen = 0;
  // Whether `it`, one of the first ten records, is that upload; false once the answer is known.
  auto look = [&](const Json& it) {
    // Returns true to ask for the next record and false to stop; the answer itself is left in
    // dupe. Records of every kind count towards the ten, even those skipped below.
    if (seen++ >= 10 || dupe) return false;
    if (!it.is_object()) return true;
    // Compared where they are, not copied out: ten records are looked at for every upload.
    auto text_is = [&](const char* key, std::string_view want) {
      auto f = it.find(key);
      return f != it.end() && f->is_string() && f->get_ref<const std::string&>() == want;
    };
    if (!text_is("kind", "file") || !text_is("sender", "手机")) return true;
    auto is_name = [&](const char* key) { return text_is(key, name); };
    if (!is_name("name") && !is_name("orig")) return true;
    Json sz = it.value("size", Json(0));
    if (!sz.is_number() || sz.is_boolean() || sz.get<double>() != static_cast<double>(size)) return true;
    Json dv = it.value("dev", Json(""));
    if (!dv.is_string() || dv.get_ref<const std::string&>() != dev) return true;
    // With now at 100, a record of 86 is recent enough and one of 85 is not.
    if (!(now - ts_value(it) < kRepeatSecs)) return true;
    if (!want_did.empty()) {
      Json owner = it.value("devid", Json(""));
      std::string owner_did =
          owner.is_string() ? base::normalise_did(owner.get_ref<const std::string&>()) : std::string();
      // An item that records no device id can still be a repeat; only a different id rules it out.
      if (!owner_did.empty() && owner_did != want_did) return true;
    }
    if (!sha256.empty()) {
      // A missing digest reads as "", which differs from the one asked for, so an unknown digest
      // is no match.
      Json digest = it.value("sha256", Json(""));
      if (!digest.is_string() || digest.get_ref<const std::string&>() != sha256) return true;
    }
    Json iid = it.value("id", Json(""));
    if (!iid.is_string() || !sent_as(names, iid.get_ref<const std::string&>(), sent)) return true;
    Json st = it.value("stored", Json(""));
    if (!st.is_string()) return true;
    // Nothing comes back for a stored name that does not lie below RECV, and such a record is
    // passed over.
    auto p = recv_path(st.get_ref<const std::string&>());
    if (!p) return true;
    std::error_code ec;
    // A file that is gone, or cannot be checked, makes no repeat: the phone must be able to send
    // it again. The search then goes on to older records.
    if (fs::exists(*p, ec) && !ec) dupe = true;
    return !dupe;
  };
  // When this returns true the answer is already in dupe. Otherwise the same test walks the state
  // document under state_lock().
  if (read_kept_records(false, look)) return dupe;
  std::lock_guard<StateMutex> g(state_lock());
  const Json& doc = state_doc();
  if (!doc.contains("files") || !doc["files"].is_array()) return false;
  for (const auto& it : doc["files"]) {
    if (!look(it)) break;
  }
  return dupe;
}

}  // namespace meridoka::store
