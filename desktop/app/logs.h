// The desktop side's diagnostic writers (app.log), the handlers that record failures nobody
// caught, the native fault dump (crash.log) and the stand-alone message box that start-up uses
// while the program has no window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace meridoka::app {

// The data folder's app.log, fixed once by the set-up.
std::filesystem::path LOGFILE();
void set_logfile_dir(const std::filesystem::path& data);

// "[%H:%M:%S] msg" (CR LF line breaks). Never fails.
void _dbg(std::string_view msg) noexcept;
// An empty line, "[%Y-%m-%d %H:%M:%S] FATAL: msg", then the stack report of the failure being
// handled (the caller's stack when none is). Never fails.
void fatal(std::string_view msg) noexcept;
// The block of a failure that escaped the start: "] 未捕获异常 pid=<pid>" and its stack report.
void _hook(std::string_view kind, std::string_view what, std::string_view stack) noexcept;
// The block of a failure that escaped a thread: "] 线程异常 <name> pid=<pid>" ("?" unnamed).
void _thook(std::string_view kind, std::string_view what, std::string_view stack,
            std::string_view thread_name) noexcept;

// The stack report of a failure: a header, one line a call level, its kind and message.
std::string stack_report(std::string_view kind, std::string_view what, int skip = 1,
                         int max_levels = 64) noexcept;

// Opens crash.log in data for the whole run and dumps the stack there on a fatal signal (the
// signal then takes its course); installs the handler of failures nobody caught (logged, then
// exit status 1). A crash.log that cannot be opened leaves the run without dumps.
void _install_crash_handlers(const std::filesystem::path& data) noexcept;

// The default title of message: t("MERIDOKA"), fixed once by the set-up.
void set_message_title(std::string title);
// A stand-alone box with one OK button, on a hidden temporary root; "info" gives an
// information box, any other icon an error box. Returns when it is closed; never fails.
void message(std::string_view text, std::string_view title = {}, std::string_view icon = "error") noexcept;

// The translated text with the log path of the source text ("data\app.log" and its
// %LOCALAPPDATA% form) replaced by the real LOGFILE.
std::string with_real_log_path(std::string text);

}  // namespace meridoka::app
