// The Bluetooth routes: importing what the wizard received, and the wizard that this PC lacks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "base/json_file.h"
#include "tests/support/e2e.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

// Sends the Bluetooth requests as a phone would and checks both the JSON answer and what reached
// the store. HOME points at a temporary folder in which each import test builds its own receive
// folders, and the wizard tests replace PATH to control which programs can be found. Items are
// then read from the front of the store's list, where the latest import stands first. A test that
// sets file ages must do so before its import request, since age decides the order.
class Bluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<FileServer>();
    env.set("HOME", home.path().string());
  }
  Json post(const std::string& path, int want_status) {
    const auto r = http_once(server->port(), "POST", path, {}, {}, PHONE_IP);
    // A fatal assertion cannot be used in a function that returns a value, so a missing answer is
    // recorded as a failure and null is returned.
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, want_status) << r->body;
    return Json::parse(r->body);
  }
  fs::path exchange(const char* a, const char* b) {
    const fs::path d = home.path() / a / b;
    fs::create_directories(d);
    return d;
  }
  static void set_age(const fs::path& p, int seconds_ago) {
    // A larger number means an older file: 300 puts the last write five minutes back.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  }
  // Members are destroyed in reverse order, so the server stops first and this folder goes last,
  // after everything that might still use it.
  TempDir home;
  ScopedEnv env;
  std::unique_ptr<FileServer> server;
};

// Returns fewer than n items when the store holds fewer, so a caller that indexes the result
// should check its size first.
Json head_items(std::size_t n) {
  Json all = store::list_items();
  Json out = Json::array();
  for (std::size_t i = 0; i < n && i < all.size(); ++i) out.push_back(all[i]);
  return out;
}

TEST_F(Bluetooth, NoReceiveFolder) {
  const Json r = post("/api/bluetooth/import", 404);
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "未找到蓝牙接收文件夹，请先用蓝牙接收一次文件"}}));
}

TEST_F(Bluetooth, WizardMissing) {
  TempDir empty_bin;
  // The only folder on PATH is empty, so no helper program can be found, and both modes must
  // report the same error.
  env.set("PATH", empty_bin.path().string());
  for (const char* path : {"/api/bluetooth/send", "/api/bluetooth/receive"}) {
    const Json r = post(path, 500);
    EXPECT_EQ(r["error"], "未找到 Windows 蓝牙文件传输组件 fsquirt.exe");
  }
}

TEST_F(Bluetooth, PhoneStartsTheSendWizardOnce) {
  // A recording stand-in for the desktop's Bluetooth sender, first on PATH.
  TempDir bin;
  const fs::path log = bin / "calls.log";
  const fs::path prog = bin / "bluetooth-sendto";
  // Each start appends one line with its arguments. The exact text "run " plus a newline therefore
  // means one start with no arguments.
  write_file(prog, "#!/bin/sh\necho \"run $*\" >> '" + log.string() + "'\n");
  fs::permissions(prog, fs::perms::owner_all);
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  const Json r = post("/api/bluetooth/send", 200);
  EXPECT_EQ(r, (Json{{"ok", true}, {"mode", "send"}}));
  // The program may run after the answer has come back, so this waits up to two seconds for its
  // log. The further 200 ms give an unwanted second start time to show.
  for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_file(log), "run \n");
}

TEST_F(Bluetooth, EmptyFoldersInSearchOrder) {
  // Created first but expected second: the answer follows the search order, not the order of
  // creation, and names folders even when they hold no files.
  const fs::path desk = exchange("桌面", "蓝牙共享");
  const fs::path docs = exchange("Documents", "Bluetooth Exchange Folder");
  const Json r = post("/api/bluetooth/import", 200);
  EXPECT_EQ(r, (Json{{"ok", true}, {"added", 0}, {"dirs", {docs.string(), desk.string()}}}));
}

