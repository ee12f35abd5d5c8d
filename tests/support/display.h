// The display the window tests draw on: a private Xvfb of this test process when Xvfb is at
// hand (so that clicks of parallel tests never land in each other's windows), else $DISPLAY.
// Without $DISPLAY the window tests skip.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace meridoka::testing {

// Makes sure the toolkit is open on a display; false (with reason) when there is none.
bool ensure_toolkit(std::string* reason);

// Runs a program (argument vector, no shell) while the toolkit keeps handling events, so that
// the program may talk to our windows (xdotool, xclip). Returns its exit code (-1 on failure)
// and, when out is given, what it wrote to standard output. stdin_text is fed to its input.
int run_pumping(const std::vector<std::string>& argv, std::string* out = nullptr,
                const std::string& stdin_text = {}, double timeout = 20.0);

// Starts a program in the background (no shell); returns its process id or -1.
int spawn_background(const std::vector<std::string>& argv, const std::string& stdin_text = {});
// Ends a process this test started, by its id, and reaps it.
void end_process(int pid);

// Starts an Xvfb with one screen of the given size ("1600x1000x24") on a display number it picks
// itself (so that tests started at once never share one); its process id, with display set to
// ":N", or -1. terminate: it ends by itself when its last client goes.
int start_xvfb(const std::string& screen, std::string& display, bool terminate = false);

// Where window tests keep their screenshots: <build>/artifacts.
std::filesystem::path artifacts_dir();
// Writes a PNG of the X window (with its children) to path; false when it cannot.
bool screenshot_png(unsigned long window, const std::filesystem::path& path);

// Writes to path a wish script whose yellow "DRAG" label (200x150 at +20+40) is a tkdnd drag
// source offering the script's arguments as files; returns path.
std::filesystem::path write_drag_source_script(const std::filesystem::path& path);

}  // namespace meridoka::testing
