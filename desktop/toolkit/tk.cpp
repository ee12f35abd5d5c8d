// The bridge to Tcl/Tk.
#include "desktop/toolkit/tk.h"

#include <tk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include "base/app_log.h"
#include "base/clock.h"
#include "desktop/toolkit/style.h"

namespace meridoka::toolkit {

// ---------------------------------------------------------------- values

namespace {
// Tcl's library must be set up before the first value is made, interpreter or not.
void ensure_tcl() {
  // A static initialiser runs once, even when several threads make their first value together.
  static const bool done = [] {
    Tcl_FindExecutable(nullptr);
    return true;
  }();
  (void)done;
}
}  // namespace

// Takes a share in p: the count goes up here and down in the destructor, so a fresh Tcl value with
// count 0 becomes owned by this Obj. Null is allowed and means no value.
Obj::Obj(Tcl_Obj* p) : p_(p) {
  if (p_) Tcl_IncrRefCount(p_);
}
Obj::Obj(const Obj& o) : p_(o.p_) {
  if (p_) Tcl_IncrRefCount(p_);
}
// o is left null, so its destructor releases nothing and the count stays as it was.
Obj::Obj(Obj&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
// The parameter is already a copy or a moved value. The swap hands it the old value, which its
// destructor releases, so assigning an Obj to itself works too.
Obj& Obj::operator=(Obj o) noexcept {
  std::swap(p_, o.p_);
  return *this;
}
Obj::~Obj() {
  if (p_) Tcl_DecrRefCount(p_);
}

Obj Obj::text(std::string_view s) {
  ensure_tcl();
  return Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
}
Obj Obj::integer(long long n) {
  ensure_tcl();
  return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n)));
}
Obj Obj::real(double d) {
  ensure_tcl();
  return Obj(Tcl_NewDoubleObj(d));
}
Obj Obj::list(const std::vector<Obj>& items) {
  ensure_tcl();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  // A null Obj becomes an empty element, so the positions in the list are kept. The list takes its
  // own references to the elements, the fresh empty ones included.
  for (const auto& o : items) raw.push_back(o.get() ? o.get() : Tcl_NewObj());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}
Obj Obj::list(const std::vector<std::string>& items) {
  std::vector<Obj> objs;
  objs.reserve(items.size());
  for (const auto& s : items) objs.push_back(text(s));
  return list(objs);
}
std::string Obj::str() const {
  if (!p_) return {};
  int n = 0;
  const char* s = Tcl_GetStringFromObj(p_, &n);
  return std::string(s, static_cast<size_t>(n));
}

bool Value::empty() const {
  if (is_none()) return true;
  if (const Obj* o = obj()) return o->str().empty();
  // What is neither none nor an Obj, such as a callback, counts as given.
  return false;
}
std::string Value::str() const {
  if (const Obj* o = obj()) return o->str();
  return {};
}

bool Options::has(std::string_view name) const { return get(name) != nullptr; }
const Value* Options::get(std::string_view name) const {
  for (const auto& o : items_)
    if (o.name == name) return &o.value;
  return nullptr;
}
Value Options::value_or(std::string_view name, Value fallback) const {
  const Value* v = get(name);
  // An empty text counts as not given here, unlike in set_default, which leaves it in place.
  return (v && !v->empty()) ? *v : fallback;
}
std::optional<Value> Options::take(std::string_view name) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->name == name) {
      // Moved out before the erase, which destroys the entry together with its value.
      Value v = std::move(it->value);
      items_.erase(it);
      return v;
    }
  }
  return std::nullopt;
}
Options& Options::set(std::string_view name, Value v) {
  for (auto& o : items_) {
    if (o.name == name) {
      // A name that is already there is overwritten in place, so the options keep their order and
      // no second entry is added.
      o.value = std::move(v);
      return *this;
    }
  }
  items_.push_back({std::string(name), std::move(v)});
  return *this;
}
Options& Options::set_default(std::string_view name, Value v) {
  const Value* have = get(name);
  if (!have || have->is_none()) set(name, std::move(v));
  return *this;
}

// ---------------------------------------------------------------- the interpreter

