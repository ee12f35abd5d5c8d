// Which requests work on which upload id now: one request of an upload writes at a time, a newer
// request of the same upload can end an older one its phone has given up on, and one request at
// a time decides how an upload begins. Upload ids are the phones' own; an empty id (a one-shot
// upload) is never held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace meridoka::transfer {

// A request taking an upload over waits this many steps of 20 ms for the older one to let go.
inline constexpr int TAKEOVER_WAIT_STEPS = 500;
// A request holding an upload that received nothing for this long is one its phone has given up
// on; one that is still receiving is the phone's live request and is never ended by another
// (which can be a request the phone gave up on earlier, handled late).
inline constexpr std::chrono::milliseconds HOLDER_IDLE{1000};

// Marks an upload id as worked on for the guard's lifetime. `exclusive` refuses (false) when
// another request holds the id already. The socket is noted so that a newer request of the
// same upload can end this one (take_over).
class UidHold {
 public:
  UidHold() = default;
  UidHold(const UidHold&) = delete;
  UidHold& operator=(const UidHold&) = delete;
  ~UidHold() { release(); }

  bool take(const std::string& uid, bool exclusive, int sock = -1);
  // Takes the id exclusively, ending the requests that hold it once they have received nothing
  // for HOLDER_IDLE: their sockets are shut down, so that their body reads fail and they let go
  // (keeping what they wrote). False when they did not let go in time.
  bool take_over(const std::string& uid, int sock);
  // The request received bytes just now.
  void touch();
  void release();

 private:
  // Caller holds the registry's lock.
  void hold(std::vector<UidHold*>& holders, const std::string& uid, int sock);

  std::string uid_;
  int sock_ = -1;
  bool shut_ = false;  // guarded by the registry's lock
  std::atomic<std::int64_t> last_ms_{0};
};

// One request of an upload id at a time decides how it begins: whether it goes on in the record
// another request made, or starts the file and makes that record. Two requests of one upload
// arriving together (a browser's re-send of a request the PC had not begun to handle) would
// otherwise both find no record and make two files. The guard waits its turn when it is made
// and lets the next request begin at done() or at its end.
class UidStart {
 public:
  explicit UidStart(const std::string& uid);
  UidStart(const UidStart&) = delete;
  UidStart& operator=(const UidStart&) = delete;
  ~UidStart() { done(); }
  void done();

 private:
  std::string uid_;
};

// How many upload ids are held now, plus how many are being begun (tests).
std::size_t upload_holds_in_use();
// Forgets every hold and every beginning (tests; no request may be running).
void reset_upload_holds();

}  // namespace meridoka::transfer
