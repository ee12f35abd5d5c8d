// A first-in first-out queue without a bound that other threads put into and the Tk main
// thread empties without waiting. It is the one way work reaches the Tk thread: a worker (the
// tray icon's thread, a folder walk, a Bluetooth search, an update check or download) puts into
// such a queue, and a timer of the Tk thread drains it (the drawing's drop and tray pumps, the
// Bluetooth dialog's poll, the update dialogs' hand-off). The interpreter is touched on the Tk
// thread only.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace meridoka::window {

template <class T>
class SafeQueue {
 public:
  SafeQueue() = default;
  SafeQueue(const SafeQueue&) = delete;
  SafeQueue& operator=(const SafeQueue&) = delete;

  void put(T v) {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(std::move(v));
  }
  // The oldest waiting value, or nothing at once when the queue is empty.
  std::optional<T> get_nowait() {
    std::lock_guard<std::mutex> g(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  [[nodiscard]] bool empty() const {
    std::lock_guard<std::mutex> g(m_);
    return q_.empty();
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard<std::mutex> g(m_);
    return q_.size();
  }

 private:
  mutable std::mutex m_;
  std::deque<T> q_;
};

}  // namespace meridoka::window
