// The update check offered to phones: the published versions from the update manifest,
// compared with the PC program's version and the phone app's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace meridoka::runtime {

inline constexpr double UPDATE_CACHE_SECS = 1800.0;

// UPDATE_SRC as the backend load settled it (QW_UPDATE_URL when set and not empty, untrimmed,
// else DEFAULT_UPDATE_SRC); read from the environment when no load ran.
std::string update_src();

// The manifest object, or an empty object; fetched at most once per 30 minutes, a failed
// attempt included. Never fails.
Json _fetch_update_src(double timeout = 6.0);

// A manifest member as text: "" when it is missing, null, false, zero, an empty text, array or
// object; a text as it stands, an integer its digits, a fraction its shortest decimal form.
std::string manifest_text(const Json& m, const char* key);

// a is a newer version than b: the first four runs of digits compared as numbers (the shorter
// list padded with zeros); when either has no digits, the plain text order decides.
bool _ver_gt(std::string_view a, std::string_view b);

// The PC program's version, asked of the program at each call; "" when nobody told us.
std::string _pc_version();
// The desktop program (and the console entry) hand over where their version comes from.
void set_pc_version_source(std::function<std::string()> source);

// The answer of GET /api/newver for the query value `apk` (the phone app's version).
Json newver_reply(std::string_view apk_query);

// Tests: forget the cached manifest and UPDATE_SRC (read again from the environment).
void reset_update_check_for_test();

}  // namespace meridoka::runtime
