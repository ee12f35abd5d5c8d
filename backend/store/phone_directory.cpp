// The store's view of the phone table.
#include "backend/store/phone_directory.h"

#include <mutex>

#include "backend/store/phone_names.h"

namespace meridoka::store {

namespace {

std::mutex& directory_mutex() {
  static std::mutex m;
  return m;
}

// Built on first use, so it exists even when another file's static initialiser calls
// set_phone_directory before this file's own statics would be set up.
PhoneDirectory& directory() {
  static PhoneDirectory d;
  return d;
}

// Hands out a copy so that the callbacks run with the mutex released: one that is slow, or that
// calls back into this file, cannot block or deadlock here.
PhoneDirectory current() {
  std::lock_guard<std::mutex> g(directory_mutex());
  return directory();
}

}  // namespace

void set_phone_directory(PhoneDirectory d) {
  std::lock_guard<std::mutex> g(directory_mutex());
  directory() = std::move(d);
}

std::string phone_name(std::string_view did) {
  auto d = current();
  return d.device_name ? d.device_name(did) : std::string();
}

std::vector<std::string> phone_targets() {
  auto d = current();
  return d.send_targets ? d.send_targets() : std::vector<std::string>();
}

// Without a callback the reported name still passes the name policy, so "Android" gives "".
std::string phone_sender_name(std::string_view did, std::string_view dn) {
  auto d = current();
  return d.sender_dev ? d.sender_dev(did, dn) : clean_dev_name(dn);
}

std::vector<std::string> phone_names_online() {
  auto d = current();
  return d.online_names ? d.online_names() : std::vector<std::string>();
}

}  // namespace meridoka::store
