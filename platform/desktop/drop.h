// The window's drop target: files dropped from other programs. A Target accepts every drag
// with the copy effect, keeps the hover flag and, at the drop, reads the data object (file
// list, then virtual files staged into the stage folder, then a single file name) and hands
// the paths to its callback, which only queues them. register_target makes one window the
// target; a window is registered once, and a failed registration of the same window is
// retried only after a growing pause. On X11 the system side is tkdnd (XDND) with our own
// text/uri-list decoding; tests install a fake system through set_system.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drop_data.h"

namespace meridoka::platform::drop {

using FilesFn = std::function<void(const std::vector<std::string>&)>;

// A drag over the window now (set by enter, cleared by leave and drop).
bool hovering();

class Target {
 public:
  Target(FilesFn on_files, std::string stage_dir) : on_files_(std::move(on_files)), stage_dir_(std::move(stage_dir)) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  // Each returns the effect: always DROPEFFECT_COPY. None of them throws.
  std::uint32_t drag_enter() noexcept;
  std::uint32_t drag_over() noexcept;
  void drag_leave() noexcept;
  std::uint32_t drop(DataObject* data) noexcept;
  void set_stage_dir(std::string dir) { stage_dir_ = std::move(dir); }

 private:
  FilesFn on_files_;
  std::string stage_dir_;
  bool busy_ = false;
};

// The windowing system's side of registration.
class System {
 public:
  virtual ~System() = default;
  virtual bool init() = 0;
  // S_OK or a failure code; target stays alive as long as the process.
  virtual std::int32_t register_window(std::uintptr_t win, Tcl_Interp* interp, const std::string& path, Target* target) = 0;
  virtual void revoke(std::uintptr_t win) = 0;
};
// Replaces the system side (tests); the X11 one is used until then.
void set_system(std::unique_ptr<System> sys);

// The widget a registration is for: the toolkit root of the window.
struct Widget {
  Tcl_Interp* interp = nullptr;
  std::string path = ".";
};

// Makes win the drop target. True when win is now the registered window (also when it
// already was). A failed attempt for a window makes the next attempts for it wait 0.25 s,
// then 0.5 s, 1 s, ... up to 30 s; those attempts return false without asking the system.
bool register_target(std::uintptr_t win, const Widget& widget, FilesFn on_files, const std::string& stage_dir);
// Revokes win's registration, or the registered window's when win is 0.
void unregister(std::uintptr_t win = 0);
bool is_registered(std::uintptr_t win);
// Forgets the registration, the back-off and the hover flag (tests).
void reset_for_tests();

// A text/uri-list as bytes: one URI a line (CR LF or LF), "#" lines skipped; file: URIs of
// this host are percent-decoded to bytes and then read as UTF-8 (bad sequences become
// U+FFFD); other URIs are kept as they are.
std::vector<std::string> decode_uri_list(std::string_view bytes);

}  // namespace meridoka::platform::drop
