// The program's icon in the desktop's system tray (tktray, the X11 system-tray protocol), with
// its menu posted at the pointer and its balloons sent as desktop notifications. Everything
// here runs on the Tk main thread of the interpreter it is given.
#pragma once

#include <tcl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace meridoka::platform {

// The tray's two fixed menu texts (the same in every language).
inline constexpr const char* TRAY_MENU_OPEN = "打开 MERIDOKA 窗口";
inline constexpr const char* TRAY_MENU_QUIT = "退出 MERIDOKA";

// True when the tktray package loads into interp and a tray host owns the system-tray
// selection of the display right now.
bool available(Tcl_Interp* interp);

// Where the tray's diagnostic log is: meridoka_tray_icon.log in a private per-user folder
// (0700) under XDG_RUNTIME_DIR, else under the temporary folder (TMPDIR, else /tmp) as
// "meridoka-<uid>".
std::filesystem::path tray_log_path();
// One "[%H:%M:%S] message" line in the tray log (CR LF, opened with O_NOFOLLOW, mode 0600).
void _dbg_log(std::string_view msg) noexcept;

class Tray {
 public:
  // Only stores: no icon exists before start. The tooltip is kept cut to 120 characters.
  Tray(Tcl_Interp* interp, std::string tooltip = "MERIDOKA", std::function<void()> on_open = {},
       std::function<void()> on_quit = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Makes the icon (it docks into the tray host now or when one appears, and again after the
  // host restarts). False when already started or the icon cannot be made.
  bool start();
  // Removes the icon and its menu; safe before start and more than once.
  void stop();
  // A notice next to the icon: a desktop notification, title cut to 60 characters and text to
  // 250. Nothing before start or after stop.
  void balloon(std::string_view title, std::string_view text);
  // Replaces the stored tooltip ("MERIDOKA" for an empty text).
  void set_tooltip(std::string_view text);

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] const std::string& tooltip() const { return tooltip_; }
  // Whether the icon sits in a tray host now.
  [[nodiscard]] bool docked() const;
  // The icon widget's path ("" before start).
  [[nodiscard]] const std::string& path() const { return path_; }

  // The icon files: icon.ico and icon.png beside the executable, or in its build_assets or
  // build folder; empty when none exists. The tray shows the ICO file's image of
  // TRAY_ICON_SIZE, else the PNG, else a drawn image.
  static std::filesystem::path icon_file();
  static std::filesystem::path icon_ico_file();

 private:
  static int cmd_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]);
  bool eval(std::initializer_list<std::string_view> words);
  void fire(const std::function<void()>& fn);

  Tcl_Interp* interp_;
  std::string tooltip_;
  std::function<void()> on_open_;
  std::function<void()> on_quit_;
  bool running_ = false;
  std::string path_;
  std::string menu_;
  std::string image_;
  std::string cmd_;
  std::string icon_path_;
};

// The size in pixels of the picture a tray host shows for an icon.
inline constexpr int TRAY_ICON_SIZE = 22;

// The PNG image an ICO file holds for size x size pixels (the exact size, else the smallest
// larger one, else the largest); "" when the file is not an icon file or holds no PNG image.
std::string ico_png_image(std::string_view ico, int size);

// Cuts text to its first n characters (UTF-8 code points).
std::string cut_chars(std::string_view text, std::size_t n);

}  // namespace meridoka::platform
