// The Bluetooth binding on Linux: BlueZ on the system bus through sd-bus; no binding when the
// bus cannot be reached or BlueZ is not on it. The first powered
// org.bluez.Adapter1 is the radio; org.bluez.Device1 objects under it are the devices; an
// inquiry is a discovery run (SetDiscoveryFilter, StartDiscovery, a wait, StopDiscovery).
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <variant>

#include "platform/services/bluetooth_search.h"

namespace meridoka::platform {

namespace {

// Connects to the system bus, checks that the org.bluez name is present there, and answers radio
// and device queries from one snapshot of the object tree. _bt_api opens the connection and hands
// it to BluezApi, which owns it from then on. Each query fetches the whole tree through
// managed_objects, read_objects copies it into nested maps, and flag, text and number pick typed
// values out of those. find_first_radio must succeed before devices can return anything, because
// it stores the adapter path that devices filters by.
constexpr const char* BLUEZ = "org.bluez";
constexpr const char* ADAPTER_IFACE = "org.bluez.Adapter1";
constexpr const char* DEVICE_IFACE = "org.bluez.Device1";

using Prop = std::variant<std::monostate, std::string, bool, std::uint32_t>;
using Props = std::map<std::string, Prop>;
// object path -> interface -> properties
using Objects = std::map<std::string, std::map<std::string, Props>>;

// Flushes queued messages and closes the connection before dropping the reference, so a BusPtr
// must be the owner of its bus.
struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MsgPtr = std::unique_ptr<sd_bus_message, MsgDeleter>;

// Reads one property value; values of other types are skipped.
bool read_prop(sd_bus_message* m, Prop& out) {
  // The variant's inner signature decides the read. An unsupported type is skipped, which still
  // returns true and leaves out as monostate, so one unknown property does not abort the whole
  // tree.
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || type != 'v' || contents == nullptr) return false;
  // Strings and object paths both arrive as a const char*, so one branch serves both, with
  // contents passed on as the variant's type. The text lives in the message and is copied into the
  // std::string.
  if (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0) {
    const char* s = nullptr;
    if (sd_bus_message_read(m, "v", contents, &s) < 0) return false;
    out = std::string(s ? s : "");
    return true;
  }
  if (std::strcmp(contents, "b") == 0) {
    // sd-bus writes a D-Bus boolean into an int, so reading into a bool here would overrun it.
    int b = 0;
    if (sd_bus_message_read(m, "v", "b", &b) < 0) return false;
    out = b != 0;
    return true;
  }
  if (std::strcmp(contents, "u") == 0) {
    std::uint32_t u = 0;
    if (sd_bus_message_read(m, "v", "u", &u) < 0) return false;
    out = u;
    return true;
  }
  // The value has to be consumed even when unwanted: leaving a container with unread content is an
  // error in sd-bus.
  return sd_bus_message_skip(m, "v") >= 0;
}

// The answer of ObjectManager.GetManagedObjects: a{oa{sa{sv}}}.
bool read_objects(sd_bus_message* m, Objects& out) {
  // Three nested loops follow the signature. Entering a container gives a positive result for an
  // entry, 0 at the end of the array and a negative one on error, so r tells a finished loop from
  // a broken one. On false, out may hold part of the tree.
  if (sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}") < 0) return false;
  int r;
  while ((r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return false;
    auto& ifaces = out[path ? path : ""];
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return false;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* iface = nullptr;
      if (sd_bus_message_read(m, "s", &iface) < 0) return false;
      auto& props = ifaces[iface ? iface : ""];
      if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
      while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return false;
        Prop v;
        if (!read_prop(m, v)) return false;
        props[name ? name : ""] = std::move(v);
        if (sd_bus_message_exit_container(m) < 0) return false;
      }
      // Two exits are needed per level: this one leaves the property array, the next one leaves
      // the interface's dictionary entry.
      if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
      if (sd_bus_message_exit_container(m) < 0) return false;
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0) return false;
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Like text and number below, gives a neutral value (false, empty, 0) when the property is absent
// or has another type, so callers need no check of their own.
bool flag(const Props& p, const char* name) {
  auto it = p.find(name);
  return it != p.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}
std::string text(const Props& p, const char* name) {
  auto it = p.find(name);
  return it != p.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second) : "";
}
std::uint32_t number(const Props& p, const char* name) {
  auto it = p.find(name);
  return it != p.end() && std::holds_alternative<std::uint32_t>(it->second) ? std::get<std::uint32_t>(it->second) : 0;
}

// "AA:BB:CC:DD:EE:FF" as a number whose least significant byte is FF; 0 when malformed.
std::uint64_t parse_address(const std::string& s) {
  // Six pairs and five colons make 17 characters. Pair i starts at i * 3 and its colon stands at i
  // * 3 - 1, so pair 1 is read at 3 and 4 with the colon at 2.
  if (s.size() != 17) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 6; ++i) {
    if (i && s[i * 3 - 1] != ':') return 0;
    unsigned byte = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = s[i * 3 + k];
      byte <<= 4;
      if (c >= '0' && c <= '9') byte |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') byte |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') byte |= unsigned(c - 'A' + 10);
      else return 0;
    }
    // Earlier bytes move up as later ones come in: "AA:BB:CC:DD:EE:FF" goes 0xAA, 0xAABB and so on
    // to 0xAABBCCDDEEFF.
    v = (v << 8) | byte;
  }
  return v;
}

