// Shell actions through the desktop's own opener, started with an argument vector (never a
// shell), with no descriptor but the standard three.
#include "platform/shell.h"

#include "platform/spawn.h"

namespace meridoka::platform {

bool open_folder(const std::filesystem::path& folder) {
  try {
    return spawn_detached({"xdg-open", folder.string()}).ok();
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::platform
