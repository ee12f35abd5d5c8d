// Placeholder answers of the phone table until the phone registry is built: no phones, no names.
#include "backend/phones/devices.h"
#include "backend/phones/targets.h"

namespace meridoka::phones {

std::string clean_dev_name(std::string_view name) { return std::string(name); }
std::string device_name(std::string_view) { return {}; }
std::string sender_dev(std::string_view, std::string_view dn) { return clean_dev_name(dn); }
bool is_local_ip(std::string_view ip) { return ip == "127.0.0.1"; }
void note_device(std::string_view, std::string_view, std::string_view) {}
Json online_devices() { return Json::array(); }
bool drop_device(std::string_view, std::string_view) { return true; }
void _dev_load() {}
void _dev_save() {}
std::vector<std::string> set_targets(const std::vector<std::string>&) { return {}; }
std::vector<std::string> active_targets() { return {}; }
std::vector<std::string> send_targets() { return {}; }

}  // namespace meridoka::phones
