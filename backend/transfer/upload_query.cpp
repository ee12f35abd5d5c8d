// Reading an upload's query.
#include "backend/transfer/upload_query.h"

#include "backend/phones/devices.h"
#include "backend/store/recv_names.h"
#include "backend/transfer/peer.h"
#include "base/device_id.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::transfer {

namespace {

// Whether text is a positive whole number as parse_int reads one ("+", digits, single "_"
// between digits), whatever its size.
bool whole_number_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' ? text[i + 1] == '_' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// A query count: a whole number, 0 when absent, not a whole number, or negative. A whole
// number too large for 64 bits is nothing: no file is that long, and reading it as 0 would turn
// the tail of a file into a new file of its own.
std::optional<std::int64_t> query_count(const http::Query& q, std::string_view key) {
  const std::string text = base::strip(query_first(q, key));
  if (auto v = base::parse_int(text)) return *v > 0 ? *v : 0;
  if (whole_number_text(text)) return std::nullopt;
  return 0;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string query_first(const http::Query& q, std::string_view key) {
  auto it = q.find(std::string(key));
  if (it == q.end() || it->second.empty()) return {};
  return it->second.front();
}

std::string upload_id(std::string_view raw) { return base::prefix_code_points(base::strip(raw), UID_MAX); }

bool Resumer::may_continue(const PartRecord& rec) const {
  if (!pc) return rec.did == did;
  return rec.did.empty() || did.empty() || rec.did == did;
}

Resumer resumer_of(const http::Exchange& app) {
  const Caller me = _caller(app);
  return Resumer{me.pc, base::prefix_code_points(me.did, base::DEVICE_ID_MAX)};
}

bool UploadQuery::keep_uid_if_own(const std::optional<PartRecord>& held) {
  if (uid.empty() || !held || who.may_continue(*held)) return true;
  uid.clear();
  return end == total;
}

bool UploadQuery::continues(const PartRecord& rec) const { return who.may_continue(rec) && rec.total == total; }

UploadQuery read_upload_query(const http::Exchange& app) {
  const http::Query& q = app.query();
  UploadQuery u;
  u.sent_name = query_first(q, "name");
  u.name = store::safe_name(u.sent_name);
  std::string label = base::prefix_code_points(query_first(q, "sender"), SENDER_MAX);
  if (label.empty()) label = PHONE;
  // Rights hang on the label: only the PC itself may call itself the PC, or anything else.
  u.sender = _is_pc(app) ? label : std::string(PHONE);
  u.who = resumer_of(app);
  if (u.sender != PC) {
    // A phone's upload is the upload of the device its session acts as; the PC's, of the device
    // its query names (read with the caller).
    u.did = u.who.did;
    u.dev = phones::sender_dev(u.did, query_first(q, "dn"));
  }
  u.rel_path = store::safe_rel(query_first(q, "rel"));
  std::string sha = base::lower(base::strip(query_first(q, "sha256")));
  u.exp_sha = is_hex64(sha) ? sha : "";
  std::string cat = base::lower(query_first(q, "cat"));
  u.want_cat = cat == "1" || cat == "true" || cat == "yes";
  u.uid = upload_id(query_first(q, "uid"));
  const std::optional<std::int64_t> offset = query_count(q, "offset");
  const std::optional<std::int64_t> total = query_count(q, "total");
  std::string dupack = base::lower(base::strip(query_first(q, "dupack")));
  u.dupack = dupack == "1" || dupack == "true";
  u.left = app.content_length().value_or(0);

  if (u.left <= 0) {
    u.lengths = Lengths::missing;
    return u;
  }
  // Lengths beyond 64 bits can match no body; the sum is taken without overflowing.
  std::int64_t sum = 0;
  const bool fits = offset && total && !__builtin_add_overflow(*offset, u.left, &sum);
  if (fits) {
    u.offset = *offset;
    u.total = *total > 0 ? *total : sum;
    u.end = sum;
  }
  // A resumable upload may come in pieces: a body that ends before `total` is one piece, written
  // at its offset and answered with what the PC then holds. A one-shot body carries the rest.
  if (!fits || sum > u.total || (sum < u.total && u.uid.empty())) u.lengths = Lengths::mismatch;
  return u;
}

}  // namespace meridoka::transfer
