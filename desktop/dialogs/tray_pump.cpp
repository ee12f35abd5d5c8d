// The tray request queue and one pass of its pump (see tray_pump.h).
#include "desktop/dialogs/tray_pump.h"

namespace meridoka::dialogs {

void TrayQueue::put(std::string word) {
  std::lock_guard<std::mutex> g(m_);
  q_.push_back(std::move(word));
}

// The test and the removal share one lock, so two takers cannot both claim the last word. On
// false, word is left as it was.
bool TrayQueue::take(std::string& word) {
  std::lock_guard<std::mutex> g(m_);
  if (q_.empty()) return false;
  word = std::move(q_.front());
  q_.pop_front();
  return true;
}

std::size_t TrayQueue::size() const {
  std::lock_guard<std::mutex> g(m_);
  return q_.size();
}

bool pump_tray_pass(TrayQueue& q, const std::function<bool()>& quitting, const std::function<void()>& open,
                    const std::function<void()>& quit) {
  if (quitting && quitting()) return false;
  std::string w;
  // take has released the lock before open or quit runs, so either may put a word itself without a
  // deadlock.
  while (q.take(w)) {
    if (w == "open") {
      if (open) open();
    } else if (w == "quit") {
      if (quit) quit();
      break;
    }
  }
  return !(quitting && quitting());
}

}  // namespace meridoka::dialogs