struct TimerAccess {
  // Drops the id from the group alone; the caller removes the timer itself from the state.
  static void forget(Timers* g, std::uint64_t id) {
    if (g) g->ids_.erase(id);
  }
  static void remember(Timers* g, std::uint64_t id) { g->ids_.insert(id); }
};


namespace {

// Belongs to the Tcl command it was registered with: delete_proc frees it when that command is
// deleted. fn is shared so that a running call can outlive this record.
struct CmdData {
  std::shared_ptr<CommandFn> fn;
  std::string name;
};

// What belongs to one widget: its commands (by slot where a slot was named) and destroy hooks.
struct WindowRec {
  std::vector<std::string> commands;
  // Maps a slot such as "-command" to the name that fills it now; that name stands in commands
  // too.
  std::map<std::string, std::string> slots;
  std::vector<std::function<void()>> on_destroy;
};

struct PendingTimer {
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
  // The Timers object that holds this id. It is told when the timer fires or the toolkit closes,
  // so that it does not keep a dead id.
  Timers* group = nullptr;
};

// The bridge's shared state, reached through state(). interp is null while the toolkit is closed,
// and thread is the one that opened it. generation grows whenever a new interpreter is installed,
// which lets an Image tell whether its own is still the current one.
struct State {
  Tcl_Interp* interp = nullptr;
  std::uint64_t generation = 0;
  std::thread::id thread;
  std::uint64_t counter = 0;
  std::unordered_map<Tk_Window, std::unique_ptr<WindowRec>> windows;
  std::map<std::uint64_t, PendingTimer> timers;
};

State& state() {
  static State s;
  return s;
}

// One counter serves command names, widget paths and timer ids. close does not reset it, so no
// number comes back after the toolkit is opened again.
std::uint64_t next_id() { return ++state().counter; }

void fail_from_interp(Tcl_Interp* in) {
  // The text is copied into the exception, since the next command overwrites the interpreter's
  // result.
  throw TclError(Tcl_GetStringResult(in));
}

// Destroy hook of a widget that owns commands: runs its hooks, then deletes its commands.
void window_destroyed(ClientData cd, XEvent* ev) {
  if (ev->type != DestroyNotify) return;
  try {
    auto key = static_cast<Tk_Window>(cd);
    State& s = state();
    auto it = s.windows.find(key);
    if (it == s.windows.end()) return;
    // The record leaves the map before the hooks run, so a hook that destroys or registers other
    // windows cannot invalidate what is used here.
    std::unique_ptr<WindowRec> rec = std::move(it->second);
    s.windows.erase(it);
    for (auto& fn : rec->on_destroy) {
      // A hook that fails is logged and the ones after it still run.
      try {
        fn();
      } catch (...) {
        base::log_caught("a window's destroy hook");
      }
    }
    // The commands are deleted after the hooks, so a hook can still use them.
    if (s.interp)
      for (const auto& name : rec->commands) Tcl_DeleteCommand(s.interp, name.c_str());
  } catch (...) {
    base::log_caught("forgetting a destroyed window");
  }
}

// Finds the record of the widget at path, or makes it on first use together with the event handler
// that clears it. A path that names no window throws. The record is held by a unique_ptr, so the
// returned reference stays valid when the map grows, until the window is destroyed.
WindowRec& window_rec(std::string_view path) {
  Tcl_Interp* in = Tk::interp();
  std::string p(path);
  Tk_Window win = Tk_NameToWindow(in, p.c_str(), Tk_MainWindow(in));
  if (!win) fail_from_interp(in);
  State& s = state();
  auto it = s.windows.find(win);
  if (it != s.windows.end()) return *it->second;
  auto rec = std::make_unique<WindowRec>();
  WindowRec& ref = *rec;
  s.windows.emplace(win, std::move(rec));
  Tk_CreateEventHandler(win, StructureNotifyMask, window_destroyed, win);
  return ref;
}

// Runs a registered function for Tcl: the words after the command name become its arguments and
// its return value the command's result. No exception may pass through Tcl's C frames, so it is
// turned into TCL_ERROR with a text. A TclError is not logged here, as it travels on as an
// ordinary Tcl error.
int command_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  // Keep the function alive for this call even when it deletes its own command.
  std::shared_ptr<CommandFn> fn;
  try {
    fn = static_cast<CmdData*>(cd)->fn;
    std::vector<std::string> args;
    args.reserve(objc > 0 ? static_cast<size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) {
      int n = 0;
      const char* s = Tcl_GetStringFromObj(objv[i], &n);
      args.emplace_back(s, static_cast<size_t>(n));
    }
    std::string r = (*fn)(args);
    Tcl_SetObjResult(in, Tcl_NewStringObj(r.data(), static_cast<int>(r.size())));
    return TCL_OK;
  } catch (const TclError& e) {
    Tcl_SetObjResult(in, Tcl_NewStringObj(e.what(), -1));
    return TCL_ERROR;
  } catch (const std::exception& e) {
    std::string msg = std::string("回调出错: ") + e.what();
    base::log_line(msg + "\n" + base::short_stack());
    Tcl_SetObjResult(in, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
  } catch (...) {
    base::log_line("回调出错: 未知异常");
    Tcl_SetObjResult(in, Tcl_NewStringObj("unknown exception", -1));
    return TCL_ERROR;
  }
}

// A binding's handler asks for "break" by this exception, turned into TCL_BREAK below.
struct BreakSignal {};

// Works like command_proc, but drops the function's return value and knows one more outcome:
// TCL_BREAK keeps Tk from running the scripts of the event's later bind tags.
int bind_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  std::shared_ptr<CommandFn> fn;
  try {
    fn = static_cast<CmdData*>(cd)->fn;
    std::vector<std::string> args;
    for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
    (*fn)(args);
    Tcl_ResetResult(in);
    return TCL_OK;
  } catch (const BreakSignal&) {
    Tcl_ResetResult(in);
    return TCL_BREAK;
  } catch (const TclError& e) {
    Tcl_SetObjResult(in, Tcl_NewStringObj(e.what(), -1));
    return TCL_ERROR;
  } catch (const std::exception& e) {
    std::string msg = std::string("事件回调出错: ") + e.what();
    base::log_line(msg + "\n" + base::short_stack());
    Tcl_SetObjResult(in, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
  } catch (...) {
    base::log_line("事件回调出错: 未知异常");
    Tcl_SetObjResult(in, Tcl_NewStringObj("unknown exception", -1));
    return TCL_ERROR;
  }
}

void delete_proc(ClientData cd) { delete static_cast<CmdData*>(cd); }

std::string register_command(CommandFn fn, Tcl_ObjCmdProc* proc, std::string_view owner,
                             std::string_view slot) {
  Tcl_Interp* in = Tk::interp();
  // The owner is looked up before anything is created, so an unknown path throws with nothing to
  // undo.
  WindowRec* rec = owner.empty() ? nullptr : &window_rec(owner);
  std::string name = "::meridoka::cb" + std::to_string(next_id());
  auto* data = new CmdData{std::make_shared<CommandFn>(std::move(fn)), name};
  Tcl_CreateObjCommand(in, name.c_str(), proc, data, delete_proc);
  if (rec) {
    if (!slot.empty()) {
      std::string key(slot);
      auto old = rec->slots.find(key);
      if (old != rec->slots.end()) {
        // The slot's old command goes as soon as its successor exists. Without this, a widget
        // whose -command is set again and again would collect commands until it is destroyed.
        std::erase(rec->commands, old->second);
        Tcl_DeleteCommand(in, old->second.c_str());
      }
      rec->slots[key] = name;
    }
    rec->commands.push_back(name);
  }
  return name;
}

int to_int_field(const std::string& s) {
  if (s.empty() || s == "??") return 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str()) return 0;
  // Clamped to a range that fits int: "5000000000" gives 1000000000.
  if (v > 1000000000L) return 1000000000;
  if (v < -1000000000L) return -1000000000;
  return static_cast<int>(v);
}

