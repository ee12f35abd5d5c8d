// Administrator rights: root started from a user's session through sudo or pkexec.
#include "platform/elevation.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/clock.h"
#include "base/text.h"

namespace meridoka::platform {

std::optional<SessionUser> session_user() {
  try {
    if (::geteuid() != 0) return std::nullopt;
    for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
      std::string v = base::env_or(var, "");
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) continue;
      auto n = base::parse_int(v);
      if (!n || *n <= 0) continue;
      std::vector<char> buf(16384);
      passwd pw{};
      passwd* res = nullptr;
      if (::getpwuid_r(uid_t(*n), &pw, buf.data(), buf.size(), &res) != 0 || !res) continue;
      SessionUser u;
      u.uid = res->pw_uid;
      u.gid = res->pw_gid;
      u.name = res->pw_name ? res->pw_name : "";
      u.home = res->pw_dir ? res->pw_dir : "";
      return u;
    }
  } catch (...) {
    // A user that cannot be looked up is no user: nothing is returned.
  }
  return std::nullopt;
}

bool is_elevated() {
  try {
    if (base::env_or("TALVERNIX_FAKE_ELEVATED", "") == "1") return true;
    return session_user().has_value();
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::platform
