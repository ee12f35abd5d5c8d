// The upload receiver and the resume probe.
//
// A request carries the file's bytes from `offset` to `total` as its raw body, or, for an upload
// with an upload id, one piece of them from `offset` on (answered with the bytes the PC then
// holds); the rest of the description travels in the query. The receiver runs in three steps
// over one value (`Receive`): begin or continue (a new upload picks a free stored name, creates
// its part file exclusively (RECV / stored + ".part"), and with an upload id keeps a part record
// so that a broken-off upload can be continued; a continuation opens the record's part file),
// write the body (streamed into the part file with live progress and the digest beside it), and
// finish (the complete file is moved to its stored name without ever replacing a file, then
// checked (SHA-256, risk check) and put at the head of the shared list).
#include "backend/transfer/upload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "backend/risk/inspect.h"
#include "backend/store/file_info.h"
#include "backend/store/folders.h"
#include "backend/store/history.h"
#include "backend/store/parts.h"
#include "backend/store/progress.h"
#include "backend/store/recv_names.h"
#include "backend/store/state.h"
#include "backend/transfer/part_record.h"
#include "backend/transfer/stream_hash.h"
#include "backend/transfer/upload_holds.h"
#include "backend/transfer/upload_query.h"
#include "base/clock.h"
#include "base/escape.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/wire_json.h"
#include "backend/transfer/peer.h"
#include "backend/transfer/received.h"
#include "base/console.h"
#include "base/record.h"
#include "base/fd.h"
#include "base/app_log.h"

namespace meridoka::transfer {

namespace fs = std::filesystem;
using http::Exchange;

namespace {

// The bytes that the uploads receiving now have still to write: the free space they will take;
// and of those, what each phone's requests have still to write.
std::mutex SPACE_LOCK;
std::int64_t SPACE_CLAIMED = 0;
std::map<std::string, std::int64_t> SPACE_BY_PHONE;

// Room on the received folder's file system claimed for one request while it writes: the n
// bytes of its body fit when the free space, less what the other uploads in flight still have
// to write, keeps UPLOAD_SPACE_RESERVE free. A phone's requests together claim at most half of
// the room the others leave (and always UPLOAD_PHONE_ROOM_MIN), so that one phone announcing
// large bodies it sends slowly never leaves the other phones no room. A file system that cannot
// be asked is taken to have room (the write itself still fails cleanly when it has none). The
// claim shrinks as bytes are written and ends with its request.
class SpaceClaim {
 public:
  SpaceClaim() = default;
  SpaceClaim(const SpaceClaim&) = delete;
  SpaceClaim& operator=(const SpaceClaim&) = delete;
  ~SpaceClaim() { written(left_); }

  // phone: who the bound per phone counts against; "" for none (the PC itself).
  bool claim(std::int64_t n, const std::string& phone) {
    struct statvfs vs {};
    const bool known = ::statvfs(store::folders().RECV.c_str(), &vs) == 0;
    const long double avail = static_cast<long double>(vs.f_bavail) * static_cast<long double>(vs.f_frsize);
    std::lock_guard lk(SPACE_LOCK);
    const long double others = static_cast<long double>(SPACE_CLAIMED);
    if (known && static_cast<long double>(n) + static_cast<long double>(UPLOAD_SPACE_RESERVE) + others > avail)
      return false;
    if (known && !phone.empty()) {
      auto it = SPACE_BY_PHONE.find(phone);
      const long double mine = it == SPACE_BY_PHONE.end() ? 0 : static_cast<long double>(it->second);
      const long double room = avail - static_cast<long double>(UPLOAD_SPACE_RESERVE) - (others - mine);
      const long double bound = std::max(room / 2, static_cast<long double>(UPLOAD_PHONE_ROOM_MIN));
      if (mine + static_cast<long double>(n) > bound) return false;
    }
    SPACE_CLAIMED += n;
    if (!phone.empty()) SPACE_BY_PHONE[phone] += n;
    phone_ = phone;
    left_ += n;
    return true;
  }
  void written(std::int64_t n) {
    n = std::clamp<std::int64_t>(n, 0, left_);
    if (n == 0) return;
    std::lock_guard lk(SPACE_LOCK);
    SPACE_CLAIMED -= n;
    if (!phone_.empty())
      if (auto it = SPACE_BY_PHONE.find(phone_); it != SPACE_BY_PHONE.end() && (it->second -= n) <= 0)
        SPACE_BY_PHONE.erase(it);
    left_ -= n;
  }

