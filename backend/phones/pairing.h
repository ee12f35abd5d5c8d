// This run's pairing secrets (the six-digit backup code and the pairing token of the QR links),
// the limits on wrong code attempts (per address, and across all addresses together), and the
// two QR links. The sessions that a pairing hands out are in sessions.h.
//
// Locks of this file, all plain and private to pairing.cpp:
//   PAIR_SLOT_LOCK (attempts in flight), PAIR_LOCK (failures per address), PAIR_ALL_LOCK
//   (failures of all addresses, benched addresses), CODE_LOCK (the code in force) and
//   LISTENER_LOCK (the renewal listener).
// PAIR_SLOT_LOCK is the outer one and is taken with no other lock held (by a pairing attempt,
// when it takes its slot and when it gives it back). Inside it the others are taken one at a
// time, never two together: PAIR_LOCK, PAIR_ALL_LOCK, and, when a wrong code trips the limit of
// all addresses, the renewal's CODE_LOCK, then the log's lock, then LISTENER_LOCK, then the
// listener itself (which must take no lock of this file), then PAIR_ALL_LOCK again. Each of the
// four inner locks is also taken alone, outside PAIR_SLOT_LOCK (code_ok takes CODE_LOCK alone).
// None of these is taken while a lock of the store, the phone table or the sessions is held, nor
// are those taken while one of these is held: a pairing tests its code and mints its session
// between taking its slot and giving it back, with no lock of this file held.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace meridoka::phones {

// Made once when the program loads, never written to disk, fixed for the run (the backup code,
// which can be renewed, is read through current_code below).
extern const std::string PAIR;   // 12 to 128 of A-Z a-z 0-9 - _ (TALVERNIX_PAIR when valid)

// How the two values are made, from the environment as it is now.
std::string _make_code();
std::string _make_pair();

inline constexpr int PAIR_RATE_MAX = 8;      // failures that close the form for an address
inline constexpr int PAIR_RATE_WINDOW = 60;  // seconds within which failures count

// More than this many wrong codes from all addresses within PAIR_ALL_WINDOW seconds renew the
// code. (While the count is above it, the form is closed for every address: only between the
// wrong code that trips it and the renewal, both under one lock.)
inline constexpr int PAIR_ALL_MAX = 60;
inline constexpr double PAIR_ALL_WINDOW = 600.0;
// Attempts read at once, from one address and from all.
inline constexpr int PAIR_CONCURRENT_PER_ADDRESS = 2;
inline constexpr int PAIR_CONCURRENT_ALL = 16;

// Whether a value, trimmed, is the pairing token / the backup code (constant-time compare).
bool pair_ok(std::string_view value);
bool code_ok(std::string_view value);

// The failures of each address (the times of its recent wrong codes, oldest first, at most
// PAIR_RATE_MAX): 0 when the address may try a code, otherwise the seconds it must wait (1 to
// 60); noting one failure; forgetting them all.
int _pair_retry_after(std::string_view ip);
void _pair_note_fail(std::string_view ip);
void _pair_clear(std::string_view ip);

// 0 when the form is open for everyone, otherwise the seconds until it opens (at least 1).
int _pair_all_retry_after();
// Counts a wrong code from ip against the limit of all addresses; true when it trips the limit.
bool _pair_all_note_fail(const std::string& ip);
// Forgets the wrong codes of all addresses and puts a new code in force; returns it. The
// addresses whose wrong codes tripped the limit wait PAIR_ALL_WINDOW seconds before they may try
// the new one; every other address may try it at once. (The failures of each address are kept
// too: they close the form only for that address, for a minute.)
std::string _pair_all_renew();

// Attempts in flight: each takes its slot before its form is read and gives it back with its
// outcome, so attempts sent at once are counted against the limits as if they had failed.
// Taking a slot for an attempt from ip: 0, or the seconds to wait when the limits leave none.
int _pair_take_slot(const std::string& ip);
// Gives the slot back with the attempt's outcome (a wrong code counts under the slot lock). The
// wrong code that trips the limit of all addresses renews the code under that lock too, so no
// attempt is refused for the old code's failures once the new one is in force.
void _pair_give_slot(const std::string& ip, bool wrong_code);

// Tests only: how many failures an address has on record (nothing when it has no entry), and
// forgetting the failures of every address.
std::optional<std::size_t> pair_fails_kept_for_test(std::string_view ip);
void reset_pair_fails_for_test();

// The backup code in force: six ASCII digits, made when the program loads (TALVERNIX_CODE when
// it is six digits), never written to disk. Requests read it on many threads at once, so it is
// read and renewed only under its own lock (see the lock rule at the top).
std::string current_code();
// Puts a new random code in force, unlike the one before (when too many wrong codes from all
// addresses have been tried against it), notes the renewal in the diagnostic log (without the
// code), tells the renewal listener and returns the new code.
std::string renew_code();
// The one listener told of each renewal with the new code, on the renewing thread, after the
// code lock is released (the console prints it; the window reads current_code as it refreshes).
void set_code_renewed_listener(std::function<void(const std::string& code)> listener);

// "http://LAN_IP:PORT/s/PAIR": the pairing link shown to phones that are already paired.
std::string share_url();
// "http://LAN_IP:PORT/g/PAIR": the scan-to-receive link of the window's QR code.
std::string grab_url();

}  // namespace meridoka::phones
