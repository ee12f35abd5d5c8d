// Deliveries and listings of the real program with the list kept in memory: a download marks
// its phone's delivery once, saved with the flusher's round and on a clean stop; each phone's
// listing follows the changes of the list, of its own view and of the files on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

struct Phone {
  std::string did;
  HttpClient http;
  std::string cookie;
  Phone(const MeridokaProcess& prog, std::string id, const std::string& ip)
      : did(std::move(id)), http(prog.port(), ip), cookie(pair_cookie(prog.port(), ip)) {
    get("/api/info");  // its page opens: the session is bound to its id
  }

  std::optional<HttpResponse> get(const std::string& path, const std::string& query = "") {
    auto h = device_key_header(did);
    h.emplace_back("Cookie", cookie);
    auto r = http.get(path + "?d=" + did + query, h);
    keep_device_key(did, r);
    return r;
  }
  std::optional<HttpResponse> post(const std::string& path, const Json& body) {
    auto h = device_key_header(did);
    h.emplace_back("Cookie", cookie);
    h.emplace_back("Content-Type", "application/json");
    auto r = http.request("POST", path + "?d=" + did, h, body.dump());
    keep_device_key(did, r);
    return r;
  }
  Json list() {
    auto r = get("/api/list");
    return r && r->status == 200 ? Json::parse(r->body) : Json::object();
  }
  // The listed item with this id, or null.
  Json item(const std::string& id) {
    for (const auto& it : list().value("items", Json::array())) {
      if (it.value("id", "") == id) return it;
    }
    return nullptr;
  }
};

// The record with this id in the state file on disk, or null.
Json on_disk(const fs::path& state, const std::string& id) {
  auto r = base::read_json_file(state);
  if (!r.ok()) return nullptr;
  for (const auto& rec : r.value["files"]) {
    if (rec.value("id", "") == id) return rec;
  }
  return nullptr;
}

