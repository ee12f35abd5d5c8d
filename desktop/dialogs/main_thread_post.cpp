#include "desktop/dialogs/main_thread_post.h"

#include <tcl.h>

#include <atomic>
#include <mutex>

#include "base/app_log.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::dialogs {

namespace {

std::mutex POST_LOCK;  // guards MAIN_THREAD and HAVE_MAIN
Tcl_ThreadId MAIN_THREAD{};
bool HAVE_MAIN = false;

struct PostedEvent {
  Tcl_Event header;  // first, as Tcl expects
  std::function<void()>* fn;
};

int run_posted(Tcl_Event* ev, int flags) {
  // Posted actions run when timers do: a pass that handles only idle work or window events
  // ("update idletasks", the wait for a window to be mapped, both inside a window's build)
  // leaves them queued, so they never run in the middle of a build.
  if (!(flags & TCL_TIMER_EVENTS)) return 0;
  auto* pe = reinterpret_cast<PostedEvent*>(ev);
  std::function<void()>* fn = pe->fn;
  pe->fn = nullptr;
  try {
    if (fn && *fn && toolkit::Tk::is_open()) (*fn)();
  } catch (const std::exception& e) {
    base::log_line(std::string("posted action failed: ") + e.what());
  } catch (...) {
    base::log_line("posted action failed");
  }
  delete fn;
  return 1;  // handled: Tcl frees the event
}

}  // namespace

void remember_main_thread() {
  std::lock_guard<std::mutex> g(POST_LOCK);
  MAIN_THREAD = Tcl_GetCurrentThread();
  HAVE_MAIN = true;
}

bool post_to_main(std::function<void()> fn) {
  try {
    std::lock_guard<std::mutex> g(POST_LOCK);
    if (!HAVE_MAIN || !fn) return false;
    auto* ev = static_cast<PostedEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostedEvent))));
    ev->header.proc = run_posted;
    ev->header.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    Tcl_ThreadQueueEvent(MAIN_THREAD, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(MAIN_THREAD);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::dialogs
