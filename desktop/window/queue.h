// A first-in first-out queue without a bound that any thread puts into and the Tk main thread
// empties without waiting, from a timer. A worker whose work goes on reporting (a Bluetooth
// search, an update check or download) hands its messages to the Tk thread through one: the
// Bluetooth dialog's poll and the update dialogs' hand-off drain it. The drawing's tray and drop
// queues are filled on the Tk thread itself (tray menu entries, drops), so that their work runs
// from the tray and drop pumps rather than inside a toolkit callback. A worker with one result
// (a folder walk, a preview's thumbnail) hands it back the same way, through a queue of its own
// that a timer of the drawing drains. The interpreter is touched on the Tk thread only.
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
