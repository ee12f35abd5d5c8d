// The installer download: streamed in blocks into "<dest>.part" inside a private folder, with
// progress, cancel and a length check; dest appears only when the whole body arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace meridoka::dialogs {

using ProgressFn = std::function<void(std::int64_t got, std::int64_t total)>;

inline constexpr long DOWNLOAD_WAIT_SECS = 20;

// (true, "") once dest holds the complete body; (false, "cancel") after a cancel, (false,
// "size") when the length differs from the announced one or from `expected` (the manifest's
// size, -1 when unknown); (false, a description) on any other failure. `user_agent` is sent
// as the User-Agent. Never throws.
std::pair<bool, std::string> _download_update(const std::string& url,
                                              const std::filesystem::path& dest,
                                              const std::string& user_agent,
                                              const ProgressFn& progress_cb = nullptr,
                                              const std::atomic<bool>* cancel_flag = nullptr,
                                              std::int64_t expected = -1);

// A new folder only this user can enter (0700) in the temporary folder; (path, "") or
// ({}, reason).
std::pair<std::filesystem::path, std::string> make_private_update_dir();

// "MERIDOKASetup-<version>.exe" with every character but ASCII letters, digits, ".", "-"
// and "_" made "_".
std::string installer_file_name(const std::string& version);

}  // namespace meridoka::dialogs
