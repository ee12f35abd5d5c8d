// The fixed clock a fixture sets in place of the real one. The test moves it on its own thread
// while the program's threads (the list's flusher, for one) read it through base::now(), so it
// is kept atomically; it reads and is written as a plain number of seconds.
#pragma once

#include <atomic>

#include "base/json.h"

namespace meridoka::testing {

class TestClock {
 public:
  explicit TestClock(double t) : t_(t) {}
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  operator double() const { return t_.load(); }
  TestClock& operator=(double t) {
    t_.store(t);
    return *this;
  }
  TestClock& operator+=(double d) {
    t_.fetch_add(d);
    return *this;
  }
  TestClock& operator-=(double d) {
    t_.fetch_sub(d);
    return *this;
  }

 private:
  std::atomic<double> t_;
};

// A clock reading in a JSON document is its number of seconds.
inline void to_json(Json& j, const TestClock& c) { j = static_cast<double>(c); }

}  // namespace meridoka::testing
