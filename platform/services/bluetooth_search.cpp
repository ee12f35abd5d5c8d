// The device search over a Bluetooth binding: one record per address, names repaired and
// trimmed, connected devices first, then paired ones, each group by lower-case name.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/unicode.h"
#include "platform/services/bluetooth_search.h"

namespace meridoka::platform {

namespace {

// Turns a binding's raw device list into the sorted, de-duplicated result shown to users.
// bluetooth_search and bluetooth_available get a fresh binding from make_api, which prefers the
// factory set for tests, and drop it when they return. bluetooth_search_with does the work on a
// binding it does not own: radio check, device query, conversion, then ordering. The mutex guards
// the factory alone, not a running search.
std::mutex g_make_mutex;
std::function<std::unique_ptr<BluetoothApi>()> g_make;

std::unique_ptr<BluetoothApi> make_api() {
  // The factory is copied under the lock and called after it is released, so a slow factory, or
  // one that sets another, does not hold the mutex.
  std::function<std::unique_ptr<BluetoothApi>()> make;
  {
    std::lock_guard<std::mutex> g(g_make_mutex);
    make = g_make;
  }
  return make ? make() : _bt_api();
}

}  // namespace

void set_bt_api_for_test(std::function<std::unique_ptr<BluetoothApi>()> make) {
  std::lock_guard<std::mutex> g(g_make_mutex);
  g_make = std::move(make);
}

std::string bt_address_text(std::uint64_t address) {
  std::string out;
  for (int i = 0; i < 6; ++i) {
    char buf[4];
    // Byte 0 comes first, so 0x0102 gives "02:01:00:00:00:00". Two digits and the terminator fit
    // in buf.
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>((address >> (8 * i)) & 0xFF));
    if (i) out += ":";
    out += buf;
  }
  return out;
}

std::string bt_major_kind(int major) {
  static const char* const kinds[] = {"其它", "电脑", "手机", "网络", "耳机/音箱", "外设", "打印/相机", "穿戴", "玩具", "医疗"};
  // The class field has five bits and can reach 31, so values past the table share the first
  // entry.
  if (major < 0 || major > 9) return kinds[0];
  return kinds[major];
}

BluetoothSearchResult bluetooth_search_with(BluetoothApi* api, bool inquiry, int timeout_mult) {
  BluetoothSearchResult res;
  if (api == nullptr) {
    res.error = "这台电脑没有蓝牙组件";
    return res;
  }
  if (!api->find_first_radio()) {
    res.error = "这台电脑没有可用的蓝牙适配器（或蓝牙已关闭）";
    return res;
  }
  // Keeps the wait bounded: 0 becomes 1 and 20 becomes 8, about 10 seconds.
  const int mult = std::clamp(timeout_mult, 1, 8);
  std::set<std::string> seen;
  for (const BluetoothRawDevice& raw : api->devices(inquiry, mult)) {
    BluetoothDevice d;
    d.addr = bt_address_text(raw.address);
    if (!seen.insert(d.addr).second) continue;  // the first report of an address wins
    d.name = base::strip(base::fix_utf8(raw.name));
    if (d.name.empty()) d.name = "（未命名设备）";
    d.connected = raw.connected;
    d.paired = raw.remembered || raw.authenticated;
    d.cls = raw.cls;
    // Bits 8 to 12 hold the major class: 0x5A020C >> 8 is 0x5A02, and its low five bits give 2.
    d.kind = bt_major_kind(static_cast<int>((raw.cls >> 8) & 31));
    res.devices.push_back(std::move(d));
  }
  // An empty inquiry still ends with ok set; the text is a hint beside a successful search.
  if (res.devices.empty() && inquiry) res.error = "没搜到设备：确认手机蓝牙已打开、并在「可被发现」状态（有的手机只在设置页停留几分钟）";
  auto group = [](const BluetoothDevice& d) { return d.connected ? 0 : d.paired ? 1 : 2; };
  std::vector<std::pair<std::pair<int, std::u32string>, std::size_t>> keys;
  for (std::size_t i = 0; i < res.devices.size(); ++i)
    keys.push_back({{group(res.devices[i]), base::to_u32(base::lower(res.devices[i].name))}, i});
  // Compares group and name without the index, so equal entries keep the order the binding gave.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BluetoothDevice> ordered;
  // Each index occurs once in keys, so no record is moved from twice.
  for (const auto& k : keys) ordered.push_back(std::move(res.devices[k.second]));
  res.devices = std::move(ordered);
  res.ok = res.adapter = true;
  return res;
}

BluetoothSearchResult bluetooth_search(bool inquiry, int timeout_mult) {
  auto api = make_api();
  return bluetooth_search_with(api.get(), inquiry, timeout_mult);
}

bool bluetooth_available() {
  auto api = make_api();
  return api && api->find_first_radio();
}

}  // namespace meridoka::platform