 private:
  std::int64_t left_ = 0;
  std::string phone_;
};

// The probe waits this many steps of 20 ms for a request still writing the upload.
constexpr int PROBE_WAIT_STEPS = 250;
// A body of one chunk or less with nothing before it is hashed on the connection's own thread:
// a thread of its own would not run beside the writing, only cost its start.
constexpr std::int64_t INLINE_HASH_MAX = std::int64_t(UPLOAD_CHUNK);
// How much of a file's start the risk check reads.
constexpr std::size_t kFirstBytes = 4096;

std::string errno_text(int e) { return std::generic_category().message(e); }

std::string leaf_of(const std::string& stored) {
  auto p = stored.rfind('/');
  return p == std::string::npos ? stored : stored.substr(p + 1);
}

using Fd = base::UniqueFd;

// The size of a regular file, or -1.
std::int64_t size_on_disk(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return std::int64_t(st.st_size);
}

// A file write beyond the process's file-size limit must fail with EFBIG, not end the process.
void ignore_file_size_signal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// The digest of a running SHA-256 state, taken from a copy so that the state itself stays usable;
// "" when it cannot be taken.
std::string digest_of(const evp_md_ctx_st* state) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), state) != 1 || EVP_DigestFinal_ex(copy.get(), md, &len) != 1) return {};
  return base::hex_lower(md, len);
}

// ---- the working values of one upload --------------------------------------------------------

// The query's values, as the steps below change them, and the values the steps add.
struct Upload : UploadQuery {
  Upload() = default;
  explicit Upload(UploadQuery q) : UploadQuery(std::move(q)) {}

  std::string iid, stored;
  fs::path tmp;
  std::string rel_for_item, cat_for_item;
  bool renamed_flag = false;
  std::int64_t done = 0;
  std::string streamed_sha;  // the digest taken while writing, "" when there is none
  std::string first_bytes;   // the file's first bytes, when this request wrote them (the risk check's)

  // What the phone asked for before any numbering.
  std::string wanted() const {
    if (!rel_for_item.empty()) return rel_for_item;
    if (!cat_for_item.empty()) return cat_for_item + "/" + name;
    return name;
  }
  // The first free stored name for what was asked for (a part file counts as taken).
  std::string free_stored() const {
    if (!rel_for_item.empty()) return store::unique_recv_rel(rel_for_item);
    if (!cat_for_item.empty()) return store::unique_recv_rel(cat_for_item + "/" + name);
    return store::_unique_recv(name);
  }
};

// Outcome of moving a complete part file into place and listing it.
struct Finish {
  bool ok = false;
  std::string error;  // the text after "写入失败: "
  Json item;
};

