// The receiving phones: the user's ticks and the phones a new PC item is addressed to.
#include "backend/phones/targets.h"

#include <algorithm>

#include "backend/phones/devices.h"

namespace meridoka::phones {

namespace {
std::vector<std::string> online_ids() {
  std::vector<std::string> ids;
  for (const auto& rec : online_devices()) ids.push_back(rec.value("id", std::string()));
  return ids;
}
}  // namespace

std::vector<std::string> set_targets(const std::vector<std::string>& ids) {
  std::vector<std::string> ticked;
  for (const auto& id : ids) {
    if (!id.empty()) ticked.push_back(id);
  }
  _store_targets(std::move(ticked));
  // The answer can differ from ids: with a and b ticked but only b online, it is just b.
  return active_targets();
}

std::vector<std::string> active_targets() {
  std::vector<std::string> online = online_ids();
  std::vector<std::string> chosen;
  for (const auto& t : _ticked_targets()) {
    if (std::find(online.begin(), online.end(), t) != online.end()) chosen.push_back(t);
  }
  // Ticks a and b with b and c online give b; with only c online no tick matches, so c receives.
  return chosen.empty() ? online : chosen;
}

std::vector<std::string> send_targets() {
  // Counts online phones, not ticks: two online with one ticked still addresses the item to that
  // one.
  if (online_ids().size() <= 1) return {};
  return active_targets();
}

}  // namespace meridoka::phones
