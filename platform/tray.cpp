// The tray icon over tktray, its menu, and its balloons as desktop notifications.
#include "platform/tray.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "platform/notifications.h"

namespace meridoka::platform {

namespace fs = std::filesystem;

namespace {

// Shows an icon in the X11 system tray through the tktray Tcl package, with a popup menu and
// callbacks for opening and quitting. Tray::start registers a Tcl command that carries the Tray's
// address; the click bindings and menu entries are scripts calling it, and cmd_proc maps its first
// argument to an action. Tray::stop removes the widgets, the image and that command, and the
// destructor calls it because the command must not outlive the object. The counter gives each
// start new names, so several trays can share an interpreter.
std::atomic<unsigned> tray_counter{0};

// The drawn icon used when no icon.png is found: a teal tile with a white inner square.
void draw_fallback(Tcl_Interp* in, const std::string& image) {
  std::string teal = "#2FB8A6", white = "#FFFFFF";
  auto put = [&](const std::string& color, int x0, int y0, int x1, int y1) {
    std::vector<Tcl_Obj*> w;
    for (const std::string& s : {image, std::string("put"), color, std::string("-to")})
      w.push_back(Tcl_NewStringObj(s.c_str(), -1));
    for (int v : {x0, y0, x1, y1}) w.push_back(Tcl_NewIntObj(v));
    for (auto* o : w) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(in, int(w.size()), w.data(), TCL_EVAL_GLOBAL);
    for (auto* o : w) Tcl_DecrRefCount(o);
  };
  // The -to corner is exclusive: teal covers pixels 0 to 21, white 6 to 15 and teal again 8 to 13,
  // which leaves a white ring two pixels wide. Later calls paint over earlier ones, so the order
  // matters.
  put(teal, 0, 0, 22, 22);
  put(white, 6, 6, 16, 16);
  put(teal, 8, 8, 14, 14);
}

}  // namespace

// Keeps at most n UTF-8 characters. Bytes of the form 10xxxxxx continue a character and are not
// counted, so the cut falls before a lead byte and does not split one. For "é1" and n = 1, C3
// counts as one, A9 is passed over and "1" stops the loop: two bytes stay.
std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

fs::path tray_log_path() {
  try {
    fs::path dir;
    std::string run = base::env_or("XDG_RUNTIME_DIR", "");
    if (!run.empty() && run.front() == '/') {
      dir = fs::path(run) / "meridoka";
    } else {
      std::string tmp = base::env_or("TMPDIR", "");
      if (tmp.empty() || tmp.front() != '/') tmp = "/tmp";
      dir = fs::path(tmp) / ("meridoka-" + std::to_string(::getuid()));
    }
    // The folder must be ours alone: made 0700, refused when it is a link or someone else's.
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    // The result of mkdir is not looked at, since the folder may exist from an earlier run; what
    // lstat finds decides. Any group or other permission bit refuses it: 0750 & 077 leaves 050.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
      return {};
    return dir / "meridoka_tray_icon.log";
  } catch (...) {
    return {};
  }
}

void _dbg_log(std::string_view msg) noexcept {
  try {
    fs::path p = tray_log_path();
    if (p.empty()) return;
    std::string line = "[" + base::local_time_text(base::now(), "%H:%M:%S") + "] ";
    for (char c : msg) {
      if (c == '\n') line += "\r\n";
      else line.push_back(c);
    }
    line += "\r\n";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
  }
}

// True when tktray loads, the interpreter has a main window and some client owns the tray
// selection of its screen, _NET_SYSTEM_TRAY_S0 for screen 0. Without an owner there is no tray to
// dock in.
bool available(Tcl_Interp* interp) {
  try {
    if (!interp) return false;
    if (Tcl_PkgRequire(interp, "tktray", nullptr, 0) == nullptr) {
      Tcl_ResetResult(interp);
      return false;
    }
    Tk_Window main = Tk_MainWindow(interp);
    if (!main) return false;
    Display* d = Tk_Display(main);
    std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(Tk_ScreenNumber(main));
    Atom a = XInternAtom(d, sel.c_str(), False);
    return XGetSelectionOwner(d, a) != None;
  } catch (...) {
    return false;
  }
}

// Looks beside the running executable, and the first match wins. An empty path makes start draw
// the icon instead.
fs::path Tray::icon_file() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  for (const fs::path& p : {dir / "icon.png", dir / "build_assets" / "icon.png", dir / "build" / "icon.png"})
    if (fs::is_regular_file(p, ec)) return p;
  return {};
}

