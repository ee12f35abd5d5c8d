// Where the program keeps its writable data: the per-user data root, with the one-time copy of
// the folder that earlier versions used.
#pragma once

#include <filesystem>

namespace meridoka::appdirs {

inline constexpr const char* APP_DIR_NAME = "MERIDOKA";
inline constexpr const char* LEGACY_DIR_NAME = "Talvernix";
inline constexpr const char* STATE_FILES[] = {"state.json", "prefs.json", "history.json"};

// The per-user application-data folder: $HOME/.local/share on this system.
std::filesystem::path _base_dir();
std::filesystem::path legacy_dir();
bool _already_has_data(const std::filesystem::path& root);
// Copies every file of old's tree that new lacks into new; nothing is overwritten.
void _migrate(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir);
// The packaged program's data root, after the legacy copy where it applies.
std::filesystem::path frozen_user_dir();
// The data root rule that every user of it applies: TALVERNIX_HOME, else frozen_user_dir().
std::filesystem::path data_root();
// Creates dir and its missing parents, each made private to the user (0700); folders that
// exist are left as they are. Throws std::runtime_error when a folder cannot be made.
void make_private_dirs(const std::filesystem::path& dir);

}  // namespace meridoka::appdirs
