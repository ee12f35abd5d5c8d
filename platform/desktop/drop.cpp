// The drop target's behaviour and its registration, the same for every system side.
#include "platform/desktop/drop.h"

#include <chrono>
#include <exception>
#include <list>

#include "base/app_log.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::platform::drop {

std::unique_ptr<System> make_x11_system();  // drop_x11.cpp

namespace {

bool g_hovering = false;

// The one registration in force. A win of 0 means there is none, which is why register_target
// refuses window 0.
struct Active {
  std::uintptr_t win = 0;
  Target* target = nullptr;
};
Active g_active;
// Every target ever handed to the system: it may call through one after a revocation.
std::list<std::unique_ptr<Target>> g_keep;
// Created by system_side on first use unless set_system has put one in. g_inited describes this
// object, so replacing it clears the flag and the next registration runs init again.
std::unique_ptr<System> g_system;
bool g_inited = false;

// Back-off of failed registrations, for one window at a time.
std::uintptr_t g_fail_win = 0;
// The last pause in seconds, doubled while the same window keeps failing. The deadline uses the
// steady clock, so setting the system time neither shortens nor lengthens it.
double g_fail_delay = 0;
std::chrono::steady_clock::time_point g_fail_until;

System* system_side() {
  if (!g_system) g_system = make_x11_system();
  return g_system.get();
}

}  // namespace

bool hovering() { return g_hovering; }

std::uint32_t Target::drag_enter() noexcept {
  g_hovering = true;
  return DROPEFFECT_COPY;
}

std::uint32_t Target::drag_over() noexcept { return DROPEFFECT_COPY; }

void Target::drag_leave() noexcept { g_hovering = false; }

// Clears the hover flag first, because a drop ends the drag without a separate leave. Exceptions
// are caught and logged here, since the method is noexcept and one escaping would end the process.
std::uint32_t Target::drop(DataObject* data) noexcept {
  g_hovering = false;
  // A drop arriving while an earlier one is still being read or handed over is answered with copy,
  // but its data is not read.
  if (busy_) return DROPEFFECT_COPY;
  busy_ = true;
  try {
    std::vector<std::string> files = paths_from_dataobj(data);
    // Each reader runs only when the one before found nothing, so a drop that already has real
    // paths writes nothing to the stage folder.
    if (files.empty()) files = virtual_files_from_dataobj(data, stage_dir_);
    if (files.empty()) files = single_name_from_dataobj(data);
    log("ole Drop n=" + std::to_string(files.size()));
    if (!files.empty()) {
      // An inner try of its own lets the log tell a failing callback from a failure to read the
      // data.
      try {
        on_files_(files);
      } catch (...) {
        log("ole Drop on_files failed: " + base::caught_text("unknown error") + "\n" + base::short_stack(3));
      }
    }
  } catch (...) {
    log("ole Drop err: " + base::caught_text("unknown error"));
  }
  busy_ = false;
  return DROPEFFECT_COPY;
}

void set_system(std::unique_ptr<System> sys) {
  g_system = std::move(sys);
  g_inited = false;
}

bool register_target(std::uintptr_t win, const Widget& widget, FilesFn on_files, const std::string& stage_dir) {
  if (win == 0) return false;
  try {
    // A repeated call for the registered window keeps the existing Target and its callback; the
    // new on_files is ignored and only a non-empty stage folder is taken over.
    if (g_active.win == win && g_active.target) {
      if (!stage_dir.empty()) g_active.target->set_stage_dir(stage_dir);
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (win == g_fail_win && now < g_fail_until) return false;
    System* sys = system_side();
    if (!g_inited) g_inited = sys->init();
    if (!g_inited) return false;
    // The old window is released before the new one is tried, so if that registration fails no
    // window is registered.
    if (g_active.win) {
      sys->revoke(g_active.win);
      g_active = Active{};
    }
    g_keep.push_back(std::make_unique<Target>(std::move(on_files), stage_dir));
    Target* t = g_keep.back().get();
    std::int32_t hr = sys->register_window(win, widget.interp, widget.path, t);
    if (hr != S_OK) {
      log("ole RegisterDragDrop hr=" + hresult_hex(hr));
      // Worked through: the first failure gives 0.25 s, the seventh 16 s, and the eighth would
      // give 32 s but is capped at 30. A different window starts again at 0.25.
      g_fail_delay = win == g_fail_win ? std::min(g_fail_delay * 2, 30.0) : 0.25;
      g_fail_win = win;
      g_fail_until = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(g_fail_delay));
      return false;
    }
    g_active = Active{win, t};
    // No valid window is 0, so this ends the back-off; a later failure of any window then starts
    // from 0.25 s.
    g_fail_win = 0;
    return true;
  } catch (...) {
    log("ole register err: " + base::caught_text("unknown error"));
    return false;
  }
}

void unregister(std::uintptr_t win) {
  try {
    std::uintptr_t target = win ? win : g_active.win;
    if (!target) return;
    // Without a system side nothing can have been registered, so none is created just to revoke.
    if (g_system || g_inited) system_side()->revoke(target);
    if (g_active.win == target) g_active = Active{};
  } catch (...) {
    base::log_caught("revoking the drop target");
  }
}

bool is_registered(std::uintptr_t win) { return win != 0 && g_active.win == win && g_active.target; }

void reset_for_tests() {
  g_active = Active{};
  g_hovering = false;
  g_fail_win = 0;
  g_fail_delay = 0;
  g_inited = false;
}

std::vector<std::string> decode_uri_list(std::string_view bytes) {
  std::vector<std::string> out;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    // With CR LF the next search starts at the LF and yields an empty line, which is skipped
    // below.
    pos = end + 1;
    // Surrounding blanks are no part of a URI (a space inside a name is encoded as %20, or
    // sent as it is by some sources: kept then).
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 5 || base::ascii_lower(line.substr(0, 5)) != "file:") {
      out.emplace_back(line);
      continue;
    }
    std::string_view rest = line.substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      std::size_t slash = rest.find('/');
      std::string_view host = slash == std::string_view::npos ? rest : rest.substr(0, slash);
      if (!host.empty() && host != "localhost" && host != "127.0.0.1") {
        // Another machine's file: no path here. Kept as given, so nothing is found for it.
        out.emplace_back(line);
        continue;
      }
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A percent sign counts only with two hex digits after it: "%41" becomes 4 * 16 + 1 = 65,
      // the letter A, while "100%" or "%zz" stays as written.
      if (rest[i] == '%' && i + 2 < rest.size() && hexval(rest[i + 1]) >= 0 && hexval(rest[i + 2]) >= 0) {
        path.push_back(static_cast<char>(hexval(rest[i + 1]) * 16 + hexval(rest[i + 2])));
        i += 2;
      } else {
        path.push_back(rest[i]);
      }
    }
    if (path.empty() || path.find('\0') != std::string::npos) continue;  // no file has such a name
    // Repaired only after the whole path is decoded, because one character may be spread over
    // several escapes.
    out.push_back(base::fix_utf8(path));
  }
  return out;
}

}  // namespace meridoka::platform::drop
