// The search of nearby Bluetooth devices: the system's binding (BlueZ on the system bus) and the
// search over it. The folders of received files and the transfer wizard are platform/bluetooth.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace meridoka::platform {

// One device as the system reports it.
struct BluetoothRawDevice {
  std::uint64_t address = 0;  // the least significant byte is the last one of "AA:BB:..:FF"
  std::uint32_t cls = 0;      // class of device
  bool connected = false;
  bool remembered = false;    // bonded or trusted
  bool authenticated = false; // paired
  std::string name;
};

// What the search needs of the system: its first enabled adapter, and the devices it reports.
class BluetoothApi {
 public:
  virtual ~BluetoothApi() = default;
  // False when there is no enabled adapter (none, or switched off).
  virtual bool find_first_radio() = 0;
  // Connected, paired and remembered devices; with inquiry also the unknown ones found by an
  // active inquiry of about timeout_mult × 1.28 seconds.
  virtual std::vector<BluetoothRawDevice> devices(bool inquiry, int timeout_mult) = 0;
};

// The system's binding (BlueZ on the system bus), or nothing when there is no Bluetooth stack:
// no system bus to reach, or no BlueZ on it.
std::unique_ptr<BluetoothApi> _bt_api();
// Tests put a fake in its place (nothing restores the real one).
void set_bt_api_for_test(std::function<std::unique_ptr<BluetoothApi>()> make);

struct BluetoothDevice {
  std::string name;  // trimmed; "（未命名设备）" when empty
  std::string addr;  // six upper-case hex bytes, the least significant first
  bool connected = false;
  bool paired = false;
  std::string kind;  // kind text of the major device class
  std::uint32_t cls = 0;
};

struct BluetoothSearchResult {
  bool ok = false;
  bool adapter = false;
  std::vector<BluetoothDevice> devices;
  std::string error;
};

// Blocks for the whole search (about five seconds with inquiry): call it off the main thread.
BluetoothSearchResult bluetooth_search(bool inquiry = true, int timeout_mult = 4);
// The same over a given binding (nullptr: no Bluetooth component).
BluetoothSearchResult bluetooth_search_with(BluetoothApi* api, bool inquiry, int timeout_mult);
// True when the system reports an enabled adapter.
bool bluetooth_available();

// The address text: byte i of the value for i = 0..5, as two upper-case hex digits, joined by ":".
std::string bt_address_text(std::uint64_t address);
// The kind text of a major device class (0 to 31).
std::string bt_major_kind(int major);

}  // namespace meridoka::platform