bool soon(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Shared {
  TempDir root;
  fs::path home = root / "data-root";
  fs::path src = root / "pc" / "clip.mp4";
  MeridokaProcess::Options opts;
  Shared() {
    write_file(src, std::string(300000, 'c'));
    write_state(home, Json::array({pc_file_item("c0ffee000001", "clip.mp4", 300000, src)}));
    opts.home = home;
  }
};

TEST(KeptList, ADownloadMarksItsPhoneOnceAndTheRoundSavesIt) {
  Shared s;
  MeridokaProcess prog(s.opts);
  Phone a(prog, "abcdef0123456789", "127.0.0.2"), b(prog, "0011223344556677", "127.0.0.3");
  ASSERT_FALSE(a.cookie.empty());
  ASSERT_FALSE(b.cookie.empty());
  const fs::path state = prog.data() / "state.json";
  EXPECT_EQ(a.item("c0ffee000001").value("got", -1), 0);

  auto got = a.get("/d/c0ffee000001/clip.mp4");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->body.size(), 300000u);
  // The next listing shows the phone its delivery, and the other phone still the file to fetch.
  EXPECT_GT(a.item("c0ffee000001").value("got", 0), 0);
  EXPECT_EQ(b.item("c0ffee000001").value("got", -1), 0);
  ASSERT_TRUE(soon([&] { return on_disk(state, "c0ffee000001")["got_dev"].contains("abcdef0123456789"); }));
  const Json saved = on_disk(state, "c0ffee000001");

  // The same phone again, whole and by a range to the end: nothing to mark, nothing saved.
  ASSERT_TRUE(soon([&] { return inode(prog.data() / "state.json.bak") == inode(state); }));
  const ino_t before = inode(state);
  ASSERT_TRUE(a.get("/d/c0ffee000001/clip.mp4"));
  auto tail = a.http.get("/d/c0ffee000001/clip.mp4?d=" + a.did, {{"Cookie", a.cookie}, {"Range", "bytes=1000-"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the flusher's window
  EXPECT_EQ(inode(state), before) << "a second download saved the list";
  EXPECT_EQ(on_disk(state, "c0ffee000001"), saved);
  EXPECT_EQ(a.item("c0ffee000001")["got"], saved["got_dev"]["abcdef0123456789"].get<std::int64_t>());
}

TEST(KeptList, AMarkJustMadeOutlivesACleanStop) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Shared s;
    {
      MeridokaProcess prog(s.opts);
      Phone a(prog, "abcdef0123456789", "127.0.0.2");
      auto got = a.get("/d/c0ffee000001/clip.mp4");
      ASSERT_TRUE(got);
      ASSERT_EQ(got->body.size(), 300000u);
      // The delivery is recorded after the last byte went out, just before the log line.
      ASSERT_TRUE(soon([&] { return prog.app_log().find("sent=300000/300000") != std::string::npos; }));
      EXPECT_EQ(prog.stop(sig), 0);
      const Json rec = on_disk(prog.data() / "state.json", "c0ffee000001");
      EXPECT_TRUE(rec["got_dev"].contains("abcdef0123456789")) << rec.dump();
      EXPECT_EQ(on_disk(prog.data() / "state.json.bak", "c0ffee000001"), rec) << "durable too";
    }
    MeridokaProcess again(s.opts);
    Phone a(again, "abcdef0123456789", "127.0.0.2");
    EXPECT_GT(a.item("c0ffee000001").value("got", 0), 0);
  }
}

TEST(KeptList, EachPhonesListingFollowsItsOwnView) {
  Shared s;
  MeridokaProcess prog(s.opts);
  Phone a(prog, "abcdef0123456789", "127.0.0.2"), b(prog, "0011223344556677", "127.0.0.3");
  ASSERT_FALSE(a.cookie.empty());
  ASSERT_FALSE(b.cookie.empty());

  // A text of its own: the time left to recall it is filled in for each request.
  auto sent = a.post("/api/text", Json{{"text", "hello"}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body;
  const std::string tid = Json::parse(sent->body)["item"]["id"];
  const Json first = a.list();
  const Json mine = a.item(tid);
  ASSERT_TRUE(mine.is_object()) << first.dump();
  EXPECT_GT(mine.value("recall", 0), 0);
  EXPECT_EQ(b.item(tid).is_null(), true) << "another phone's text";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(a.list()["now"].get<double>(), first["now"].get<double>());

  // Dismissing the PC file changes that phone's view alone.
  auto dismissed = a.post("/api/dismiss", Json{{"id", "c0ffee000001"}});
  ASSERT_TRUE(dismissed);
  ASSERT_EQ(dismissed->status, 200) << dismissed->body;
  EXPECT_GT(a.item("c0ffee000001").value("dropped", 0), 0);
  EXPECT_EQ(b.item("c0ffee000001").value("dropped", -1), 0);

  // A recall takes the text out of the next listing.
  auto recalled = a.post("/api/recall", Json{{"id", tid}});
  ASSERT_TRUE(recalled);
  ASSERT_EQ(recalled->status, 200) << recalled->body;
  EXPECT_TRUE(a.item(tid).is_null());

  // A PC file grown on disk shows its new size, and once deleted it is no longer listed.
  EXPECT_EQ(b.item("c0ffee000001").value("size", 0), 300000);
  write_file(s.src, std::string(400000, 'd'));
  EXPECT_TRUE(soon([&] { return b.item("c0ffee000001").value("size", 0) == 400000; }));
  fs::remove(s.src);
  EXPECT_TRUE(soon([&] { return b.item("c0ffee000001").is_null(); }));
}

// Phones whose page names no device: each one's first download is the whole item's mark (the
// first time kept, the latest of those phones' address beside it), the listing shows them the
// file as taken, fetching it again from any of them leaves the list alone, and the mark outlives
// a restart.
TEST(KeptList, PhonesWithoutADeviceIdAreMarkedOnceEach) {
  Shared s;
  const std::vector<std::string> ips{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  const std::string path = "/d/c0ffee000001/clip.mp4";
  const std::string sent = "sent=300000/300000";
  Json saved;
  {
    MeridokaProcess prog(s.opts);
    const fs::path state = prog.data() / "state.json";
    std::vector<std::unique_ptr<HttpClient>> http;
    std::vector<std::string> cookies;
    for (const auto& ip : ips) {
      http.push_back(std::make_unique<HttpClient>(prog.port(), ip));
      cookies.push_back(pair_cookie(prog.port(), ip));
      ASSERT_FALSE(cookies.back().empty()) << ip;
    }
    auto listed_got = [&](std::size_t k) {
      auto r = http[k]->get("/api/list", {{"Cookie", cookies[k]}});
      if (!r || r->status != 200) return Json();
      for (const auto& it : Json::parse(r->body).value("items", Json::array())) {
        if (it.value("id", "") == "c0ffee000001") return it.value("got", Json());
      }
      return Json();
    };
    auto sends = [&] {
      const std::string log = prog.app_log();
      std::size_t n = 0;
      for (auto at = log.find(sent); at != std::string::npos; at = log.find(sent, at + 1)) ++n;
      return n;
    };
    const Json untaken = listed_got(0);
    EXPECT_TRUE(untaken == 0 || untaken == false) << untaken;
    double first = 0;
    for (std::size_t k = 0; k < ips.size(); ++k) {
      SCOPED_TRACE(ips[k]);
      auto got = http[k]->get(path, {{"Cookie", cookies[k]}});
      ASSERT_TRUE(got);
      ASSERT_EQ(got->body.size(), 300000u);
      ASSERT_TRUE(soon([&] { return on_disk(state, "c0ffee000001").value("got_by", "") == ips[k]; }));
      const Json rec = on_disk(state, "c0ffee000001");
      EXPECT_FALSE(rec.contains("got_dev"));
      if (k == 0) first = rec["got"].get<double>();
      EXPECT_EQ(rec["got"].get<double>(), first) << "the first time stays";
      EXPECT_GT(listed_got(k).get<double>(), 0);
    }
    ASSERT_TRUE(soon([&] { return sends() == ips.size(); }));

    // Each of them again, in another order, twice: nothing to mark, nothing saved.
    ASSERT_TRUE(soon([&] { return inode(prog.data() / "state.json.bak") == inode(state); }));
    saved = on_disk(state, "c0ffee000001");
    const ino_t before = inode(state);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k : {std::size_t(1), std::size_t(0), std::size_t(2), std::size_t(1)}) {
        auto got = http[k]->get(path, {{"Cookie", cookies[k]}});
        ASSERT_TRUE(got);
        ASSERT_EQ(got->body.size(), 300000u);
      }
    }
    ASSERT_TRUE(soon([&] { return sends() == ips.size() + 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the flusher's window
    EXPECT_EQ(inode(state), before) << "a download again saved the list";
    EXPECT_EQ(on_disk(state, "c0ffee000001"), saved);
    for (std::size_t k = 0; k < ips.size(); ++k) EXPECT_EQ(listed_got(k), saved["got"]) << ips[k];
    EXPECT_EQ(prog.stop(SIGTERM), 0);
  }
  EXPECT_EQ(saved.value("got_by", ""), ips.back());
  MeridokaProcess again(s.opts);
  HttpClient http(again.port(), ips[0]);
  const std::string cookie = pair_cookie(again.port(), ips[0]);
  auto r = http.get("/api/list", {{"Cookie", cookie}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  Json row;
  for (const auto& it : Json::parse(r->body).value("items", Json::array())) {
    if (it.value("id", "") == "c0ffee000001") row = it;
  }
  EXPECT_EQ(row.value("got", Json()), saved["got"]);
  EXPECT_EQ(row.value("got_by", ""), ips.back());
}

// An old upload without a device id belongs to the phone whose registered name it bears: it shows
// in that phone's listing once the phone takes the name.
TEST(KeptList, AListingFollowsThePhonesNewName) {
  TempDir root;
  const fs::path home = root / "data-root";
  write_file(home / "received" / "old.jpg", "old bytes");
  Json old{{"id", "01d000000001"}, {"kind", "file"}, {"stored", "old.jpg"}, {"name", "old.jpg"},
           {"size", 9},           {"sender", "手机"}, {"dev", "小明的手机"}, {"ts", double(std::time(nullptr))}};
  ASSERT_TRUE(write_state(home, Json::array({old})));
  MeridokaProcess::Options opts;
  opts.home = home;
  MeridokaProcess prog(opts);
  Phone a(prog, "abcdef0123456789", "127.0.0.2");
  ASSERT_FALSE(a.cookie.empty());
  EXPECT_TRUE(a.item("01d000000001").is_null());
  auto named = a.post("/api/devname", Json{{"d", a.did}, {"name", "小明的手机"}});
  ASSERT_TRUE(named);
  ASSERT_EQ(named->status, 200) << named->body;
  EXPECT_FALSE(a.item("01d000000001").is_null());
}

}  // namespace
}  // namespace meridoka::testing
