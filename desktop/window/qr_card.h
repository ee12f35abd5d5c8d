// The QR card (qr_card.cpp): the scan code that pairs a phone, the Bluetooth button beside it,
// the bar that folds both away, and the card's operations.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/toolkit/shapes.h"
#include "desktop/toolkit/tk.h"

namespace meridoka::window {

struct WindowContext;

// The QR card: its frame, the holder of the code and the Bluetooth button (the part that folds),
// the code image and its label, the fold bar, and the fold state.
struct QrCard {
  std::string card, qr_holder, qr_row, qr_mid, qr_label, bt, qr_bar;
  std::optional<toolkit::Image> qr_img;  // the code image shown by qr_label
  std::shared_ptr<toolkit::RoundBtn> bt_btn;
  // Folded; folded or unfolded by the user (the refresh and the inbox then leave it so); folded
  // by the height fit to make room.
  struct { bool collapsed = false, manual = false, auto_ = false; } qr_state;
};

// The card's operations reach the status row and the height fit as well, so they take the
// drawing.
// Makes the card in the drawing's body, with the code and the Bluetooth button.
void build_qr_card(WindowContext& c);
// Copies the scan link and says so in the status row.
void copy_link(WindowContext& c);
// Shows the card folded or unfolded as qr_state says, then fits the window's height; toggle_qr
// is the user's fold.
void apply_qr(WindowContext& c);
void toggle_qr(WindowContext& c);

}  // namespace meridoka::window
