// The tray icon over tktray, its menu, and its balloons as desktop notifications.
#include "platform/desktop/tray.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tk.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "base/app_log.h"
#include "base/clock.h"
#include "platform/services/notifications.h"

namespace meridoka::platform {

namespace fs = std::filesystem;

namespace {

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
  put(teal, 0, 0, 22, 22);
  put(white, 6, 6, 16, 16);
  put(teal, 8, 8, 14, 14);
}

// The base64 text of bytes (standard alphabet, "=" padding), as Tk's photo -data takes it.
std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? abc[v & 63] : '=');
  }
  return out;
}

// The whole file when it is a regular file of at most max bytes; nothing otherwise.
std::optional<std::string> read_small_file(const fs::path& p, std::size_t max) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= max) {
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string ico_png_image(std::string_view ico, int size) {
  auto u16 = [&](std::size_t at) {
    return unsigned(static_cast<unsigned char>(ico[at])) | unsigned(static_cast<unsigned char>(ico[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return {};
  const std::size_t count = u16(4);
  if (ico.size() < 6 + 16 * count) return {};
  static constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  std::string_view best;
  int best_rank = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    const int w = static_cast<unsigned char>(ico[e]) ? static_cast<unsigned char>(ico[e]) : 256;
    const std::uint32_t len = u32(e + 8), off = u32(e + 12);
    if (off > ico.size() || len > ico.size() - off) continue;
    std::string_view img = ico.substr(off, len);
    if (img.substr(0, PNG_SIGNATURE.size()) != PNG_SIGNATURE) continue;  // only PNG images are read here
    // The exact size, else the smallest larger one, else the largest.
    const int rank = w >= size ? w - size : 1000 + (size - w);
    if (best.empty() || rank < best_rank) {
      best = img;
      best_rank = rank;
    }
  }
  return std::string(best);
}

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
    // Logging never throws: a line that cannot be written is dropped.
  }
}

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

namespace {

// The first of the candidate places beside the executable where a regular file of this name is.
fs::path beside_program(const char* name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  for (const fs::path& p : {dir / name, dir / "build_assets" / name, dir / "build" / name})
    if (fs::is_regular_file(p, ec)) return p;
  return {};
}

}  // namespace

fs::path Tray::icon_file() { return beside_program("icon.png"); }

fs::path Tray::icon_ico_file() { return beside_program("icon.ico"); }

Tray::Tray(Tcl_Interp* interp, std::string tooltip, std::function<void()> on_open,
           std::function<void()> on_quit)
    : interp_(interp),
      tooltip_(cut_chars(tooltip.empty() ? "MERIDOKA" : tooltip, 120)),
      on_open_(std::move(on_open)),
      on_quit_(std::move(on_quit)) {}

Tray::~Tray() { stop(); }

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

void Tray::fire(const std::function<void()>& fn) {
  try {
    if (fn) fn();
  } catch (...) {
    base::log_caught("a tray menu entry");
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
      for (auto* o : w) Tcl_IncrRefCount(o);
      Tcl_EvalObjv(in, int(w.size()), w.data(), TCL_EVAL_GLOBAL);
      for (auto* o : w) Tcl_DecrRefCount(o);
      // While none of the program's windows has the keyboard (the window hidden in the tray),
      // the posted menu takes it, so that Esc reaches the menu in front and closes it. (With the
      // keyboard in a window of ours, tk_popup gives it to the menu itself and hands it back.)
      const bool shown = self->eval({"winfo", "viewable", self->menu_}) && std::string(Tcl_GetStringResult(in)) == "1";
      if (shown && self->eval({"focus"}) && std::string(Tcl_GetStringResult(in)).empty())
        self->eval({"focus", "-force", self->menu_});
    }
  } catch (...) {
    base::log_caught("posting the tray menu");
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
    Tcl_CreateObjCommand(interp_, cmd_.c_str(), cmd_proc, this, nullptr);

    fs::path file = icon_file();
    _dbg_log("_load_icon: exe=" + fs::read_symlink("/proc/self/exe").string());
    bool loaded = false;
    if (!file.empty()) icon_path_ = file.string();
    // The icon file's image of the tray's size; else icon.png as it is.
    if (fs::path ico = icon_ico_file(); !ico.empty()) {
      std::string png;
      if (auto bytes = read_small_file(ico, 4 << 20)) png = ico_png_image(*bytes, TRAY_ICON_SIZE);
      loaded = !png.empty() && eval({"image", "create", "photo", image_, "-format", "png", "-data", base64(png)});
      _dbg_log("icon image(" + ico.string() + ") size=" + std::to_string(TRAY_ICON_SIZE) + " -> " +
               (loaded ? "ok" : "None"));
      Tcl_ResetResult(interp_);
    }
    if (!loaded && !file.empty()) {
      loaded = eval({"image", "create", "photo", image_, "-file", file.string()});
      _dbg_log("icon image(" + file.string() + ") -> " + (loaded ? "ok" : std::string(Tcl_GetStringResult(interp_))));
    }
    if (!loaded) {
      eval({"image", "create", "photo", image_, "-width", "22", "-height", "22"});
      draw_fallback(interp_, image_);
      _dbg_log("fallback drawn icon");
    }
    // The icon is made undocked and takes its size first; only then is it offered to the tray
    // host. Once the host has embedded it, a size request of its window goes to the host,
    // which leaves one for the size it already gave unanswered, and Tk then waits 2 s for
    // the answer on the main thread.
    if (!eval({"tktray::icon", path_, "-image", image_, "-class", "MERIDOKA", "-visible", "0"})) {
      _dbg_log(std::string("tray icon exc: ") + Tcl_GetStringResult(interp_));
      Tcl_ResetResult(interp_);
      stop();
      return false;
    }
    eval({"update", "idletasks"});
    eval({path_, "configure", "-visible", "1"});
    // Clicks: a left release opens the window, a right release posts the menu at the pointer.
    eval({"bind", path_, "<ButtonRelease-1>", cmd_ + " open"});
    eval({"bind", path_, "<ButtonRelease-3>", cmd_ + " menu %X %Y"});
    eval({"menu", menu_, "-tearoff", "0"});
    eval({"wm", "title", menu_, "MERIDOKA"});
    eval({menu_, "add", "command", "-label", TRAY_MENU_OPEN, "-command", cmd_ + " open"});
    eval({menu_, "add", "separator"});
    eval({menu_, "add", "command", "-label", TRAY_MENU_QUIT, "-command", cmd_ + " quit"});
    Tcl_ResetResult(interp_);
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
    cmd_.clear();
  } catch (...) {
    base::log_caught("removing the tray icon");
  }
}

bool Tray::docked() const {
  try {
    if (!running_ || Tcl_InterpDeleted(interp_)) return false;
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
  notify(cut_chars(title, 60), cut_chars(text, 250), icon_path_);
}

void Tray::set_tooltip(std::string_view text) {
  tooltip_ = cut_chars(text.empty() ? std::string_view("MERIDOKA") : text, 120);
}

}  // namespace meridoka::platform
