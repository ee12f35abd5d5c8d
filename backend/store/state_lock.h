// The lock of the item list. Every load-modify-save of state.json holds it; it is re-entrant.
//
// A save under the lock only settles what the new file is to be; the file is written when the
// saving thread lets go of the lock's outermost hold, outside it, so that readers of the list
// do not wait for the disk. Saves made meanwhile by other threads are written together: one
// write of the newest list answers them all, in order. A thread that saved and lets go of the
// lock returns only once its change is on disk (or the write failed, see save_failure()).
//
// Readers that only look at the kept list take it shared (lock_shared()), beside each other: a
// download looking up its item does not queue behind the other downloads. A shared hold never
// reads the file nor saves; a thread holding one must not take the lock itself (it would wait
// for its own hold), while a thread holding the lock may take a shared hold inside it.
#pragma once

#include <pthread.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace meridoka::store {

// There is one, state_lock(): the depth of each thread's holds is kept per thread.
class StateMutex {
 public:
  StateMutex();
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;

  void lock();
  bool try_lock();
  // At the outermost hold: lets go, then writes this thread's saves (state.h). Never throws.
  void unlock() noexcept;

  void lock_shared();
  void unlock_shared() noexcept;

 private:
  // Readers first: those that share it are the few that find no published list (state.h), and
  // they hold it only while they look.
  pthread_rwlock_t rw_;
};

StateMutex& state_lock();

// Why the last write of this thread's saves failed, once; nothing when it did not fail. A write
// that fails leaves the list as the file on disk has it: every change the write carried is gone.
std::optional<std::string> save_failure();

// Throws std::runtime_error with save_failure()'s text when there is one.
void throw_if_save_failed();

}  // namespace meridoka::store

namespace meridoka::store {

// Runs f holding the lock and answers what it answers; once this thread has let go of the lock,
// throws as throw_if_save_failed() does when the saves f made could not be written.
template <class F>
auto with_state_lock(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    {
      std::lock_guard<StateMutex> g(state_lock());
      f();
    }
    throw_if_save_failed();
  } else {
    std::optional<R> r;
    {
      std::lock_guard<StateMutex> g(state_lock());
      r.emplace(f());
    }
    throw_if_save_failed();
    return std::move(*r);
  }
}

}  // namespace meridoka::store
