// The item list's durable copy in the real program: state.json.bak follows the uploads shortly
// and at once on a clean stop, an acknowledged upload outlives a kill -9, and a list found broken
// at start goes on from the copy, while a list the user deleted stays empty.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEV = "d=abcdef0123456789";
constexpr const char* DEV_ID = "abcdef0123456789";

// A paired phone of one running program.
struct Phone {
  HttpClient http;
  std::string cookie;
  explicit Phone(const MeridokaProcess& prog) : http(prog.phone()), cookie(pair_cookie(prog.port())) {}

  bool upload(const std::string& name) {
    auto h = device_key_header(DEV_ID);
    h.emplace_back("Cookie", cookie);
    auto r = http.request("PUT", "/api/upload?name=" + name + "&" + DEV, h, "bytes of " + name);
    keep_device_key(DEV_ID, r);
    return r && r->status == 200;
  }
  // The names the phone's list shows, newest first (one "?" entry when the list is not answered).
  std::vector<std::string> names() {
    auto h = device_key_header(DEV_ID);
    h.emplace_back("Cookie", cookie);
    auto r = http.get(std::string("/api/list?") + DEV, h);
    keep_device_key(DEV_ID, r);
    if (!r || r->status != 200) return {"?"};
    const Json list = Json::parse(r->body);
    std::vector<std::string> out;
    for (const auto& it : list["items"]) out.push_back(it.value("name", ""));
    return out;
  }
};

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in a state file on disk.
std::vector<std::string> names_in(const fs::path& p) {
  std::vector<std::string> out;
  auto r = base::read_json_file(p);
  if (!r.ok()) return {"?"};
  for (const auto& rec : r.value["files"]) out.push_back(rec.value("name", ""));
  return out;
}

bool same_bytes_soon(const fs::path& a, const fs::path& b, double limit) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  do {
    if (fs::exists(a) && read_file(a) == read_file(b)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(DurableList, TheCopyFollowsAnUploadOnItsOwn) {
  MeridokaProcess prog;
  Phone phone(prog);
  ASSERT_FALSE(phone.cookie.empty());
  ASSERT_TRUE(phone.upload("first.txt"));
  ASSERT_TRUE(phone.upload("second.txt"));
  const fs::path copy = prog.data() / "state.json.bak";
  // Poll with a generous limit: the flusher's window is far shorter.
  ASSERT_TRUE(same_bytes_soon(copy, prog.data() / "state.json", 30.0));
  EXPECT_EQ(names_in(copy), (std::vector<std::string>{"second.txt", "first.txt"}));
}

TEST(DurableList, AnUploadAcknowledgedJustBeforeAKillIsListedAfterTheRestart) {
  TempDir root;
  MeridokaProcess::Options opts;
  opts.home = root / "home";
  {
    MeridokaProcess prog(opts);
    Phone phone(prog);
    ASSERT_TRUE(phone.upload("kept.txt"));
    prog.stop(SIGKILL);
  }
  MeridokaProcess again(opts);
  Phone phone(again);
  EXPECT_EQ(phone.names(), std::vector<std::string>{"kept.txt"});
}

// Many phone connections upload small files at once and the program is killed while they still
// do: every upload that was answered is in state.json (whole) and listed after the restart.
TEST(DurableList, ConcurrentUploadsAcknowledgedBeforeAKillAreAllListedAfterTheRestart) {
  TempDir root;
  MeridokaProcess::Options opts;
  opts.home = root / "home";
  constexpr int kConnections = 8;
  std::vector<std::vector<std::string>> acked(kConnections);
  {
    MeridokaProcess prog(opts);
    const std::string cookie = pair_cookie(prog.port());
    ASSERT_FALSE(cookie.empty());
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        HttpClient http = prog.phone();
        for (int i = 0; i < 60 && !stop; ++i) {
          const std::string name = "c" + std::to_string(c) + "-" + std::to_string(i) + ".txt";
          auto r = http.request("PUT", "/api/upload?name=" + name, {{"Cookie", cookie}}, "bytes of " + name, 10.0);
          if (!r || r->status != 200) return;  // the kill came first
          acked[c].push_back(name);
          ++answered;
        }
      });
    }
    // Killed while the uploads go on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < 150 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    prog.stop(SIGKILL);
    stop = true;
    for (auto& th : threads) th.join();
    ASSERT_GE(answered.load(), 150);
  }
  auto on_disk = base::read_json_file(opts.home / "data" / "state.json");
  ASSERT_TRUE(on_disk.ok()) << on_disk.error;
  std::set<std::string> in_file;
  for (const auto& rec : on_disk.value["files"]) in_file.insert(rec.value("name", ""));
  MeridokaProcess again(opts);
  Phone phone(again);
  const std::vector<std::string> names = phone.names();
  const std::set<std::string> listed(names.begin(), names.end());
  for (const auto& one : acked) {
    for (const auto& name : one) {
      EXPECT_TRUE(in_file.count(name)) << name << " is not in state.json";
      EXPECT_TRUE(listed.count(name)) << name << " is not listed after the restart";
    }
  }
}

