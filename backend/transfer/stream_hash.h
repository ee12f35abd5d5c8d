// The SHA-256 of an upload computed on a thread of its own while the connection thread writes
// the body, so that the phone's answer does not wait for the whole file to be read back. A small
// body with nothing to read back before it is hashed on the caller's thread instead: starting a
// thread would cost more than the hashing. The bytes before the body come from the running state
// the upload's earlier pieces left, or are read back from the part file. The pieces of one
// resumable upload that arrive in order go on feeding the same one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/store/parts.h"

struct evp_md_ctx_st;

namespace meridoka::transfer {

class StreamHash : public store::RunningHash {
 public:
  // The first prefix_len bytes of `prefix` (the part file a continuation appends to) come
  // before the streamed bytes; buffers handed back by feed() have chunk bytes.
  // `inline_up_to`: a body of at most this many bytes with nothing to read back is hashed in
  // feed() itself. `start`, when given, is the running state over those prefix_len bytes (taken
  // over, freed here): they are then not read back.
  StreamHash(std::filesystem::path prefix, std::int64_t prefix_len, std::size_t chunk, std::int64_t body_len = -1,
             std::int64_t inline_up_to = 0, evp_md_ctx_st* start = nullptr);
  ~StreamHash() override;
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;

  // Queues the first n bytes of buf for hashing; buf comes back as another buffer of chunk
  // bytes. Waits while a few chunks are queued already, so memory stays bounded.
  void feed(std::vector<char>& buf, std::size_t n);
  // Ends the stream and waits for the digest: 64 lower-case hex digits, or "" when the prefix
  // could not be read whole or no thread could be started (the caller then hashes the file).
  std::string finish();
  // Ends the stream and hands over the running state over the prefix and every fed byte, not
  // finalised (the caller frees it), or nullptr when it could not be kept whole.
  evp_md_ctx_st* finish_state() override;

 private:
  void run() noexcept;
  void close_and_join();

  std::filesystem::path prefix_;
  std::int64_t prefix_len_;
  std::size_t chunk_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::vector<char>, std::size_t>> queue_;
  std::vector<std::vector<char>> pool_;
  bool closed_ = false;
  bool abort_ = false;
  bool failed_ = false;
  bool keep_state_ = false;          // finish_state(): the state is handed over, not finalised
  evp_md_ctx_st* start_ = nullptr;   // the running state the thread starts from, when given
  evp_md_ctx_st* state_ = nullptr;   // the state handed over by finish_state()
  std::string hex_;
  std::thread thread_;
  evp_md_ctx_st* inline_ctx_ = nullptr;  // set while hashing on the caller's thread
};

}  // namespace meridoka::transfer
