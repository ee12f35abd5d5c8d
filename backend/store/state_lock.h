// The lock of the item list, and the change guard that every change of the list is made under.
//
// state_lock() is one re-entrant mutex: the depth of each thread's holds is kept per thread. A
// plain hold (std::lock_guard<StateMutex>) looks at the kept list and may read the file again; it
// never saves, and letting go of it does nothing but let go. Readers of the list mostly take no
// hold at all: they read the records the last change published (state.h), copied out under a
// short mutex of their own; the whole lock is the rare fallback for a reader that finds none it
// may use.
//
// A change of the list is made under a StateChange, whose commit() ends it where the list
// changed: at the outermost change it prunes a list the change left unpruned, publishes the
// records for the readers, lets go of the lock and then, outside the lock, writes the change's
// saves itself when no write is under way, or else waits while the list's writer thread writes
// them, so that readers of the list do not wait for the disk. Saves made by other threads while a
// write is under way are written together by the writer's next write: one write of the newest
// list answers them all, in order.
// commit() returns only once the change is on disk, and throws std::runtime_error when the write
// failed. A change ended by its destructor instead (an exception on its way out) does the same
// but never throws; the failure is left in save_failure(). A change inside another change is
// part of it: its commit() only lets go of its own hold. A save settled while the thread's
// outermost hold is a plain one is refused (std::logic_error): nothing would write it. The one
// exception is the run's first load restoring a broken state.json from its durable copy, which
// any hold may meet (state_doc()): a plain hold writes that save as it lets go.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace meridoka::store {

// There is one, state_lock().
class StateMutex {
 public:
  StateMutex() = default;
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock() noexcept;

 private:
  std::mutex m_;
};

StateMutex& state_lock();

// A change of the item list, holding state_lock() from its construction to commit().
class StateChange {
 public:
  StateChange();
  ~StateChange();
  StateChange(const StateChange&) = delete;
  StateChange& operator=(const StateChange&) = delete;

  // Ends the change (see above). Throws as throw_if_save_failed() does.
  void commit();

 private:
  void end() noexcept;
  bool outermost_ = false;
  bool ended_ = false;
};

// Why the last write of this thread's saves failed, once; nothing when it did not fail. A write
// that fails leaves the list as the file on disk has it: every change the write carried is gone.
std::optional<std::string> save_failure();

// Throws std::runtime_error with save_failure()'s text when there is one.
void throw_if_save_failed();

// Runs f as one change of the list (a StateChange committed after it) and answers what it
// answers.
template <class F>
auto with_state_change(F&& f) -> decltype(f()) {
  using R = decltype(f());
  StateChange change;
  if constexpr (std::is_void_v<R>) {
    f();
    change.commit();
  } else {
    R r = f();
    change.commit();
    return r;
  }
}

}  // namespace meridoka::store
