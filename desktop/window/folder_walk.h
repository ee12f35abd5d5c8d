// The walk of a folder chosen for sending: every regular file below it, in the order the send
// list shows them (a folder's own files by code point, then its subfolders the same way, each
// subtree whole), each as an OutboxEntry {src, rel}. Links to folders are not entered; a link
// to a file counts only when the file's real path lies in the chosen folder, and is sent as that
// real path (a link out of the folder is left out); a folder
// met twice (a loop through a bind mount) is walked once, and the walk stops at a bound of
// files and of entries looked at, or when it is cancelled.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>

#include "base/json.h"

namespace meridoka::window {

struct WalkLimits {
  std::size_t max_files = 500;        // entries kept; the files beyond are only counted
  std::size_t max_seen = 200000;      // directory entries looked at, files and folders alike
  const std::atomic<bool>* cancel = nullptr;
};

struct WalkResult {
  Json entries = Json::array();  // {"src", "rel"} in walk order, at most max_files
  std::size_t found = 0;         // regular files met (entries and those beyond the bound)
  bool bounded = false;          // stopped at max_seen: found is a lower bound
  bool cancelled = false;
};

// The folder's own name followed by "/" and the path below it, "/" between components.
WalkResult walk_folder(const std::filesystem::path& root, const WalkLimits& limits = {});

}  // namespace meridoka::window
