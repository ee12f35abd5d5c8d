// The diagnostic log app.log in the data folder: UTF-8, appended, opened per write.
// Nothing here ever throws.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace meridoka::base {

// Where app.log lives (the data folder). Until it is set, lines are dropped.
void set_log_dir(const std::filesystem::path& dir);
std::filesystem::path log_path();

// Every line break is written as CR LF, those inside a message or a stack included.
// "[%H:%M:%S] message"
void log_line(std::string_view message) noexcept;
// "[%H:%M:%S] [dl] message": lines of the download path. The message carries names and
// headers from outside, so no byte of it may start a line of its own or steer a terminal: CR
// and LF are written as "\r" and "\n", every other control byte (and DEL) as "\xNN".
// Handed to the thread that writes the log: in the file soon after the call, in its order
// among the other lines, and before any later log_line() returns.
void log_dl(std::string_view message) noexcept;
// The message as log_dl writes it.
std::string escape_log_controls(std::string_view message);
// An empty line, "[%Y-%m-%d %H:%M:%S] FATAL: message" and the stack on the following lines.
void log_fatal(std::string_view message, std::string_view stack) noexcept;
// An empty line, "[%Y-%m-%d %H:%M:%S] header" and the stack report after it: the form of the
// fatal and uncaught-failure blocks.
void log_block(std::string_view header, std::string_view stack) noexcept;
// Text with each LF as CR LF (a CR LF already there stays one break).
std::string crlf(std::string_view text);
// Inside a catch block only: the text of the exception being handled, `unknown` when it is not a
// standard exception.
std::string caught_text(std::string_view unknown = "an exception of unknown type");
// Inside a catch block only: "<what failed> failed: <the exception's text>" as a log line, for
// a failure that is swallowed because the work goes on without it.
void log_swallowed(std::string_view what_failed) noexcept;
// Inside a catch block only, for a failure caught at the boundary of a callback or of a step the
// work goes on without: one line "<what failed> failed: <the exception's text>" followed by a
// short stack (three frames) of the code that caught it.
void log_caught(std::string_view what_failed) noexcept;
// The same for a step that repeats (a timer, a pump): only the first failure of the step is
// written, so a failure that keeps coming back leaves one trace and no flood.
void log_caught_once(std::atomic<bool>& logged, std::string_view what_failed) noexcept;
// Appends text as it stands; the text is in the file when the call returns.
void log_raw(std::string_view text) noexcept;
// Returns once every line handed in before the call is in the file (or dropped): a download's
// line (log_dl) is written after its call returns, by the thread that writes the log.
void flush_log() noexcept;

// A short stack of the calling thread, one frame a line.
std::string short_stack(int max_frames = 12) noexcept;

}  // namespace meridoka::base