// The background-error handler: one line in app.log instead of Tk's dialog.
void install_bgerror() {
  // Registered without an owner, so it stays until the interpreter goes. Tcl passes the message
  // and a dictionary of return options, whose -errorinfo holds the stack trace.
  std::string name = make_command([](const std::vector<std::string>& args) -> std::string {
    std::string msg = args.empty() ? std::string() : args[0];
    std::string info;
    if (args.size() > 1) {
      try {
        info = eval({"dict", "get", args[1], "-errorinfo"}).str();
      } catch (...) {
        // An error without its -errorinfo is reported with its message alone.
      }
    }
    base::log_line("界面后台错误: " + msg + (info.empty() ? "" : "\n" + info));
    return {};
  });
  // The empty path names this interpreter itself.
  eval({"interp", "bgerror", "", name});
}

}  // namespace

namespace {
int log_x_error(ClientData, XErrorEvent* e) {
  try {
    char text[128] = {0};
    // The buffer starts zeroed and its last byte is held back, so the text ends in a zero.
    XGetErrorText(e->display, e->error_code, text, sizeof text - 1);
    base::log_line(std::string("X error ") + text + " request " + std::to_string(e->request_code) + "." +
                   std::to_string(e->minor_code) + " resource 0x" +
                   [&] { char b[32]; std::snprintf(b, sizeof b, "%lx", e->resourceid); return std::string(b); }());
  } catch (...) {
    // Logging never throws; the error is passed over all the same.
  }
  // 0 tells Tk that the error has been dealt with, so it is not passed on to Xlib's handler.
  return 0;
}
}  // namespace

