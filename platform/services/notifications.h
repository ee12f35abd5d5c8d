// Desktop notifications: org.freedesktop.Notifications.Notify on the session bus, sent without
// waiting for a reply (the tray icon's balloons).
#pragma once

#include <string>
#include <string_view>

namespace meridoka::platform {

// Sends one notice with the application name "MERIDOKA", the icon (a file path or a theme icon
// name, may be empty), a summary and a body. True when the message was handed to the bus.
// Never throws and never blocks on the notification server.
bool notify(std::string_view summary, std::string_view body, std::string_view icon = {});

}  // namespace meridoka::platform
