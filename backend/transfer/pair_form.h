// The pairing form: a phone that cannot scan the QR code types the six-digit backup code.
// Wrong codes are limited per address and across all addresses together; when the limit of all
// addresses trips, the code is renewed (the window and the console show the new one) and the
// count of all addresses starts again, so the form never closes for everyone.
#pragma once

#include <string>

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// More than this many wrong codes from all addresses within PAIR_ALL_WINDOW seconds renew the
// code. (While the count is above it, the form is closed for every address: only between the
// wrong code that trips it and the renewal, both under one lock.)
inline constexpr int PAIR_ALL_MAX = 60;
// Attempts read at once, from one address and from all; the time limit of each read of a form.
inline constexpr int PAIR_CONCURRENT_PER_ADDRESS = 2;
inline constexpr int PAIR_CONCURRENT_ALL = 16;
inline constexpr double PAIR_FORM_TIMEOUT = 5.0;
inline constexpr double PAIR_ALL_WINDOW = 600.0;

// 0 when the form is open for everyone, otherwise the seconds until it opens (at least 1).
int _pair_all_retry_after();
// Counts a wrong code from ip against the limit of all addresses; true when it trips the limit.
bool _pair_all_note_fail(const std::string& ip);
// Forgets the wrong codes of all addresses and puts a new code in force; returns it. The
// addresses whose wrong codes tripped the limit wait PAIR_ALL_WINDOW seconds before they may try
// the new one; every other address may try it at once. (The failures of each address are kept
// too: they close the form only for that address, for a minute.)
std::string _pair_all_renew();

// POST "/pair" (no session needed).
void _pair_form(http::Exchange& app);

}  // namespace meridoka::transfer
