// This run's pairing secrets (the six-digit backup code, the pairing token of the QR links and
// the session token), the limit on wrong code attempts per address, and the two QR links.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace meridoka::phones {

// Made once when the program loads, never written to disk, fixed for the run (the backup code,
// which can be renewed, is read through current_code below).
extern const std::string PAIR;   // 12 to 128 of A-Z a-z 0-9 - _ (TALVERNIX_PAIR when valid)
extern const std::string TOKEN;  // 32 lower-case hex digits: a random version-4 UUID

// How the three values are made, from the environment as it is now.
std::string _make_code();
std::string _make_pair();
std::string _make_token();

inline constexpr int PAIR_RATE_MAX = 8;      // failures that close the form for an address
inline constexpr int PAIR_RATE_WINDOW = 60;  // seconds within which failures count

// Per client address, the times of its recent failed code attempts, oldest first.
inline std::map<std::string, std::vector<double>> PAIR_FAILS;
inline std::mutex PAIR_LOCK;  // guards PAIR_FAILS; never held with another lock

// Whether a value, trimmed, is the pairing token / the backup code (constant-time compare).
bool pair_ok(std::string_view value);
bool code_ok(std::string_view value);
// Whether a value is exactly the session token, as the session check reads it from the
// cookie or the query key (nothing trimmed; constant-time compare).
bool token_ok(std::string_view value);

// 0 when the address may try a code, otherwise the seconds it must wait (1 to 60).
int _pair_retry_after(std::string_view ip);
void _pair_note_fail(std::string_view ip);
void _pair_clear(std::string_view ip);

// The backup code in force: six ASCII digits, made when the program loads (TALVERNIX_CODE when
// it is six digits), never written to disk. Requests read it on many threads at once, so it is
// read and renewed only under its own lock, which is never held with another.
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
