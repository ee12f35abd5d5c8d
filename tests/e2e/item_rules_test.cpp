// Rules of items through the real program: a risky name numbered on its second arrival, PC files
// replaced by links after they were listed, the file manager started by many phones, a deleted
// item's ZIP copy, repeats of an upload, and the download name of a folder's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* DID = "abcdef0123456789";

// Whether pred() holds within ten seconds, asked every 20 ms.
template <class F>
bool eventually(F pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

std::optional<HttpResponse> upload(int port, const std::string& cookie, const std::string& query, const std::string& body) {
  return http_once(port, "PUT", "/api/upload?" + query + "&d=" + DID, {{"Cookie", cookie}}, body);
}

// A PE image header: what the risk check reads as a program.
std::string pe_image() {
  std::string pe(512, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[60] = char(128);
  pe.replace(128, 4, std::string("PE\0\0", 4));
  pe[132] = char(0x64);
  pe[133] = char(0x86);
  return pe;
}

// A harmless extension padded away from ".exe", or written right before it: the second copy,
// stored under a numbered name, is rated as the first one is.
TEST(ItemRules, ANumberedRiskyNameIsRatedAsTheFirst) {
  MeridokaProcess prog;
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  std::string pad;
  for (int i = 0; i < 40; ++i) pad += "%20";
  const std::string pe = pe_image();
  for (const std::string& name : {"Q3%20report.pdf" + pad + ".exe", std::string("report.pdf.exe")}) {
    SCOPED_TRACE(name);
    for (int copy = 1; copy <= 2; ++copy) {
      // Each copy is its own upload (dupack): the second lands under a numbered name.
      auto r = upload(prog.port(), cookie, "name=" + name + "&dupack=1", pe);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      const Json item = Json::parse(r->body)["item"];
      EXPECT_EQ(item.value("renamed", false), copy == 2) << item.dump();
      EXPECT_EQ(item["risk"]["level"], "danger") << item.dump();
      EXPECT_EQ(item["risk"]["codes"], Json::array({"double_ext"})) << item.dump();
    }
  }
}

// PC files listed by "＋ 文件" and "＋ 文件夹" and then replaced by a link (the file, or a folder
// step of it): no route reads the link's target; the files as listed are served.
TEST(ItemRules, PcFilesReplacedByLinksAreNotFollowed) {
  TempDir root;
  const fs::path home = root / "data-root";
  const fs::path shared = root / "shared";
  const fs::path secret = root / "secret" / "id_rsa";
  write_file(secret, "SECRET KEY BYTES");
  write_file(root / "secret" / "sub" / "b.txt", "SECRET KEY BYTES");
  write_file(shared / "a.txt", "file a");
  write_file(shared / "sub" / "b.txt", "file b");
  write_file(root / "single.txt", "single");
  Json a = pc_file_item("f0f0f0f0f0a1", "a.txt", 6, shared / "a.txt");
  a["rel"] = "shared/a.txt";
  a["root"] = shared.string();
  Json b = pc_file_item("f0f0f0f0f0b1", "b.txt", 6, shared / "sub" / "b.txt");
  b["rel"] = "shared/sub/b.txt";
  b["root"] = shared.string();
  Json one = pc_file_item("f0f0f0f0f0c1", "single.txt", 6, root / "single.txt");
  ASSERT_TRUE(write_state(home, Json::array({a, b, one})));
  MeridokaProcess::Options opts;
  opts.home = home;
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  auto fetch = [&](const std::string& target) {
    return http_once(prog.port(), "GET", target + "?d=" + DID, {{"Cookie", cookie}});
  };
  struct Case {
    const char* id;
    const char* before;
  } cases[] = {{"f0f0f0f0f0a1", "file a"}, {"f0f0f0f0f0b1", "file b"}, {"f0f0f0f0f0c1", "single"}};
  for (const auto& c : cases) {
    auto r = fetch(std::string("/d/") + c.id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.id;
    EXPECT_EQ(r->body, c.before) << c.id;
  }
  // Each replaced after it was listed: the file by a link, the folder step by a link to a folder
  // holding a file of the same name.
  fs::remove(shared / "a.txt");
  fs::create_symlink(secret, shared / "a.txt");
  fs::remove_all(shared / "sub");
  fs::create_directory_symlink(root / "secret", shared / "sub");
  fs::remove(root / "single.txt");
  fs::create_symlink(secret, root / "single.txt");
  for (const auto& c : cases) {
    for (const char* route : {"/d/", "/f/", "/zip/", "/wxd/", "/api/sha/"}) {
      SCOPED_TRACE(std::string(route) + c.id);
      auto r = fetch(std::string(route) + c.id);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body.find("SECRET"), std::string::npos);
      EXPECT_EQ(r->status, 404) << r->body.substr(0, 200);
    }
  }
}

// Phones at many addresses ask the PC to open its folder at once: the file manager starts once.
TEST(ItemRules, TheFileManagerStartsOnceForAllPhonesTogether) {
  TempDir bin;
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  MeridokaProcess::Options opts;
  opts.env["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  MeridokaProcess prog(opts);
  ASSERT_TRUE(prog.running());
  constexpr int kPhones = 8;
  std::vector<std::string> cookies;
  for (int i = 0; i < kPhones; ++i) {
    cookies.push_back(pair_cookie(prog.port(), "127.0.0." + std::to_string(10 + i)));
    ASSERT_FALSE(cookies.back().empty()) << i;
  }
  std::atomic<int> started{0}, refused{0};
  std::vector<std::thread> phones;
  for (int i = 0; i < kPhones; ++i) {
    phones.emplace_back([&, i] {
      auto r = http_once(prog.port(), "POST", "/api/open", {{"Cookie", cookies[i]}, {"Content-Type", "application/json"}},
                         "{}", "127.0.0." + std::to_string(10 + i));
      if (r && r->status == 200) ++started;
      if (r && r->status == 429) ++refused;
    });
  }
  for (auto& t : phones) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(refused.load(), kPhones - 1);
  ASSERT_TRUE(eventually([&] { return fs::exists(bin / "opened"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string opened = read_file(bin / "opened");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
}

// A ZIP copy built for a download goes when its item is deleted.
TEST(ItemRules, ADeletedItemTakesItsZipCopyAlong) {
  MeridokaProcess prog;
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  auto up = upload(prog.port(), cookie, "name=notes.txt", "some notes");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  const std::string id = Json::parse(up->body)["item"]["id"].get<std::string>();
  auto zip = http_once(prog.port(), "GET", "/zip/" + id + "?d=" + DID, {{"Cookie", cookie}});
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->status, 200);
  auto copies = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(prog.recv() / "_zip", ec)) names.push_back(e.path().filename().string());
    return names;
  };
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(copies()[0].rfind(id + "-", 0), 0u);
  auto del = http_once(prog.port(), "POST", "/api/delete", {{"Content-Type", "application/json"}},
                       Json{{"id", id}}.dump(), PC_IP);
  ASSERT_TRUE(del);
  ASSERT_EQ(del->status, 200) << del->body;
  EXPECT_TRUE(copies().empty());
  EXPECT_FALSE(fs::exists(prog.recv() / "notes.txt"));
}

// An upload like one that just arrived is a repeat only when it was sent under the same name
// and gives no other digest than the stored file's.
TEST(ItemRules, ARepeatHasTheSameSentNameAndDigest) {
  MeridokaProcess prog;
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  const std::string sha_one = "ec9ed1f5d2d2a0b2a1e3e36bb6d6d0ea5c4a48f1d7a8da8bfdc54f0b4a1b0b3e";
  struct Case {
    std::string query;
    std::string body;
    bool dup;
  } cases[] = {
      {"name=a%3F.dat", "AAAA", false},
      {"name=a%2A.dat", "BBBB", false},  // "a*.dat": cleaned to the same name, sent under another
      {"name=a%3F.dat", "AAAA", true},   // the same upload again
      {"name=b.dat", "CCCC", false},
      {"name=b.dat&sha256=" + sha_one, "DDDD", false},  // a digest of other bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = upload(prog.port(), cookie, c.query, c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json answer = Json::parse(r->body);
    EXPECT_EQ(answer.value("dup", false), c.dup) << r->body;
  }
  // Every upload that was no repeat is listed with its own bytes.
  int files = 0;
  for (const auto& e : fs::directory_iterator(prog.recv())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4);
}

// A file of a folder downloads under an ASCII name without "/", packed or not.
TEST(ItemRules, AFolderFilesDownloadNameHoldsNoSlash) {
  MeridokaProcess prog;
  const std::string cookie = pair_cookie(prog.port());
  ASSERT_FALSE(cookie.empty());
  auto up = upload(prog.port(), cookie, "name=photo.jpg&rel=album%2Fday1%2Fphoto.jpg", "jpeg bytes");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  const std::string id = Json::parse(up->body)["item"]["id"].get<std::string>();
  struct Case {
    std::string target;
    std::string disposition;
  } cases[] = {
      {"/zip/" + id, "attachment; filename=\"album_day1_photo.jpg.zip\"; filename*=UTF-8''album%2Fday1%2Fphoto.jpg.zip"},
      {"/d/" + id, "attachment; filename=\"album_day1_photo.jpg\"; filename*=UTF-8''album%2Fday1%2Fphoto.jpg"},
  };
  for (const auto& c : cases) {
    auto r = http_once(prog.port(), "GET", c.target + "?d=" + DID, {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.target << " " << r->body;
    EXPECT_EQ(r->header("Content-Disposition"), c.disposition) << c.target;
  }
}

}  // namespace
}  // namespace meridoka::testing
