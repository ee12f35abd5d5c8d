// The pairing form: a phone that cannot scan the QR code types the six-digit backup code.
// Wrong codes are limited per address and across all addresses together (the limits live in
// backend/phones/pairing.h); when the limit of all addresses trips, the code is renewed (the
// window and the console show the new one) and the count of all addresses starts again, so the
// form never closes for everyone.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// The time limit of each read of a form.
inline constexpr double PAIR_FORM_TIMEOUT = 5.0;

// POST "/pair" (no session needed).
void _pair_form(http::Exchange& app);

}  // namespace meridoka::transfer
