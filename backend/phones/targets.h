// The receiving phones: which online phones get what the PC sends.
#pragma once

#include <string>
#include <vector>

namespace meridoka::phones {

// Replaces the ticked phones (empty entries dropped; empty list: every online phone receives)
// and returns active_targets() after the change.
std::vector<std::string> set_targets(const std::vector<std::string>& ids);
// The ids of the receiving phones in effect: the ticked phones that are online, or every
// online phone when none of them is.
std::vector<std::string> active_targets();
// The ids to store in a new PC item's `to`; empty (with at most one phone online): the item
// is not addressed.
std::vector<std::string> send_targets();

}  // namespace meridoka::phones
