// The pairing form: a phone that cannot scan the QR code types the six-digit backup code.
// Wrong codes are limited per address and, since the code lives for the whole run, across all
// addresses together.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// More than this many wrong codes from all addresses within PAIR_ALL_WINDOW seconds close the
// form for every address until the oldest of them is that old.
inline constexpr int PAIR_ALL_MAX = 60;
// Attempts read at once, from one address and from all; the time limit of each read of a form.
inline constexpr int PAIR_CONCURRENT_PER_ADDRESS = 2;
inline constexpr int PAIR_CONCURRENT_ALL = 16;
inline constexpr double PAIR_FORM_TIMEOUT = 5.0;
inline constexpr double PAIR_ALL_WINDOW = 600.0;

// 0 when the form is open for everyone, otherwise the seconds until it opens (at least 1).
int _pair_all_retry_after();
void _pair_all_note_fail();

// POST "/pair" (no session needed).
void _pair_form(http::Exchange& app);

}  // namespace meridoka::transfer
