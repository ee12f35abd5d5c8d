// Administrator rights on this system: the process runs as root and was started through sudo
// or pkexec from a user's session (SUDO_UID / PKEXEC_UID name that user), or the test switch
// TALVERNIX_FAKE_ELEVATED is "1". Plain root without those (a container, CI) is not elevated.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace meridoka::platform {

// The user whose session started the elevated process.
struct SessionUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

// The session user named by PKEXEC_UID or SUDO_UID (first that names a known user other than
// root), when the process runs as root. Nothing otherwise.
std::optional<SessionUser> session_user();

// True when the process runs with administrator rights in the sense above. Never throws.
bool is_elevated();

}  // namespace meridoka::platform