// Moves u.tmp to a free stored name (renumbering when the name was taken meanwhile), builds
// the item, checks it and lists it. On failure nothing is listed and the part file is where
// it was (or, for a one-shot upload, gone).
Finish place_and_list(Upload& u, bool probe) {
  Finish f;
  fs::path final_path = store::folders().RECV / fs::path(u.stored);
  int e = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    e = base::move_no_replace(u.tmp, final_path);
    if (e != EEXIST) break;
    u.stored = u.free_stored();
    u.renamed_flag = u.stored != u.wanted();
    final_path = store::folders().RECV / fs::path(u.stored);
  }
  if (e != 0) {
    f.error = errno_text(e);
    return f;
  }

  std::string orig_name = u.name;
  std::string name = u.name;
  if (u.renamed_flag) name = u.rel_for_item.empty() ? leaf_of(u.stored) : u.stored;

  Json item = Json::object();
  item["id"] = u.iid;
  item["kind"] = "file";
  item["stored"] = u.stored;
  item["name"] = name;
  item["size"] = u.done;
  item["sender"] = u.sender;
  item["dev"] = u.dev;
  if (probe) {
    item["devid"] = u.did;
    item["ts"] = base::now();
  } else {
    item["ts"] = base::now();
    if (!u.did.empty()) item["devid"] = u.did;
  }
  if (!u.rel_for_item.empty()) item["rel"] = u.rel_for_item;
  if (!u.cat_for_item.empty()) item["cat"] = u.cat_for_item;
  if (u.renamed_flag) {
    item["renamed"] = true;
    item["orig"] = orig_name;
  }
  try {
    std::string sha = u.streamed_sha.empty() ? store::sha256_file(final_path) : u.streamed_sha;
    item["sha256"] = sha;
    if (!u.exp_sha.empty()) item["sha_ok"] = sha == u.exp_sha;
  } catch (...) {
    base::log_swallowed("the digest of " + name);
  }
  try {
    list_received(item, final_path, name, u.sender != PC, u.offset == 0 ? &u.first_bytes : nullptr,
                  static_cast<std::uint64_t>(u.done));
  } catch (const std::exception& ex) {
    // Not listed: put the file back where it came from, or drop a one-shot upload's bytes.
    if (!u.uid.empty()) {
      if (base::move_no_replace(final_path, u.tmp) != 0) ::unlink(final_path.c_str());
    } else {
      ::unlink(final_path.c_str());
    }
    f.error = ex.what();
    return f;
  }
  try {
    store::hist_add("recv", name, u.done, u.dev, u.iid, item.value("ts", base::now()));
  } catch (...) {
    base::log_swallowed("the history row of " + name);
  }
  if (u.sender == PHONE) store::note_sent_name(u.iid, u.sent_name);
  base::console_line("  ← 收到 " + name + " (" + store::human(double(u.done)) + ") " + u.sender);
  f.ok = true;
  f.item = std::move(item);
  return f;
}

// Drops the part record of an upload id when it is still the record of this upload.
void drop_own_record(const std::string& uid, const std::string& iid) {
  if (uid.empty()) return;
  auto rec = part_record(uid);
  if (rec && rec->id == iid) store::_part_drop(uid);
}

// ---- one upload request, in steps ------------------------------------------------------------

// How the writing of a body ended.
enum class End { complete, short_body, read_failed, write_failed };

// One upload request as its steps share it: the upload's values, and what the request holds
// while it runs. Members are let go in the reverse of their order here: the running digests and
// the part file first, then the beginning of the upload id, the hold on it, and last the room
// claimed.
struct Receive : Upload {
  explicit Receive(UploadQuery q) : Upload(std::move(q)) {}

  SpaceClaim room;
  UidHold hold;
  // Lets one request at a time begin the upload id: made once the id is known to be this
  // phone's, ended when the part file and its record are in place (or at a refusal).
  std::optional<UidStart> start;
  Fd fd;
  // The running digest the upload's earlier pieces left; trusted only when it covers exactly
  // the bytes before this body. Taken out before the part file can change, so that no state
  // outlives bytes it does not match.
  store::PartHash carried;
  // The running digest over the part file once this body is written, for the upload's next
  // piece (or for the probe, when the completed file cannot be put in place now).
  store::PartHash kept;
  bool longer = false;  // the part file held bytes beyond offset when this request began
  End ended = End::complete;  // how the writing of the body ended
  int werr = 0;  // the errno of a failed read or write

  // Before a refusal: lets the next request of the upload begin, then reads the rest of the body
  // so that the phone reads the answer.
  void drain_body(Exchange& app) {
    if (start) start->done();
    drain(app);
  }
};

