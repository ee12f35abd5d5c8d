// The tray request queue: the icon's thread puts "open" and "quit" into it, and the main
// thread drains it every 120 ms, so that the icon's thread never touches a widget.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace meridoka::dialogs {

// A thread-safe first-in first-out queue of request words.
class TrayQueue {
 public:
  void put(std::string word);
  // The next word, or false when the queue is empty.
  bool take(std::string& word);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::deque<std::string> q_;
};

// One pass of the pump: does nothing once quitting; else drains the queue, calling open for
// each "open", and for a "quit" calling quit and stopping the drain (what stands behind it waits
// for the next pass); other words are dropped. Returns whether the pump is to run again (false
// once quitting, also when quit has just started the shutdown).
bool pump_tray_pass(TrayQueue& q, const std::function<bool()>& quitting, const std::function<void()>& open,
                    const std::function<void()>& quit);

}  // namespace meridoka::dialogs
