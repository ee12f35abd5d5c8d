#include "backend/transfer/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "backend/phones/devices.h"
#include "backend/store/history.h"
#include "backend/store/marks.h"
#include "backend/transfer/dl_log.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/stream_rules.h"
#include "backend/http/exchange.h"
#include "backend/pages/links.h"
#include "base/unicode.h"
#include "base/fd.h"
#include "base/app_log.h"

namespace meridoka::transfer {

namespace {

bool peer_gone(int err) { return err == EPIPE || err == ESHUTDOWN || err == ECONNRESET; }

// The item as received by the phone the request acts as, and the "sent" history row.
void record_delivery(http::Exchange& a, const Json& it, const std::string& raw_name, std::int64_t size) {
  try {
    const std::string did = base::prefix_code_points(_acting_dev(a), 32);
    const std::string iid = pages::text_field(it, "id");
    // A phone fetching again what it had already (as the record read when the download began
    // shows) leaves the list alone: the list's lock is not taken from the other downloads.
    if (!store::delivered_already(it, did, a.peer_ip())) store::mark_delivered(iid, did, a.peer_ip());
    store::hist_add("sent", raw_name, size, phones::device_name(did), iid);
  } catch (...) {
    base::log_swallowed("noting the delivery of " + raw_name);
  }
}

}  // namespace

void _stream(http::Exchange& a, base::UniqueFd f, const Json& it, bool attachment, bool mark,
             std::string_view ctype_force) {
  struct stat st {};
  if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error("file to stream is gone or not a regular file");
  }
  const std::int64_t size = st.st_size;
  const ByteRange range = select_range(a.header("Range"), size);
  if (range.kind == ByteRange::unsatisfiable) {
    a._send(416, "", "text/plain", http::Headers{{"Content-Range", "bytes */" + std::to_string(size)}});
    return;
  }
  const bool partial = range.kind == ByteRange::partial;
  const std::int64_t length = range.length();
  const std::string raw_name = pages::text_field(it, "name");

  std::string h = http::Exchange::status_head(partial ? 206 : 200);
  h += "Content-Type: " + stream_content_type(raw_name, attachment, ctype_force) + "\r\n";
  h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += "Accept-Ranges: bytes\r\n";
  h += "Content-Disposition: " + content_disposition(attachment, raw_name) + "\r\n";
  if (partial) {
    h += "Content-Range: bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" +
         std::to_string(size) + "\r\n";
  }
  h += "X-Content-Type-Options: nosniff\r\n";
  for (const auto& [k, v] : a.queued_headers()) h += k + ": " + v + "\r\n";
  h += "\r\n";

  std::int64_t sent = 0;
  try {
    a.write_raw(h);
    // The whole range in one call: over TLS the connection encrypts a chunk while the one
    // before goes out.
    if (length > 0) sent = a.send_file_part(f.get(), range.start, std::size_t(length));  // less: the file ended early
  } catch (const http::ConnectionLost&) {
    if (!peer_gone(a.last_write_errno())) throw;
  }
  if (sent < length) a.close_connection = true;

  if (mark && attachment && sent == length && range.end >= size - 1 &&
      pages::text_field(it, "sender") == "电脑" && !phones::is_local_ip(a.peer_ip())) {
    record_delivery(a, it, raw_name, size);
  }
  _dl(dl_format("stream %s %s sent=%d/%d att=%s partial=%s ip=%s ua=%s",
                {pages::text_field(it, "id"), raw_name, std::to_string(sent), std::to_string(length),
                 attachment ? "1" : "0", partial ? "1" : "0", a.peer_ip(),
                 base::prefix_code_points(a.header("User-Agent"), 70)}));
}

}  // namespace meridoka::transfer