// Continues the upload of the id's record from where its part file ends (or begins it again in
// that part file, when the phone sends it anew from the start). False when answered.
bool continue_part(Receive& u, Exchange& app, std::optional<PartRecord> rec) {
  if (!rec) {
    u.drain_body(app);
    app._err(409, "服务器没有可续传的片段");
    return false;
  }
  // A request still holding this upload is one the phone has given up on (a stalled or
  // half-open connection): it is ended, and this one goes on once it has let go.
  if (!u.hold.take_over(u.uid, app.socket_fd())) {
    u.drain_body(app);
    app._err(409, "续传位置已失效");
    return false;
  }
  rec = part_record(u.uid);
  if (!rec || !u.continues(*rec)) {
    // The older request finished the upload meanwhile.
    u.drain_body(app);
    app._err(409, "服务器没有可续传的片段");
    return false;
  }
  u.tmp = fs::path(rec->path);
  if (auto h = store::_part_hash_take(u.uid)) u.carried = std::move(*h);
  const std::int64_t have = size_on_disk(u.tmp);
  // A part holding more than offset is written over from there (the phone sends again from
  // offset: its last request broke off after the PC had written more). It is cut back only once
  // this body has come whole (write_body): a request that breaks off leaves the bytes beyond
  // it, which can be those a newer request of the upload wrote and answered for (a browser's
  // re-send handled before the request it replaces, which then comes late).
  u.longer = have > u.offset;
  if (have < u.offset) {
    store::_part_drop(u.uid);
    std::error_code ec;
    fs::remove(u.tmp, ec);
    u.drain_body(app);
    app._err(409, "续传位置已失效");
    return false;
  }
  u.iid = rec->id;
  u.stored = rec->stored;
  if (!rec->item_name.empty()) u.name = rec->item_name;
  if (u.dev.empty()) u.dev = rec->dev;
  if (u.did.empty()) u.did = rec->did;
  u.rel_for_item = rec->rel;
  u.cat_for_item = rec->cat;
  if (!rec->sha.empty()) u.exp_sha = rec->sha;
  u.renamed_flag = rec->renamed;
  // An accepted continuation keeps the record young.
  keep_part_record(u.uid, *rec);
  u.fd.reset(::open(u.tmp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  int e = errno;
  if (u.fd.get() >= 0 && ::lseek(u.fd.get(), u.offset, SEEK_SET) != u.offset) {
    e = errno;
    u.fd.reset();
  }
  if (u.fd.get() < 0) {
    u.drain_body(app);
    app._err(500, "写入失败: " + errno_text(e));
    return false;
  }
  return true;
}

// Begins a new upload: its item id, its stored name and its part file, created exclusively, with
// its part record when it has an upload id. False when answered (a repeat, a refusal).
bool begin_new(Receive& u, Exchange& app) {
  // A request repeated within seconds of the same file's arrival.
  if (u.sender == PHONE && !u.dupack && store::_upload_dupe(u.name, u.total, u.dev, u.did, u.sent_name, u.exp_sha)) {
    u.drain_body(app);
    base::console_line("  ← 忽略重复上传 " + u.name);
    Json r = Json::object();
    r["ok"] = true;
    r["dup"] = true;
    app._json(r);
    return false;
  }
  u.iid = base::new_id();
  if (!u.rel_path.empty()) {
    u.rel_for_item = u.rel_path;
    u.name = u.rel_path;
  } else if (u.want_cat && u.sender != PC) {
    u.cat_for_item = store::category_of(u.name);
  }
  u.stored = u.free_stored();
  u.renamed_flag = u.stored != u.wanted();
  if (store::reserved_recv_rel(u.stored)) {
    u.drain_body(app);
    app._err(400, "此文件夹名由程序保留，请改名后再传");
    return false;
  }

  // The part file, created exclusively: a name another upload took meanwhile is numbered on.
  int e = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    u.tmp = store::folders().RECV / fs::path(u.stored + store::PART_SUFFIX);
    if (!store::recv_path(u.stored)) {
      // A link in the received folder leads elsewhere: nothing is written through it.
      u.drain_body(app);
      app._err(500, "写入失败: 路径不在接收目录内");
      return false;
    }
    int f = ::open(u.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (f < 0 && errno == ENOENT) {
      // Its folder is not there yet (a new subfolder, the received folder removed): made first.
      std::error_code ec;
      fs::create_directories(u.tmp.parent_path(), ec);
      if (ec && !fs::is_directory(u.tmp.parent_path())) {
        e = ec.value();
        break;
      }
      f = ::open(u.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    }
    if (f >= 0) {
      u.fd.reset(f);
      e = 0;
      break;
    }
    e = errno;
    if (e != EEXIST) break;
    u.stored = u.free_stored();
    u.renamed_flag = u.stored != u.wanted();
  }
  if (u.fd.get() < 0) {
    u.drain_body(app);
    app._err(500, "写入失败: " + errno_text(e ? e : EEXIST));
    return false;
  }
  u.hold.take(u.uid, false, app.socket_fd());
  if (!u.uid.empty()) {
    PartRecord made;
    made.path = u.tmp.string();
    made.stored = u.stored;
    made.total = u.total;
    made.id = u.iid;
    made.item_name = u.name;
    made.dev = u.dev;
    made.did = u.did;
    made.rel = u.rel_for_item;
    made.cat = u.cat_for_item;
    made.sha = u.exp_sha;
    made.renamed = u.renamed_flag;
    keep_part_record(u.uid, made);
  }
  return true;
}

// Checks the request's lengths, room and upload id, then continues the upload or begins a new
// one: afterwards u.fd is the open part file, positioned where the body goes. False when the
// request was answered instead.
bool begin_or_continue(Receive& u, Exchange& app) {
  if (u.lengths == Lengths::missing) {
    app._err(400, "缺少文件长度");
    return false;
  }
  if (u.lengths == Lengths::mismatch) {
    drain(app);
    app._err(400, "长度不符");
    return false;
  }
  // Room: what this body can write must fit the free space, less the reserve the data files
  // need and what the other uploads in flight have still to write, before any byte is written;
  // and within the phone's share of it.
  const std::string claimant = u.sender != PHONE ? std::string() : !u.did.empty() ? "d:" + u.did : "a:" + app.peer_ip();
  if (!u.room.claim(u.end - u.offset, claimant)) {
    drain(app);
    app._err(507, "电脑磁盘空间不足");
    return false;
  }
  // An upload id is kept per phone: one whose record is another phone's upload is not this
  // phone's to take, and this upload goes on as a one-shot one that leaves that record alone.
  if (!u.uid.empty() && !u.keep_uid_if_own(part_record(u.uid))) {
    drain(app);
    app._err(400, "长度不符");
    return false;
  }
  u.start.emplace(u.uid);
  // A request at offset 0 whose upload id has a live record of this phone and file is the
  // phone sending the same upload again (a browser re-sends a PUT by itself after a reset):
  // it goes on in that record's part file, under its name, instead of starting a second file.
  std::optional<PartRecord> rec;
  if (!u.uid.empty()) {
    rec = part_record(u.uid);
    if (rec && !u.continues(*rec)) rec.reset();
  }
  const bool begun = u.offset > 0 || rec ? continue_part(u, app, std::move(rec)) : begin_new(u, app);
  if (begun) u.start->done();
  return begun;
}

// Streams the body into the part file with live progress for the window and the digest beside
// it; u.ended says how the writing ended. The running digest is kept for the upload's next piece.
void write_body(Receive& u, Exchange& app) {
  {
    store::_up_begin(u.iid, u.name, u.total, u.sender, u.offset, u.dev);
    // A piece that arrives whole before the end of the file leaves the window's row in place for
    // the next one; anything else ends it.
    struct ProgressEnd {
      const Receive& u;
      ~ProgressEnd() {
        if (u.ended == End::complete && u.done < u.total)
          store::_up_pause(u.iid);
        else
          store::_up_end(u.iid);
      }
    } progress_end{u};

    double saved_timeout = app.timeout();
    app.set_timeout(UPLOAD_READ_TIMEOUT);
    // No bigger than the body: a small file does not pay for clearing a whole chunk.
    std::vector<char> buf(std::size_t(std::clamp<std::int64_t>(u.end - u.offset, 1, std::int64_t(UPLOAD_CHUNK))));
    // The digest is taken beside the writing. A resumable upload's pieces are hashed as they
    // arrive: the state over the bytes before this body is the one the earlier pieces left when
    // it covers exactly them (a piece that re-sends bytes below the part's end writes over them
    // from its offset, leaving those before it as they were), else those bytes are read back
    // from the part file meanwhile.
    std::shared_ptr<StreamHash> hasher;
    if (u.carried.iid != u.iid || u.carried.len != u.offset) {
      u.carried.live.reset();  // not where this body starts: that digest ends and goes
      u.carried.ctx.reset();
    }
    // The digest of the pieces before, still running: this body goes on feeding it.
    if (auto same = std::dynamic_pointer_cast<StreamHash>(u.carried.live)) {
      hasher = std::move(same);
      u.carried.live.reset();
    }
    u.carried.settle();
    if (!hasher && (u.end == u.total || !u.uid.empty()))
      hasher = std::make_shared<StreamHash>(u.tmp, u.offset, UPLOAD_CHUNK, u.end - u.offset, INLINE_HASH_MAX,
                                            u.carried.ctx.release());
    u.done = u.offset;
    while (u.done < u.end) {
      std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(UPLOAD_CHUNK), u.end - u.done));
      errno = 0;
      std::int64_t n = app.read_body(buf.data(), want);
      if (n <= 0) {
        // The phone ended the body early, or the read failed (reset, no data for too long).
        u.werr = errno;
        u.ended = u.werr == 0 ? End::short_body : End::read_failed;
        break;
      }
      if (!base::write_all(u.fd.get(), buf.data(), std::size_t(n), u.werr)) {
        u.ended = End::write_failed;
        break;
      }
      if (u.offset == 0 && u.first_bytes.size() < kFirstBytes) {
        u.first_bytes.append(buf.data(), std::min(std::size_t(n), kFirstBytes - u.first_bytes.size()));
      }
      u.done += n;
      u.room.written(n);
      u.hold.touch();
      if (hasher) hasher->feed(buf, std::size_t(n));
      store::_up_step(u.iid, u.done);
    }
    app.set_timeout(saved_timeout);
    // A whole body ends the part where it ends, cutting off what a longer part held beyond it.
    if (u.ended == End::complete && u.longer && ::ftruncate(u.fd.get(), u.done) != 0) {
      u.werr = errno;
      u.ended = End::write_failed;
    }
    // The running digest is kept for the next piece only when the part file holds exactly the
    // bytes it hashed (also after a body that broke off: what was written stays for a resume).
    // A whole one-shot upload keeps no digest: its file's size is not looked at for one.
    const bool one_shot_whole = hasher && u.ended == End::complete && u.end == u.total && u.uid.empty();
    struct stat st {};
    const bool file_is_hashed =
        !one_shot_whole && u.ended != End::write_failed && ::fstat(u.fd.get(), &st) == 0 && st.st_size == u.done;
    int cerr = u.fd.close_now();
    if (u.ended == End::complete && cerr != 0) {
      u.ended = End::write_failed;
      u.werr = cerr;
    }
    if (one_shot_whole && u.ended == End::complete) {
      u.streamed_sha = hasher->finish();
    } else if (hasher && file_is_hashed && cerr == 0) {
      u.kept.iid = u.iid;
      u.kept.len = u.done;
      if (u.ended == End::complete && u.end < u.total && !u.uid.empty()) {
        // A piece before the last: its answer does not wait for the digest to catch up; the
        // next piece goes on feeding it.
        u.kept.live = std::move(hasher);
      } else {
        u.kept.ctx.reset(hasher->finish_state());
        if (u.kept.ctx && u.ended == End::complete && u.end == u.total) u.streamed_sha = digest_of(u.kept.ctx.get());
      }
    }
  }
  if (!u.uid.empty() && (u.kept.ctx || u.kept.live) && (u.ended != End::complete || u.end < u.total))
    store::_part_hash_put(u.uid, std::move(u.kept));
}

// Answers the request by how its body ended: a refusal that keeps what a resumable upload
// wrote, what the PC holds after one piece, or the whole file put in place and listed.
void finish(Receive& u, Exchange& app) {
  if (u.ended != End::complete) {
    // A one-shot upload leaves nothing behind; a resumable one keeps its part file and record.
    if (u.uid.empty()) ::unlink(u.tmp.c_str());
    if (u.ended == End::short_body) return app._err(400, "传输中断");
    // No byte came for the read's time limit: what came is kept for the phone to go on from.
    if (u.ended == End::read_failed && app.body_timed_out()) return app._err(408, "传输中断");
    if (u.ended == End::write_failed) drain(app);  // so that the phone reads the answer, not a reset
    return app._err(500, "写入失败: " + errno_text(u.werr));
  }

  if (u.end < u.total) {
    // One piece of a resumable upload: the part file and its record wait for the next one.
    Json r = Json::object();
    r["ok"] = true;
    r["have"] = u.done;
    r["total"] = u.total;
    r["done"] = false;
    return app._json(r);
  }

  Finish f = place_and_list(u, false);
  if (!f.ok) {
    if (u.uid.empty()) ::unlink(u.tmp.c_str());
    // The part file stays complete for the probe, which then needs no read-back either.
    if (!u.uid.empty() && u.kept.ctx) store::_part_hash_put(u.uid, std::move(u.kept));
    return app._err(500, "写入失败: " + f.error);
  }
  drop_own_record(u.uid, u.iid);

  Json reply = Json::object();
  reply["ok"] = true;
  reply["item"] = f.item;
  if (f.item.contains("sha_ok")) reply["sha_ok"] = f.item["sha_ok"];
  if (u.renamed_flag) {
    reply["renamed"] = true;
    reply["final_name"] = leaf_of(u.stored);
  }
  app._json(reply);
}

}  // namespace

