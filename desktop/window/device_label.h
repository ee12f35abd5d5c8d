// Where the PC's files go, as the header's device label says it (one receiving phone by name,
// group send, or waiting), and the phone label of a list row. Phone names come from the phones
// themselves: control characters and right-to-left marks in them are shown escaped.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace meridoka::window {

// Longest phone label of a list row, in characters.
inline constexpr int ROW_DEV_LABEL_MAX = 11;
// The colour of the waiting text.
inline constexpr std::string_view DEV_IDLE = "#9AA8B6";

// name with every control character (C0, DEL, C1), bidirectional formatting character and
// line or paragraph separator written as "\uXXXX", so it cannot reorder or break the line.
std::string escape_label(std::string_view name);

// (text, colour) of the device label for the online phones (OnlineDevice copies with
// `selected`): "群发模式" in TEAL for several receivers, the one receiver's full name (or
// "手机") in INK, else "等待手机连接" in DEV_IDLE. Texts translated, names escaped.
std::pair<std::string, std::string> dev_label_state(const Json& online);
// The same for the phones online now; a failing listing counts as none.
std::pair<std::string, std::string> dev_label_state();

// The phone label of an inbox entry: its trimmed `dev`, else the registered name of its
// `devid` (nothing when the lookup fails), escaped and cut to ROW_DEV_LABEL_MAX characters.
std::string dev_label(const Json& it);

}  // namespace meridoka::window