// Not synchronised: adapter_ is written by find_first_radio and read by devices, discover and
// call_adapter.
class BluezApi : public BluetoothApi {
 public:
  explicit BluezApi(BusPtr bus) : bus_(std::move(bus)) {}

  bool find_first_radio() override {
    Objects objs;
    if (!managed_objects(objs)) return false;
    // Objects is a sorted map, so with several powered adapters the one with the smallest object
    // path is taken.
    for (const auto& [path, ifaces] : objs) {
      auto it = ifaces.find(ADAPTER_IFACE);
      if (it != ifaces.end() && flag(it->second, "Powered")) {
        adapter_ = path;
        return true;
      }
    }
    return false;
  }

  std::vector<BluetoothRawDevice> devices(bool inquiry, int timeout_mult) override {
    if (adapter_.empty()) return {};
    // The discovery run ends before the tree is fetched, so the snapshot includes what was found
    // meanwhile.
    if (inquiry) discover(timeout_mult);
    Objects objs;
    std::vector<BluetoothRawDevice> out;
    if (!managed_objects(objs)) return out;
    for (const auto& [path, ifaces] : objs) {
      auto it = ifaces.find(DEVICE_IFACE);
      if (it == ifaces.end()) continue;
      const Props& p = it->second;
      const std::string owner = text(p, "Adapter");
      // The Adapter property decides when present; otherwise the object path must lie under the
      // adapter. The added slash keeps a path ending in hci1 from matching devices under hci10.
      if (owner.empty() ? path.rfind(adapter_ + "/", 0) != 0 : owner != adapter_) continue;
      BluetoothRawDevice d;
      d.address = parse_address(text(p, "Address"));
      d.cls = number(p, "Class");
      d.connected = flag(p, "Connected");
      d.authenticated = flag(p, "Paired");
      d.remembered = flag(p, "Bonded") || flag(p, "Trusted");
      d.name = text(p, "Name");
      // Without an inquiry only what the system already knows: connected, paired, remembered.
      if (!inquiry && !d.connected && !d.authenticated && !d.remembered) continue;
      out.push_back(std::move(d));
    }
    return out;
  }

 private:
  bool managed_objects(Objects& out) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), BLUEZ, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                                     &err, &reply, "");
    sd_bus_error_free(&err);
    MsgPtr hold(reply);
    // read_objects copies the strings it keeps, so hold may release the reply on return.
    return r >= 0 && reply != nullptr && read_objects(reply, out);
  }

  // The outcome is dropped on purpose of the signature: nothing is returned, and a failed start or
  // stop just leaves devices with what the tree holds.
  void call_adapter(const char* method) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    (void)sd_bus_call_method(bus_.get(), BLUEZ, adapter_.c_str(), ADAPTER_IFACE, method, &err, nullptr, "");
    sd_bus_error_free(&err);
  }

  // Blocks the calling thread for the wait: a timeout_mult of 4 gives 1280 * 4 = 5120 ms, plus the
  // time of the three bus calls. A refused filter does not stop the run.
  void discover(int timeout_mult) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // Classic Bluetooth only: the file-transfer wizard speaks OBEX over BR/EDR.
    (void)sd_bus_call_method(bus_.get(), BLUEZ, adapter_.c_str(), ADAPTER_IFACE, "SetDiscoveryFilter", &err, nullptr,
                             "a{sv}", 1, "Transport", "s", "bredr");
    sd_bus_error_free(&err);
    call_adapter("StartDiscovery");
    std::this_thread::sleep_for(std::chrono::milliseconds(1280LL * timeout_mult));
    call_adapter("StopDiscovery");
  }

  BusPtr bus_;
  std::string adapter_;
};

// Whether BlueZ is on the bus: its name has an owner now, or the bus starts it on the first call.
// A bus that cannot say counts as having it (the adapter question then tells).
bool bluez_on_bus(sd_bus* bus) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &err, &reply, "s", BLUEZ);
  // Freeing also resets err to its null state, which lets the second call below use it again.
  sd_bus_error_free(&err);
  {
    // The inner block releases the first reply before the variable is reused for the second.
    MsgPtr hold(reply);
    int owned = 0;
    if (r < 0 || reply == nullptr || sd_bus_message_read(reply, "b", &owned) < 0) return true;
    if (owned) return true;
  }
  reply = nullptr;
  r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", &err, &reply, "");
  sd_bus_error_free(&err);
  MsgPtr hold(reply);
  char** names = nullptr;
  if (r < 0 || reply == nullptr || sd_bus_message_read_strv(reply, &names) < 0) return true;
  bool found = false;
  // read_strv hands over the array and its strings, so the loop goes on after a match to free the
  // remaining names. An empty list may leave names null, which the loop and free both accept.
  for (char** n = names; n && *n; ++n) {
    if (std::strcmp(*n, BLUEZ) == 0) found = true;
    std::free(*n);
  }
  std::free(names);
  return found;
}

}  // namespace

std::unique_ptr<BluetoothApi> _bt_api() {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0 || raw == nullptr) return nullptr;
  // Owned from here on, so the early return below closes the connection too.
  BusPtr bus(raw);
  (void)sd_bus_set_method_call_timeout(bus.get(), 5 * 1000 * 1000);
  // A system without the Bluetooth stack: the bus is there, BlueZ is not.
  if (!bluez_on_bus(bus.get())) return nullptr;
  return std::make_unique<BluezApi>(std::move(bus));
}

}  // namespace meridoka::platform
