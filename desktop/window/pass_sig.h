// One refresh pass's view of the shared list, and the change signature by which a pass decides
// whether the lists must be drawn again: send ids, text ids, inbox ids with sizes, upload byte
// counts and the notice shown. Delivery marks and phone names are not in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace meridoka::window {

// The shared list split as the window shows it, each part in list order.
struct ListSplit {
  Json out = Json::array();        // files the PC offers
  Json out_texts = Json::array();  // texts the PC offers
  Json inc = Json::array();        // everything else: from phones and Bluetooth imports
};
// The records are moved out of items, not copied: a pass splits the list it has just read.
ListSplit split_items(Json items);

struct PassSig {
  std::vector<std::string> out, texts, inc, prog;
  std::uint64_t flash = 0;
  bool operator==(const PassSig&) const = default;
};

// inc holds the uploads in progress first, then the received items; flash_seq is the notice's
// number while one is shown, else 0.
PassSig make_sig(const Json& out, const Json& out_texts, const Json& inc, const Json& prog,
                 std::uint64_t flash_seq);

// The stored signature of the last drawing. A pass draws only when its signature differs, and
// stores it only once every renderer succeeded, so a failed drawing is tried again.
class DrawGate {
 public:
  // Whether a pass with this signature must draw.
  [[nodiscard]] bool due(const PassSig& sig) const { return !has_ || !(sig == last_); }
  void drawn(PassSig sig) {
    last_ = std::move(sig);
    has_ = true;
  }
  // The next pass draws whatever its signature (force_refresh, a failed drawing).
  void reset() { has_ = false; }
  [[nodiscard]] bool has() const { return has_; }

 private:
  PassSig last_;
  bool has_ = false;
};

}  // namespace meridoka::window