TEST(DurableList, ACleanStopLeavesTheCopyWithTheLastChange) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    MeridokaProcess prog;
    Phone phone(prog);
    ASSERT_TRUE(phone.upload("a.txt"));
    ASSERT_TRUE(phone.upload("last.txt"));
    EXPECT_EQ(prog.stop(sig), 0);
    const fs::path state = prog.data() / "state.json";
    EXPECT_EQ(inode(prog.data() / "state.json.bak"), inode(state));
    EXPECT_EQ(names_in(prog.data() / "state.json.bak"), (std::vector<std::string>{"last.txt", "a.txt"}));
  }
}

TEST(DurableList, StartWithABrokenOrMissingList) {
  TempDir root;
  const fs::path src = root / "pc" / "photo.jpg";
  write_file(src, "jpeg");
  const Json item = pc_file_item("c0c0c0c0c0c0", "photo.jpg", 4, src);
  ASSERT_TRUE(write_state(root / "valid", Json::array({item})));
  const std::string valid = read_file(root / "valid" / "data" / "state.json");
  const std::string half = valid.substr(0, valid.size() / 2);
  const std::optional<std::string> absent;

  struct Case {
    const char* what;
    std::optional<std::string> state;  // nothing: no state.json
    std::string copy;
    bool from_copy;  // the copy's item is listed, the broken file set aside
  } cases[] = {
      {"empty", std::string(), valid, true},
      {"cut in half", half, valid, true},
      {"4 KiB of zeros", std::string(4096, '\0'), valid, true},
      {"deleted by the user", absent, valid, false},
      {"the copy broken too", half, half, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path data = home.path() / "data";
    fs::create_directories(data);
    if (c.state) write_file(data / "state.json", *c.state);
    write_file(data / "state.json.bak", c.copy);
    MeridokaProcess::Options opts;
    opts.home = home.path();
    MeridokaProcess prog(opts);
    Phone phone(prog);
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("state.json.bad-", 0) == 0) aside.push_back(n);
    }
    if (c.from_copy) {
      EXPECT_EQ(phone.names(), std::vector<std::string>{"photo.jpg"});
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_file(data / aside[0]), *c.state);
      EXPECT_EQ(names_in(data / "state.json"), std::vector<std::string>{"photo.jpg"});
      EXPECT_NE(prog.app_log().find("the list starts from state.json.bak"), std::string::npos);
    } else {
      // As without a copy: a fresh list (the pairing's save sets a broken file aside as ever).
      EXPECT_EQ(phone.names(), std::vector<std::string>{});
      EXPECT_EQ(names_in(data / "state.json"), std::vector<std::string>{});
      EXPECT_EQ(prog.app_log().find("the list starts from"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace meridoka::testing
