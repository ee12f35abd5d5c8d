// What the store asks of the phone table: the name a phone goes by, the phones ticked as
// receivers, the name for an item a phone sends, the names of the phones online now. The
// phones layer above fills it in (backend/phones/devices.cpp does so as the program loads);
// until then every answer is that of an empty table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::store {

struct PhoneDirectory {
  // The name under which the table knows a phone, or "".
  std::function<std::string(std::string_view did)> device_name;
  // The device ids ticked as receivers, in the order ticked.
  std::function<std::vector<std::string>()> send_targets;
  // The phone name for an item a phone sends, possibly "".
  std::function<std::string(std::string_view did, std::string_view dn)> sender_dev;
  // The non-empty names of the phones in the table, in table order.
  std::function<std::vector<std::string>()> online_names;
};

// Replaces the directory; members left empty answer as an empty table would.
void set_phone_directory(PhoneDirectory directory);

// The questions themselves, answered through the directory.
std::string phone_name(std::string_view did);
std::vector<std::string> phone_targets();
std::string phone_sender_name(std::string_view did, std::string_view dn);
std::vector<std::string> phone_names_online();

}  // namespace meridoka::store
