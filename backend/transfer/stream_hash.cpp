// Hashing an upload beside its writing.
#include "backend/transfer/stream_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/escape.h"

namespace meridoka::transfer {

namespace {
constexpr std::size_t MAX_QUEUED = 8;

using CtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// SHA-256 fetched from its provider once, not looked up again by every digest begun (as the
// built-in EVP_sha256() is, each time it starts one).
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

// The digest in lower-case hex, or "" when it cannot be taken.
std::string final_hex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &len) != 1) return {};
  return base::hex_lower(md, len);
}
}  // namespace

StreamHash::StreamHash(std::filesystem::path prefix, std::int64_t prefix_len, std::size_t chunk,
                       std::int64_t body_len, std::int64_t inline_up_to, evp_md_ctx_st* start)
    : prefix_(std::move(prefix)), prefix_len_(prefix_len), chunk_(chunk), start_(start) {
  const bool nothing_to_read = start_ != nullptr || prefix_len_ <= 0;
  if (nothing_to_read && body_len >= 0 && body_len <= inline_up_to) {
    EVP_MD_CTX* ctx = start_;
    if (!ctx) {
      ctx = EVP_MD_CTX_new();
      if (ctx && EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx = nullptr;
      }
    }
    if (ctx) {
      start_ = nullptr;
      inline_ctx_ = ctx;
      return;
    }
    // a thread may still manage
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // No thread to spare: nothing is queued, and the digest is read from the file afterwards.
    failed_ = true;
    abort_ = true;
  }
}

StreamHash::~StreamHash() {
  if (inline_ctx_) EVP_MD_CTX_free(inline_ctx_);
  {
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
    abort_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  EVP_MD_CTX_free(start_);  // when no thread took it over
  EVP_MD_CTX_free(state_);  // when finish_state() was not asked
}

void StreamHash::feed(std::vector<char>& buf, std::size_t n) {
  if (inline_ctx_) {
    if (!failed_ && EVP_DigestUpdate(inline_ctx_, buf.data(), n) != 1) failed_ = true;
    return;
  }
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [this] { return queue_.size() < MAX_QUEUED || abort_; });
  if (abort_) return;  // hashing has ended: the digest will be read from the file instead
  queue_.emplace_back(std::move(buf), n);
  if (!pool_.empty()) {
    buf = std::move(pool_.back());
    pool_.pop_back();
  } else {
    buf = std::vector<char>(chunk_);
  }
  lk.unlock();
  cv_.notify_all();
}

void StreamHash::close_and_join() {
  {
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string StreamHash::finish() {
  if (inline_ctx_) {
    if (!failed_ && !closed_) {
      hex_ = final_hex(inline_ctx_);
      failed_ = hex_.empty();
    }
    closed_ = true;
    return failed_ ? std::string() : hex_;
  }
  close_and_join();
  return failed_ ? std::string() : hex_;
}

evp_md_ctx_st* StreamHash::finish_state() {
  if (inline_ctx_) {
    EVP_MD_CTX* out = nullptr;
    if (!failed_ && !closed_) std::swap(out, inline_ctx_);
    closed_ = true;
    return out;
  }
  {
    std::lock_guard<std::mutex> lk(m_);
    keep_state_ = true;
  }
  close_and_join();
  EVP_MD_CTX* out = failed_ ? nullptr : state_;
  if (out) state_ = nullptr;
  return out;
}

void StreamHash::run() noexcept {
  try {
    CtxPtr ctx(nullptr, &EVP_MD_CTX_free);
    bool ok = true;
    {
      std::lock_guard<std::mutex> lk(m_);
      ctx.reset(start_);
      start_ = nullptr;
    }
    const bool read_back = !ctx && prefix_len_ > 0;
    if (!ctx) {
      ctx.reset(EVP_MD_CTX_new());
      ok = ctx && EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) == 1;
    }
    if (ok && read_back) {
      int fd = ::open(prefix_.c_str(), O_RDONLY | O_CLOEXEC);
      ok = fd >= 0;
      std::vector<char> buf(1 << 20);
      std::int64_t left = prefix_len_;
      while (ok && left > 0) {
        {
          std::lock_guard<std::mutex> lk(m_);
          if (abort_) ok = false;
        }
        if (!ok) break;
        ssize_t r = ::read(fd, buf.data(), std::size_t(std::min<std::int64_t>(left, std::int64_t(buf.size()))));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          ok = false;
          break;
        }
        if (EVP_DigestUpdate(ctx.get(), buf.data(), std::size_t(r)) != 1) ok = false;
        left -= r;
      }
      if (fd >= 0) ::close(fd);
    }
    bool keep = false;
    for (;;) {
      std::pair<std::vector<char>, std::size_t> item;
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return !queue_.empty() || closed_; });
        keep = keep_state_;
        if (abort_) ok = false;  // ended before the stream did: not every byte was hashed
        if (queue_.empty() || abort_) break;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      cv_.notify_all();
      if (ok && EVP_DigestUpdate(ctx.get(), item.first.data(), item.second) != 1) ok = false;
      std::lock_guard<std::mutex> lk(m_);
      pool_.push_back(std::move(item.first));
    }
    if (ok && keep) {
      std::lock_guard<std::mutex> lk(m_);
      state_ = ctx.release();
    } else if (ok) {
      hex_ = final_hex(ctx.get());
    }
    if (!ok || (!keep && hex_.empty())) failed_ = true;
  } catch (...) {
    // The digest is read from the file afterwards: a failed live digest is only slower.
    failed_ = true;
  }
  std::lock_guard<std::mutex> lk(m_);
  abort_ = true;  // a feed() waiting for room must not wait for a thread that has ended
  cv_.notify_all();
}

}  // namespace meridoka::transfer
