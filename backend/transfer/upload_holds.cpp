// The registry of upload ids in work.
#include "backend/transfer/upload_holds.h"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace meridoka::transfer {

namespace {

// Plain; never held with another lock.
std::mutex BUSY_LOCK;
// Upload id -> the requests working on it now.
std::map<std::string, std::vector<UidHold*>> BUSY_UIDS;
// The upload ids whose beginning one request is deciding now.
std::condition_variable STARTING_CHANGED;  // with BUSY_LOCK
std::set<std::string> STARTING_UIDS;

// Milliseconds on the monotonic clock, so a change of the wall clock can't make a live holder look
// idle.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A refused take leaves uid_ empty, so the guard's later release() does nothing. Without
// `exclusive` several requests can share one id.
bool UidHold::take(const std::string& uid, bool exclusive, int sock) {
  if (uid.empty()) return true;
  std::lock_guard<std::mutex> lk(BUSY_LOCK);
  auto& holders = BUSY_UIDS[uid];
  if (exclusive && !holders.empty()) return false;
  hold(holders, uid, sock);
  return true;
}

// Polls up to 500 times, 20 ms apart, so it gives up after about 10 seconds. The emptiness check
// and the new hold happen under one lock, so two requests taking over can't both win.
bool UidHold::take_over(const std::string& uid, int sock) {
  if (uid.empty()) return true;
  for (int i = 0; i < TAKEOVER_WAIT_STEPS; ++i) {
    {
      std::lock_guard<std::mutex> lk(BUSY_LOCK);
      auto it = BUSY_UIDS.find(uid);
      if (it == BUSY_UIDS.end() || it->second.empty()) {
        hold(BUSY_UIDS[uid], uid, sock);
        return true;
      }
      // A socket stays open while it is listed here: the holder lets go before it returns.
      const std::int64_t now = steady_ms();
      for (UidHold* h : it->second) {
        // With the last bytes at 5000 ms, a holder is left alone at 5999 and shut down at 6000.
        // One without a socket (-1) can only be waited for.
        if (h->sock_ >= 0 && !h->shut_ && now - h->last_ms_.load() >= HOLDER_IDLE.count()) {
          ::shutdown(h->sock_, SHUT_RDWR);
          h->shut_ = true;
        }
      }
    }
    // Sleeps with the lock released, since the older request needs it in release() to let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void UidHold::touch() { last_ms_.store(steady_ms()); }

// Safe to call before the destructor runs it again: the cleared uid_ marks the guard as holding
// nothing.
void UidHold::release() {
  if (uid_.empty()) return;
  std::lock_guard<std::mutex> lk(BUSY_LOCK);
  auto it = BUSY_UIDS.find(uid_);
  if (it != BUSY_UIDS.end()) {
    auto& holders = it->second;
    for (auto h = holders.begin(); h != holders.end(); ++h)
      if (*h == this) {
        holders.erase(h);
        break;
      }
    // An id without holders leaves the map, so upload_holds_in_use() counts only ids in work.
    if (holders.empty()) BUSY_UIDS.erase(it);
  }
  uid_.clear();
}

void UidHold::hold(std::vector<UidHold*>& holders, const std::string& uid, int sock) {
  holders.push_back(this);
  uid_ = uid;
  sock_ = sock;
  shut_ = false;
  // Starts the idle time now; the initial 0 could make a new holder look idle at once.
  touch();
}

UidStart::UidStart(const std::string& uid) {
  if (uid.empty()) return;
  std::unique_lock<std::mutex> lk(BUSY_LOCK);
  // Waits without a time limit, until the request deciding this id calls done() or ends.
  STARTING_CHANGED.wait(lk, [&] { return STARTING_UIDS.count(uid) == 0; });
  STARTING_UIDS.insert(uid);
  uid_ = uid;
}

void UidStart::done() {
  if (uid_.empty()) return;
  {
    std::lock_guard<std::mutex> lk(BUSY_LOCK);
    STARTING_UIDS.erase(uid_);
  }
  // Wakes all waiters because ids share one condition variable: a single wake-up could reach a
  // request waiting for another id.
  STARTING_CHANGED.notify_all();
  uid_.clear();
}

std::size_t upload_holds_in_use() {
  std::lock_guard<std::mutex> lk(BUSY_LOCK);
  return BUSY_UIDS.size() + STARTING_UIDS.size();
}

void reset_upload_holds() {
  {
    std::lock_guard<std::mutex> lk(BUSY_LOCK);
    BUSY_UIDS.clear();
    STARTING_UIDS.clear();
  }
  STARTING_CHANGED.notify_all();
}

}  // namespace meridoka::transfer