void drain(http::Exchange& app) {
  // A body of a request no session admitted is never read: its connection closes instead.
  if (!app.paired()) return app.refuse_body();
  app._drain_req(DRAIN_CAP);
}

Json json_body(http::Exchange& app) {
  Json body = app._body();
  drain(app);
  return body;
}

void _upload(http::Exchange& app) {
  ignore_file_size_signal();
  // Stale part records and part files go first (at most every 600 s).
  store::_parts_sweep();
  Receive u(read_upload_query(app));
  if (!begin_or_continue(u, app)) return;
  write_body(u, app);
  finish(u, app);
}

void _upload_probe(http::Exchange& app) {
  auto answer = [&app](std::int64_t have, std::int64_t total, bool done) {
    Json r = Json::object();
    r["ok"] = true;
    r["have"] = have;
    r["total"] = total;
    r["done"] = done;
    app._json(r);
  };
  std::string uid = upload_id(query_first(app.query(), "uid"));
  if (uid.empty()) return answer(0, 0, false);
  auto rec = part_record(uid);
  const Resumer who = resumer_of(app);
  if (!rec || !who.may_continue(*rec)) return answer(0, 0, false);

  std::int64_t total = std::max<std::int64_t>(rec->total, 0);
  fs::path tmp(rec->path);

  // A request still writing this upload (its phone has just lost the connection, say) is let
  // finish first, so that the answer is what the PC really holds.
  UidHold hold;
  bool free_now = false;
  for (int i = 0; i < PROBE_WAIT_STEPS && !(free_now = hold.take(uid, true)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (free_now) {
    rec = part_record(uid);
    if (!rec || !who.may_continue(*rec)) return answer(0, 0, false);
    total = std::max<std::int64_t>(rec->total, 0);
    tmp = fs::path(rec->path);
  }
  std::int64_t have = std::max<std::int64_t>(size_on_disk(tmp), 0);
  if (!free_now) return answer(have, total, false);  // still being written
  if (total == 0 || have < total) return answer(have, total, false);
  if (have > total) {
    // More bytes than the file has: not a file we can vouch for.
    store::_part_drop(uid);
    std::error_code ec;
    fs::remove(tmp, ec);
    return answer(0, total, false);
  }

  Upload u;
  u.uid = uid;
  u.iid = rec->id;
  u.stored = rec->stored;
  u.tmp = tmp;
  u.name = rec->item_name;
  if (u.name.empty()) u.name = u.stored;
  u.sender = PHONE;
  u.dev = rec->dev;
  u.did = rec->did;
  u.rel_for_item = rec->rel;
  u.cat_for_item = rec->cat;
  u.exp_sha = rec->sha;
  u.renamed_flag = rec->renamed;
  u.done = have;
  if (u.iid.empty() || u.stored.empty()) return answer(have, total, false);
  // The pieces' running digest, when it covers exactly the part file, spares the read-back. It
  // stays for a later probe should this one not finish (it goes with the record when it does).
  if (auto h = store::_part_hash_take(uid); h && h->iid == u.iid && h->len == have && (h->settle(), h->ctx)) {
    u.streamed_sha = digest_of(h->ctx.get());
    store::_part_hash_put(uid, std::move(*h));
  }

  bool listed = false;
  try {
    listed = store::find_listed(u.iid).has_value();
  } catch (const std::exception& ex) {
    return app._err(500, std::string("写入失败: ") + ex.what());
  }
  if (listed) {
    // Finished before: only the move is left to do, never a second item.
    int e = base::move_no_replace(u.tmp, store::folders().RECV / fs::path(u.stored));
    if (e != 0) return app._err(500, "写入失败: " + errno_text(e));
    try {
      store::hist_add("recv", u.name, have, u.dev, u.iid);
    } catch (...) {
      base::log_swallowed("the history row of " + u.name);
    }
  } else {
    Finish f = place_and_list(u, true);
    if (!f.ok) return app._err(500, "写入失败: " + f.error);
  }
  store::_part_drop(uid);
  answer(have, total, true);
}

}  // namespace meridoka::transfer
