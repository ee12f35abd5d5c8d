// Desktop notifications over sd-bus.
#include "platform/services/notifications.h"

#include <systemd/sd-bus.h>

#include <mutex>
#include <string>

namespace meridoka::platform {

namespace {

// Sends a notice over a session bus connection shared by the whole process. notify holds the mutex
// from fetching the connection to flushing it, which also protects g_bus. A failed build or send
// drops the connection, and the next call opens a new one.
std::mutex bus_mutex;
sd_bus* g_bus = nullptr;

// The session bus, opened once and kept (nullptr when there is none).
sd_bus* session_bus() {
  // The caller must hold bus_mutex. A failed open is not remembered, so a later call tries again.
  if (g_bus) return g_bus;
  sd_bus* b = nullptr;
  if (sd_bus_open_user(&b) < 0) return nullptr;
  g_bus = b;
  return g_bus;
}

}  // namespace

bool notify(std::string_view summary, std::string_view body, std::string_view icon) {
  try {
    std::lock_guard<std::mutex> g(bus_mutex);
    sd_bus* bus = session_bus();
    if (!bus) return false;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
    if (r < 0) return false;
    // A string_view need not end in a zero byte, which the C calls below rely on.
    std::string s(summary), b(body), ic(icon);
    // The arguments follow Notify's order: replaced id 0 for a new notice, empty action and hint
    // containers, and -1 for the server's own timeout.
    bool ok = sd_bus_message_append(m, "susss", "MERIDOKA", 0u, ic.c_str(), s.c_str(), b.c_str()) >= 0 &&
              sd_bus_message_open_container(m, 'a', "s") >= 0 && sd_bus_message_close_container(m) >= 0 &&
              sd_bus_message_open_container(m, 'a', "{sv}") >= 0 && sd_bus_message_close_container(m) >= 0 &&
              sd_bus_message_append(m, "i", -1) >= 0 && sd_bus_message_set_expect_reply(m, 0) >= 0 &&
              sd_bus_send(bus, m, nullptr) >= 0;
    sd_bus_message_unref(m);
    if (ok) {
      // Hand the queued message to the bus now; the reply is not wanted.
      sd_bus_flush(bus);
    } else {
      sd_bus_flush_close_unref(g_bus);
      g_bus = nullptr;
    }
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace meridoka::platform
