// The receiving phones: which online phones get what the PC sends.
#pragma once

#include <string>
#include <vector>

namespace meridoka::phones {

std::vector<std::string> set_targets(const std::vector<std::string>& ids);
std::vector<std::string> active_targets();
// The ids to store in a new PC item's `to`; empty: the item is not addressed.
std::vector<std::string> send_targets();

}  // namespace meridoka::phones
