// Hands work from a worker thread to the toolkit's main thread: the action runs there, inside
// the event loop, in the order it was posted, when timers run (like a zero-delay timer).
// Workers never touch the interpreter themselves.
#pragma once

#include <functional>

namespace meridoka::dialogs {

// Notes the calling thread as the toolkit's thread; called on it before any worker starts.
void remember_main_thread();

// Queues fn for the main thread; false when no main thread was noted or the toolkit is gone
// (the action is then dropped). Callable from any thread.
bool post_to_main(std::function<void()> fn);

}  // namespace meridoka::dialogs