Tray::Tray(Tcl_Interp* interp, std::string tooltip, std::function<void()> on_open,
           std::function<void()> on_quit)
    : interp_(interp),
      tooltip_(cut_chars(tooltip.empty() ? "MERIDOKA" : tooltip, 120)),
      on_open_(std::move(on_open)),
      on_quit_(std::move(on_quit)) {}

Tray::~Tray() { stop(); }

// Each word becomes one Tcl object and is not parsed again, so a file path with spaces or brackets
// stays a single argument. The result or error text stays in the interpreter for the caller to
// read before the next call.
bool Tray::eval(std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> w;
  for (auto s : words) {
    Tcl_Obj* o = Tcl_NewStringObj(s.data(), int(s.size()));
    Tcl_IncrRefCount(o);
    w.push_back(o);
  }
  int r = Tcl_EvalObjv(interp_, int(w.size()), w.data(), TCL_EVAL_GLOBAL);
  for (auto* o : w) Tcl_DecrRefCount(o);
  return r == TCL_OK;
}

// Exceptions end here because the callers above are Tcl's C frames, which they must not cross.
void Tray::fire(const std::function<void()>& fn) {
  try {
    if (fn) fn();
  } catch (...) {
  }
}

int Tray::cmd_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  try {
    auto* self = static_cast<Tray*>(cd);
    std::string what = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (what == "open") {
      self->fire(self->on_open_);
    } else if (what == "quit") {
      self->fire(self->on_quit_);
    } else if (what == "menu" && objc > 3 && self->running_) {
      // The menu's top-left corner at the pointer; Esc or a click elsewhere closes it.
      std::vector<Tcl_Obj*> w{Tcl_NewStringObj("tk_popup", -1), Tcl_NewStringObj(self->menu_.c_str(), -1),
                              objv[2], objv[3]};
      // objv[2] and objv[3] belong to Tcl; the extra reference taken here balances the release
      // below, so that release does not free them.
      for (auto* o : w) Tcl_IncrRefCount(o);
      Tcl_EvalObjv(in, int(w.size()), w.data(), TCL_EVAL_GLOBAL);
      for (auto* o : w) Tcl_DecrRefCount(o);
      // While none of the program's windows has the keyboard (the window hidden in the tray),
      // the posted menu takes it, so that Esc reaches the menu in front and closes it. (With the
      // keyboard in a window of ours, tk_popup gives it to the menu itself and hands it back.)
      const bool shown = self->eval({"winfo", "viewable", self->menu_}) && std::string(Tcl_GetStringResult(in)) == "1";
      // Plain "focus" gives an empty string when no window of this application has the keyboard.
      // Each test reads the result before the next eval replaces it.
      if (shown && self->eval({"focus"}) && std::string(Tcl_GetStringResult(in)).empty())
        self->eval({"focus", "-force", self->menu_});
    }
  } catch (...) {
  }
  Tcl_ResetResult(in);
  return TCL_OK;
}