std::pair<bool, std::string> Tk::open(std::string_view app_name) {
  State& s = state();
  // A second open keeps the running interpreter and ignores app_name.
  if (s.interp) return {true, ""};
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) return {false, "no display"};
  ensure_tcl();
  install_font_aliases();
  Tcl_Interp* in = Tcl_CreateInterp();
  std::string name(app_name);
  // Tk_Init reads these variables: argv0 gives the application its name, and an empty argv leaves
  // no options to parse.
  Tcl_SetVar(in, "argv0", name.c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar(in, "argv", "", TCL_GLOBAL_ONLY);
  Tcl_SetVar(in, "argc", "0", TCL_GLOBAL_ONLY);
  if (Tcl_Init(in) != TCL_OK || Tk_Init(in) != TCL_OK) {
    // Copied before the interpreter is deleted, because the result goes with it.
    std::string err = Tcl_GetStringResult(in);
    Tcl_DeleteInterp(in);
    return {false, err};
  }
  // Set before the first eval below, which asks Tk::interp for the interpreter and has its thread
  // checked.
  s.interp = in;
  ++s.generation;
  s.thread = std::this_thread::get_id();
  // A protocol error about a window that went away meanwhile must not end the program with
  // every transfer in it: Xlib's own handler exits. Tk's handlers registered for particular
  // requests still run first; whatever is left is logged and passed over.
  if (Tk_Window main = Tk_MainWindow(in)) Tk_CreateErrorHandler(Tk_Display(main), -1, -1, -1, log_x_error, nullptr);
  try {
    // Hides the root window that Tk_Init made, which would otherwise appear once events are
    // handled.
    eval({"wm", "withdraw", "."});
    install_bgerror();
  } catch (const std::exception& e) {
    close();
    return {false, e.what()};
  }
  return {true, ""};
}

bool Tk::is_open() { return state().interp != nullptr; }

void Tk::close() {
  State& s = state();
  if (!s.interp) return;
  // The timers go first, so those pending cannot fire while the windows are torn down. Their ids
  // are also dropped from their groups, since a Timers object may outlive the interpreter.
  for (auto& [id, t] : s.timers) {
    Tcl_DeleteTimerHandler(t.token);
    TimerAccess::forget(t.group, id);
  }
  s.timers.clear();
  Tcl_Interp* in = s.interp;
  // Destroy the windows while the interpreter is whole, so that their hooks run normally.
  try {
    eval({"destroy", "."});
  } catch (...) {
    base::log_caught("destroying the windows");
  }
  s.windows.clear();
  // Cleared only now, because the hooks run by destroy still need Tk::interp to answer.
  s.interp = nullptr;
  Tcl_DeleteInterp(in);
}

// The check that eval, the timers and the event loops go through. While the toolkit is closed, or
// on a thread other than the one that opened it, this throws before Tcl is touched.
Tcl_Interp* Tk::interp() {
  State& s = state();
  if (!s.interp) throw TclError("the toolkit is not open");
  if (s.thread != std::this_thread::get_id()) throw TclError("the toolkit is used off its thread");
  return s.interp;
}

