// The query of an upload request, read once: what the file is, who sends it and with which
// rights, and where this request's body lies in the file. Every later step of the receiver works
// from this value, never from the raw query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/http/exchange.h"
#include "backend/transfer/part_record.h"

namespace meridoka::transfer {

// Limits of the query values, in characters.
inline constexpr std::size_t UID_MAX = 48;
inline constexpr std::size_t SENDER_MAX = 20;

// The sender labels.
inline constexpr const char* PHONE = "手机";
inline constexpr const char* PC = "电脑";

// The upload id of a query value: blanks trimmed, cut to UID_MAX characters.
std::string upload_id(std::string_view raw);

// Who may go on with a part record: a phone only with an upload of the device its session acts
// as (one without a device with one without a device); the PC with any, or with the records of
// the phone it names.
struct Resumer {
  bool pc = false;
  std::string did;

  bool may_continue(const PartRecord& rec) const;
};
// The resumer of an admitted request.
Resumer resumer_of(const http::Exchange& app);

// What the lengths of a request say about it.
enum class Lengths {
  ok,
  missing,   // no body length above 0
  mismatch,  // offset, body and total do not add up (or do not fit 64 bits)
};

struct UploadQuery {
  std::string name;      // made safe; "unnamed.bin" when none
  std::string sent_name; // the name as the query gave it, before cleaning
  std::string sender;    // the label; anything but PHONE only for the PC itself
  std::string did;       // the device sending (the session's own for a phone); "" for PC
  std::string dev;       // its display name; "" for PC
  std::string rel_path;  // the folder path made safe, or ""
  std::string exp_sha;   // 64 lower-case hex digits, or ""
  std::string uid;       // the upload id, or "" for a one-shot upload
  bool want_cat = false;
  bool dupack = false;   // the phone sends a file it was told is a repeat, on purpose
  Resumer who;

  // The lengths, decided once: the request's body is the file's bytes from `offset` to `end`,
  // of `total` in all. `end` < `total` only for one piece of an upload with an id.
  Lengths lengths = Lengths::ok;
  std::int64_t left = 0;  // the body's length
  std::int64_t offset = 0, total = 0, end = 0;

  // Drops the upload id when its record (`held`) is another phone's: this upload then goes on
  // as a one-shot one that leaves that record alone. False when this request is only one piece
  // and so cannot go on without the id.
  bool keep_uid_if_own(const std::optional<PartRecord>& held);
  // Whether the record of the upload id is the one this request goes on with: this phone's,
  // of a file of this size.
  bool continues(const PartRecord& rec) const;
};

// Reads the query of an upload request (the exchange's, parsed once with its head) and the
// request's body length. The sender's display name is looked up here, before any length is
// checked.
UploadQuery read_upload_query(const http::Exchange& app);

// The first value of a query key, or "".
std::string query_first(const http::Query& q, std::string_view key);

}  // namespace meridoka::transfer