bool Tray::start() {
  if (running_ || !interp_) return false;
  try {
    if (Tcl_PkgRequire(interp_, "tktray", nullptr, 0) == nullptr) {
      _dbg_log(std::string("tktray 加载失败: ") + Tcl_GetStringResult(interp_));
      Tcl_ResetResult(interp_);
      return false;
    }
    unsigned n = ++tray_counter;
    path_ = ".qw_tray" + std::to_string(n);
    menu_ = ".qw_tray_menu" + std::to_string(n);
    image_ = "qw_tray_img" + std::to_string(n);
    cmd_ = "::meridoka::tray" + std::to_string(n);
    // From here on a non-empty cmd_ tells stop that there is something to take down, so a failure
    // in any later step can simply call it.
    Tcl_CreateObjCommand(interp_, cmd_.c_str(), cmd_proc, this, nullptr);

    fs::path file = icon_file();
    _dbg_log("_load_icon: exe=" + fs::read_symlink("/proc/self/exe").string());
    bool loaded = false;
    if (!file.empty()) {
      loaded = eval({"image", "create", "photo", image_, "-file", file.string()});
      _dbg_log("icon image(" + file.string() + ") -> " + (loaded ? "ok" : std::string(Tcl_GetStringResult(interp_))));
      if (loaded) icon_path_ = file.string();
    }
    if (!loaded) {
      eval({"image", "create", "photo", image_, "-width", "22", "-height", "22"});
      draw_fallback(interp_, image_);
      _dbg_log("fallback drawn icon");
    }
    if (!eval({"tktray::icon", path_, "-image", image_, "-class", "MERIDOKA"})) {
      _dbg_log(std::string("tray icon exc: ") + Tcl_GetStringResult(interp_));
      Tcl_ResetResult(interp_);
      stop();
      return false;
    }
    // Clicks: a left release opens the window, a right release posts the menu at the pointer.
    eval({"bind", path_, "<ButtonRelease-1>", cmd_ + " open"});
    // Tk replaces %X and %Y with the pointer's screen position. A click at 100,200 on the first
    // tray runs "::meridoka::tray1 menu 100 200", four words, which is why cmd_proc asks for objc
    // > 3.
    eval({"bind", path_, "<ButtonRelease-3>", cmd_ + " menu %X %Y"});
    eval({"menu", menu_, "-tearoff", "0"});
    eval({"wm", "title", menu_, "MERIDOKA"});
    eval({menu_, "add", "command", "-label", TRAY_MENU_OPEN, "-command", cmd_ + " open"});
    eval({menu_, "add", "separator"});
    eval({menu_, "add", "command", "-label", TRAY_MENU_QUIT, "-command", cmd_ + " quit"});
    Tcl_ResetResult(interp_);
    // Set last, so the menu action, docked and balloon do nothing until the widgets have been set
    // up.
    running_ = true;
    return true;
  } catch (...) {
    stop();
    return false;
  }
}

void Tray::stop() {
  try {
    if (!interp_ || cmd_.empty()) {
      running_ = false;
      return;
    }
    // A deleted interpreter must not be given scripts any more, so only this object's own state is
    // reset.
    if (Tcl_InterpDeleted(interp_)) {
      running_ = false;
      cmd_.clear();
      return;
    }
    running_ = false;
    if (!path_.empty()) eval({"destroy", path_});
    if (!menu_.empty()) eval({"destroy", menu_});
    if (!image_.empty()) eval({"image", "delete", image_});
    Tcl_DeleteCommand(interp_, cmd_.c_str());
    Tcl_ResetResult(interp_);
    // Clearing the name makes a second stop return early, as when the destructor follows an
    // explicit stop.
    cmd_.clear();
  } catch (...) {
  }
}

bool Tray::docked() const {
  try {
    if (!running_ || Tcl_InterpDeleted(interp_)) return false;
    // Built by hand because eval is not a const method.
    Tcl_Obj* w[2] = {Tcl_NewStringObj(path_.c_str(), -1), Tcl_NewStringObj("docked", -1)};
    for (auto* o : w) Tcl_IncrRefCount(o);
    int r = Tcl_EvalObjv(interp_, 2, w, TCL_EVAL_GLOBAL);
    for (auto* o : w) Tcl_DecrRefCount(o);
    int b = 0;
    bool ok = r == TCL_OK && Tcl_GetBooleanFromObj(interp_, Tcl_GetObjResult(interp_), &b) == TCL_OK && b;
    Tcl_ResetResult(interp_);
    return ok;
  } catch (...) {
    return false;
  }
}

void Tray::balloon(std::string_view title, std::string_view text) {
  if (!running_) return;
  // icon_path_ is empty while the drawn icon is in use, as it is set only once an icon file has
  // loaded.
  notify(cut_chars(title, 60), cut_chars(text, 250), icon_path_);
}

void Tray::set_tooltip(std::string_view text) {
  tooltip_ = cut_chars(text.empty() ? std::string_view("MERIDOKA") : text, 120);
}

}  // namespace meridoka::platform