void Tk::mainloop() {
  // Called for its checks alone; the result is not needed.
  interp();
  Tk_MainLoop();
}

void Tk::update() {
  interp();
  // TCL_DONT_WAIT ends the loop once nothing is ready, instead of sleeping until the next event.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

// Handles events for about the given time: it drains what is ready, sleeps 5 ms and looks again.
// The time is checked after a drain, so even 0 seconds handles what is waiting. It stops early
// when a handler closes the toolkit.
void Tk::pump(double seconds) {
  interp();
  double end = base::monotonic() + seconds;
  do {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    if (base::monotonic() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (is_open());
}

// ---------------------------------------------------------------- commands

Obj eval(const std::vector<Obj>& words) {
  Tcl_Interp* in = Tk::interp();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(words.size());
  for (const auto& w : words) raw.push_back(w.get() ? w.get() : Tcl_NewObj());
  // Tcl_EvalObjv takes its own references to the words it is given.
  for (Tcl_Obj* o : raw) Tcl_IncrRefCount(o);
  // The words go in as separate values and are not parsed as a script, so spaces, brackets or a $
  // in a text need no quoting.
  int code = Tcl_EvalObjv(in, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
  // This also frees the empty values made above for null words, unless Tcl has kept them.
  for (Tcl_Obj* o : raw) Tcl_DecrRefCount(o);
  if (code != TCL_OK) fail_from_interp(in);
  // The returned Obj holds its own reference, so the value outlives the next command.
  return Obj(Tcl_GetObjResult(in));
}

Obj eval(std::initializer_list<Word> words) {
  std::vector<Obj> objs;
  objs.reserve(words.size());
  for (const auto& w : words) objs.push_back(w.obj);
  return eval(objs);
}

std::string call(std::initializer_list<Word> words) { return eval(words).str(); }

namespace {
void append_options(std::vector<Obj>& objs, const Options& opts, std::string_view owner) {
  for (const auto& o : opts.items()) {
    // An option of none is not sent at all, so Tk keeps its default or current value.
    if (o.value.is_none()) continue;
    objs.push_back(Obj::text("-" + o.name));
    if (const Callback* cb = o.value.callback()) {
      // Copied, because opts may be gone by the time the callback fires.
      Callback f = *cb;
      // The option's name is the slot, so configuring -command again replaces the command made for
      // it before.
      objs.push_back(Obj::text(make_command(
          [f](const std::vector<std::string>&) {
            f();
            return std::string();
          },
          owner, "-" + o.name)));
    } else {
      objs.push_back(*o.value.obj());
    }
  }
}
}  // namespace

std::string call_with(std::initializer_list<Word> words, const Options& opts,
                      std::string_view owner) {
  std::vector<Obj> objs;
  for (const auto& w : words) objs.push_back(w.obj);
  append_options(objs, opts, owner);
  return eval(objs).str();
}

// A missing widget, a closed toolkit and a call from the wrong thread all end in false, without a
// log line.
bool try_call(std::initializer_list<Word> words) noexcept {
  try {
    eval(words);
    return true;
  } catch (...) {
    return false;
  }
}

long long to_int(const Obj& o) {
  Tcl_Interp* in = Tk::interp();
  Tcl_WideInt v = 0;
  if (!o.get() || Tcl_GetWideIntFromObj(in, o.get(), &v) != TCL_OK) {
    // Tk answers some sizes as reals ("12.0"): take their whole part.
    double d = 0;
    // The bounds keep the cast within long long; "12.7" gives 12.
    if (o.get() && Tcl_GetDoubleFromObj(in, o.get(), &d) == TCL_OK && d > -9e15 && d < 9e15)
      return static_cast<long long>(d);
    throw TclError("expected a whole number but got \"" + o.str() + "\"");
  }
  return static_cast<long long>(v);
}

double to_double(const Obj& o) {
  Tcl_Interp* in = Tk::interp();
  double d = 0;
  if (!o.get() || Tcl_GetDoubleFromObj(in, o.get(), &d) != TCL_OK)
    throw TclError("expected a number but got \"" + o.str() + "\"");
  return d;
}

std::vector<Obj> to_list(const Obj& o) {
  Tcl_Interp* in = Tk::interp();
  std::vector<Obj> out;
  if (!o.get()) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(in, o.get(), &n, &items) != TCL_OK) fail_from_interp(in);
  // Each element gets a reference of its own, because the array belongs to the list value and may
  // go with it.
  for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
  return out;
}

std::vector<std::string> to_strings(const Obj& o) {
  std::vector<std::string> out;
  for (const auto& item : to_list(o)) out.push_back(item.str());
  return out;
}

std::string make_command(CommandFn fn, std::string_view owner, std::string_view slot) {
  return register_command(std::move(fn), command_proc, owner, slot);
}

void delete_command(const std::string& name) {
  State& s = state();
  // Deleting a name that is already gone does no harm, so a command owned by a widget can be
  // deleted early and named again when the widget goes.
  if (s.interp) Tcl_DeleteCommand(s.interp, name.c_str());
}

void on_destroy(std::string_view path, std::function<void()> fn) {
  // Hooks run in the order they were added. The path must name an existing widget, else this
  // throws.
  window_rec(path).on_destroy.push_back(std::move(fn));
}

void bind_event(std::string_view tag, std::string_view sequence, EventHandler handler, bool add) {
  // Copies of fn share this one handler, and with it whatever state the handler keeps.
  auto shared = std::make_shared<EventHandler>(std::move(handler));
  CommandFn fn = [shared](const std::vector<std::string>& a) -> std::string {
    Event ev;
    auto at = [&](size_t i) -> const std::string& {
      static const std::string none;
      return i < a.size() ? a[i] : none;
    };
    // These positions follow the order of the %-fields in the script below; the two must change
    // together.
    ev.widget = at(0);
    ev.x = to_int_field(at(1));
    ev.y = to_int_field(at(2));
    ev.x_root = to_int_field(at(3));
    ev.y_root = to_int_field(at(4));
    ev.delta = to_int_field(at(5));
    ev.width = to_int_field(at(6));
    ev.height = to_int_field(at(7));
    ev.button = to_int_field(at(8));
    ev.keysym = at(9) == "??" ? std::string() : at(9);
    ev.state = to_int_field(at(10));
    (*shared)(ev);
    // stop is looked at after the handler has returned, so setting it does not cut the handler
    // short.
    if (ev.stop) throw BreakSignal{};
    return {};
  };
  // A bind tag that is a widget owns its commands; other tags (classes, "all") keep theirs
  // until the interpreter goes.
  bool is_widget = !tag.empty() && tag[0] == '.' && exists(tag);
  // An added binding gets no slot. In one, its command would push out that of the earlier binding,
  // whose script is still in place.
  std::string slot = add ? std::string() : "bind " + std::string(sequence);
  std::string name = register_command(std::move(fn), bind_proc, is_widget ? tag : std::string_view(),
                                      is_widget ? std::string_view(slot) : std::string_view());
  // The script is our own command name followed by Tk's %-fields, which Tk quotes itself. Tk
  // runs the scripts of all of an event's bind tags once it has matched them, so a handler that
  // destroys a window (a click that closes its dialog) leaves later tags naming the window's
  // deleted command: the script asks first whether it is still there.
  std::string script = "if {[info commands " + name + "] ne {}} {" + name + " %W %x %y %X %Y %D %w %h %b %K %s}";
  // A leading + appends to what is bound to this sequence already; without it the old script is
  // replaced.
  eval({"bind", tag, sequence, add ? "+" + script : script});
}

// ---------------------------------------------------------------- widgets

std::string new_path(std::string_view parent, std::string_view prefix) {
  std::string p(parent);
  // The root's path is itself a dot, so none is added: with id 7 and prefix "row", parent "."
  // gives ".row7" and parent ".a" gives ".a.row7".
  if (p != ".") p += ".";
  p += prefix;
  p += std::to_string(next_id());
  return p;
}

std::string create(std::string_view type, std::string_view path, const Options& opts) {
  Options plain, callbacks;
  for (const auto& o : opts.items()) {
    if (o.value.is_callback())
      callbacks.set(o.name, o.value);
    else
      plain.set(o.name, o.value);
  }
  // The widget has to exist before its callbacks are set, because their commands are recorded
  // under its window.
  call_with({type, path}, plain);
  if (!callbacks.empty()) configure(path, callbacks);
  return std::string(path);
}

void configure(std::string_view path, const Options& opts) {
  // Tk answers a bare configure with a listing of the widget's options, so with nothing to set it
  // is not called.
  if (opts.empty()) return;
  call_with({path, "configure"}, opts, path);
}

std::string cget(std::string_view path, std::string_view option) {
  return call({path, "cget", "-" + std::string(option)});
}

bool exists(std::string_view path) {
  try {
    return call({"winfo", "exists", path}) == "1";
  } catch (...) {
    // A closed toolkit or the wrong thread counts as no widget instead of an error.
    return false;
  }
}

std::string winfo(std::string_view what, std::string_view path) {
  return call({"winfo", what, path});
}

long long winfo_int(std::string_view what, std::string_view path) {
  return to_int(eval({"winfo", what, path}));
}

void destroy(std::string_view path) noexcept {
  try {
    // Once the toolkit is closed its windows are gone too, so this does nothing then and logs
    // nothing.
    if (Tk::is_open()) eval({"destroy", path});
  } catch (...) {
    base::log_caught("destroying a window");
  }
}

// ---------------------------------------------------------------- timers

namespace {
void timer_proc(ClientData cd) {
  // The client data is the id itself and not a pointer, so a timer that has been forgotten is
  // simply not found.
  auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cd));
  State& s = state();
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return;
  // Taken out of the state and its group before it runs, so fn may start a new timer, cancel this
  // id or destroy the group.
  PendingTimer t = std::move(it->second);
  s.timers.erase(it);
  TimerAccess::forget(t.group, id);
  try {
    if (t.fn) t.fn();
  } catch (const std::exception& e) {
    base::log_line(std::string("定时任务出错: ") + e.what() + "\n" + base::short_stack());
  } catch (...) {
    base::log_line("定时任务出错: 未知异常");
  }
}
}  // namespace

Timers::~Timers() { cancel_all(); }

std::uint64_t Timers::after(int ms, std::function<void()> fn) {
  Tk::interp();
  State& s = state();
  std::uint64_t id = next_id();
  PendingTimer t;
  t.fn = std::move(fn);
  t.group = this;
  // The handler runs only from the event loop, so the id is recorded in both places below before
  // it can fire. A negative delay counts as 0.
  t.token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc,
                                   reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(id)));
  s.timers.emplace(id, std::move(t));
  TimerAccess::remember(this, id);
  return id;
}