TEST_F(Bluetooth, OnlyRegularFilesOldestFirst) {
  const fs::path dir = exchange("Downloads", "Bluetooth Exchange Folder");
  write_file(dir / "C.txt", "c");
  write_file(dir / "A.txt", "a");
  write_file(dir / "B.txt", "bb");
  // Oldest first means A, B, C are added in that order, and the list shows the latest addition
  // first, so C.txt is expected at index 0. The files were written in another order, so the ages
  // must decide.
  set_age(dir / "A.txt", 300);
  set_age(dir / "B.txt", 200);
  set_age(dir / "C.txt", 100);
  write_file(dir / ".hidden", "h");
  write_file(dir / "sub" / "inner.txt", "i");
  write_file(home.path() / "outside.txt", "secret");
  fs::create_symlink(home.path() / "outside.txt", dir / "link.txt");
  fs::create_symlink(home.path() / "nowhere", dir / "dangling.txt");
  // Opening a pipe for reading blocks until a writer appears, so an import that did not skip it
  // could hang. The hidden file, the subfolder and both links must be passed over as well.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);

  const Json r = post("/api/bluetooth/import", 200);
  EXPECT_EQ(r["added"], 3);
  const Json items = head_items(3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["name"], "C.txt");
  EXPECT_EQ(items[1]["name"], "B.txt");
  EXPECT_EQ(items[2]["name"], "A.txt");
  const Json& b = items[1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.items()) keys.push_back(k);
  // Only the first seven keys are compared, in order, so further keys may follow them.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
            (std::vector<std::string>{"id", "kind", "stored", "name", "size", "sender", "ts"}));
  EXPECT_EQ(b["sender"], "蓝牙");
  EXPECT_EQ(b["size"], 2);
  EXPECT_FALSE(b.contains("risk"));
  const fs::path copy = store::folders().RECV / b["stored"].get<std::string>();
  EXPECT_EQ(read_file(copy), "bb");
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(dir / "B.txt"));
  EXPECT_TRUE(fs::exists(dir / "B.txt"));  // the source stays
}

TEST_F(Bluetooth, TakenNamesRiskAndASecondImport) {
  const fs::path dir = exchange("Desktop", "Bluetooth Exchange Folder");
  write_file(dir / "report.pdf", "%PDF-1.7");
  write_file(dir / "tool.exe", "not an executable");
  // Makes the report older than the tool written just now, so it is imported first and ends up at
  // index 1.
  set_age(dir / "report.pdf", 50);
  write_file(store::folders().RECV / "report.pdf", "someone else's");

  Json r = post("/api/bluetooth/import", 200);
  EXPECT_EQ(r["added"], 2);
  Json items = head_items(2);
  EXPECT_EQ(items[0]["name"], "tool.exe");
  EXPECT_EQ(items[0]["risk"]["level"], "danger");
  EXPECT_EQ(items[0]["risk"]["codes"], Json::array({"fake_ext"}));
  EXPECT_EQ(items[1]["name"], "report.pdf");
  const std::string stored = items[1]["stored"].get<std::string>();
  EXPECT_NE(stored, "report.pdf");
  EXPECT_EQ(read_file(store::folders().RECV / "report.pdf"), "someone else's");
  EXPECT_EQ(read_file(store::folders().RECV / stored), "%PDF-1.7");

  // The sources stay in place, so a second import adds both again, and the report must get yet
  // another stored name.
  r = post("/api/bluetooth/import", 200);
  EXPECT_EQ(r["added"], 2);
  items = head_items(2);
  EXPECT_EQ(items[1]["name"], "report.pdf");
  EXPECT_NE(items[1]["stored"], stored);
}

TEST_F(Bluetooth, FailedCopyLeavesNothingBehind) {
  const fs::path dir = exchange("Documents", "Bluetooth Exchange Folder");
  write_file(dir / "small.txt", "fits");
  write_file(dir / "huge.mp4", std::string(3 << 20, 'h'));
  // Writing past the file size limit raises this signal, which ends the process by default.
  // Ignored, it lets the write fail with an error that the import can handle.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // The limit is 1 MiB and the large file has 3 MiB, so its copy fails midway while the small one
  // fits. The source had to be written before the limit came down.
  lim.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // The limit covers only this request. It is restored before the fatal assertion below, which
  // could otherwise leave the test with the limit still in force.
  const auto r = http_once(server->port(), "POST", "/api/bluetooth/import", {}, {}, PHONE_IP);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["added"], 1);
  EXPECT_EQ(head_items(1)[0]["name"], "small.txt");
  for (const auto& e : fs::directory_iterator(store::folders().RECV)) {
    // Compares the start of the name, so a partial copy with an added suffix is caught too.
    EXPECT_NE(e.path().filename().string().rfind("huge", 0), 0u) << e.path();
  }
}

}  // namespace
}  // namespace meridoka::testing
