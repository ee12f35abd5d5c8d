// Files that phones send to the PC: the upload receiver (new or continued upload, stored name
// and part file, body writing with live progress, completion into the shared list) and the
// resume probe that tells a phone how many bytes the PC holds. The query is read in
// upload_query.h, the part record is part_record.h, and which request holds which upload id is
// upload_holds.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/http/exchange.h"

namespace meridoka::transfer {

// The body is read and written in pieces of this size.
inline constexpr std::size_t UPLOAD_CHUNK = 524288;
// The largest body an early answer reads through before it answers (larger: not read, and
// the connection closes after the answer).
inline constexpr std::int64_t DRAIN_CAP = 134217728;
// How long a body read may wait for data before the upload counts as broken off (answered 408):
// however slowly a phone sends, its body is never cut while bytes keep coming.
inline constexpr double UPLOAD_READ_TIMEOUT = 30.0;
// Free space an upload must leave on the received folder's file system, for the data files.
inline constexpr std::int64_t UPLOAD_SPACE_RESERVE = 64LL << 20;
// A phone's requests in flight together may claim half of the room the other phones leave, and
// at least this much (two of the page's pieces).
inline constexpr std::int64_t UPLOAD_PHONE_ROOM_MIN = 16LL << 20;
// Receives one upload request (PUT or POST "/api/upload") and answers it exactly once. The
// caller has checked the session and that receiving is switched on.
void _upload(http::Exchange& app);

// GET "/api/upload": how many bytes of the upload `uid` the PC holds; finishes an upload whose
// part file is complete.
void _upload_probe(http::Exchange& app);

// Reads and discards the unread rest of the request body before an early answer, so that the
// phone reads the answer instead of a reset connection (a body beyond DRAIN_CAP is not read;
// the connection then closes after the answer). The body of a request that no session admitted
// is not read at all: its connection closes after the answer.
void drain(http::Exchange& app);

// The request's JSON object (empty when there is no usable one), with the rest of a body that
// was too large to read drained.
Json json_body(http::Exchange& app);

}  // namespace meridoka::transfer