void Timers::cancel(std::uint64_t id) {
  ids_.erase(id);
  State& s = state();
  auto it = s.timers.find(id);
  // A timer that has fired already has no entry left, so cancelling it late is harmless.
  if (it == s.timers.end()) return;
  Tcl_DeleteTimerHandler(it->second.token);
  s.timers.erase(it);
}

void Timers::cancel_all() {
  // A copy, since cancel erases from ids_ while the loop runs.
  auto ids = ids_;
  for (auto id : ids) cancel(id);
  ids_.clear();
}

// ---------------------------------------------------------------- images

Image::Image(std::string name) : name_(std::move(name)), generation_(state().generation) {}

Image& Image::operator=(Image&& o) noexcept {
  if (this != &o) {
    // The present image moves into gone, whose destructor deletes it at the end of the block. o
    // loses its name below, so the image taken over has one owner.
    Image gone(std::move(*this));
    name_ = std::exchange(o.name_, {});
    generation_ = o.generation_;
  }
  return *this;
}

Image::~Image() {
  // An image of an interpreter that has been closed went with it.
  if (name_.empty() || !Tk::is_open() || generation_ != state().generation) return;
  try {
    eval({"image", "delete", name_});
  } catch (...) {
    // A destructor: an image that cannot be deleted goes with its interpreter.
  }
}

int Image::width() const { return static_cast<int>(to_int(eval({"image", "width", name_}))); }
int Image::height() const { return static_cast<int>(to_int(eval({"image", "height", name_}))); }

}  // namespace meridoka::toolkit
