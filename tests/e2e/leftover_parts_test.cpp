// The partial files an earlier run left in the received folder: at the next start they go (no
// record of the new run can continue them), so the same file sent again keeps its own name;
// links, folders named like parts, what lies outside the folder and a finished file whose
// name ends in ".part" stay as they are.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/json.h"
#include "tests/support/e2e.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDev = "d=abcdef0123456789";
const std::string kDevId = "abcdef0123456789";

bool wait_for(const std::function<bool()>& pred, double secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The phone's page opens with its id and the key it keeps (its first opening keeps the key).
void open_page(const MeridokaProcess& prog, const std::string& cookie) {
  auto h = device_key_header(kDevId);
  h.emplace_back("Cookie", cookie);
  auto r = http_once(prog.port(), "GET", "/api/info?" + kDev, h);
  ASSERT_TRUE(r && r->status == 200);
  keep_device_key(kDevId, r);
}

// A resumable upload of 100 bytes that stops after 40: the connection ends mid-body.
void interrupted_upload(const MeridokaProcess& prog, const std::string& cookie, const std::string& query) {
  HttpClient phone = prog.phone();
  ASSERT_TRUE(phone.send_raw("PUT /api/upload?" + query + "&total=100&" + kDev +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                             "\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'p')));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  phone.reset();
}

// A whole upload; the stored name the program answers with ("" when it refused).
std::string upload(const MeridokaProcess& prog, const std::string& cookie, const std::string& query,
                   const std::string& body) {
  HttpClient phone = prog.phone();
  auto h = device_key_header(kDevId);
  h.emplace_back("Cookie", cookie);
  auto r = phone.request("PUT", "/api/upload?" + query + "&" + kDev, h, body, 10.0);
  keep_device_key(kDevId, r);
  if (!r || r->status != 200) return "";
  Json v = Json::parse(r->body, nullptr, false);
  if (!v.is_object() || !v.contains("item")) return "";
  return v["item"].value("stored", "");
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

TEST(LeftoverParts, ARestartRemovesTheEarlierRunsPartsAndTheFileSentAgainKeepsItsName) {
  TempDir root;
  const fs::path home = root / "data-root";
  const fs::path outside = root / "outside";
  write_file(outside / "keep.part", "not ours");
  write_file(outside / "deep" / "deep.part", "not ours either");

  MeridokaProcess::Options opts;
  opts.home = home;
  fs::path recv;
  std::string cat_part;
  {
    MeridokaProcess first(opts);
    ASSERT_TRUE(first.running());
    recv = first.recv();
    const std::string cookie = pair_cookie(first.port());
    open_page(first, cookie);
    ASSERT_FALSE(cookie.empty());
    // A finished file whose own name ends in ".part" is a received file like any other.
    ASSERT_EQ(upload(first, cookie, "name=notes.part", "whole"), "notes.part");
    // Two uploads cut off half-way: one at the top, one filed into its category folder.
    interrupted_upload(first, cookie, "name=report.txt&uid=up1");
    interrupted_upload(first, cookie, "name=photo.jpg&cat=1&uid=up2");
    ASSERT_TRUE(wait_for([&] { return fs::exists(recv / "report.txt.part"); }, 5));
    for (const auto& e : fs::recursive_directory_iterator(recv))
      if (e.path().filename() == "photo.jpg.part") cat_part = fs::relative(e.path(), recv).string();
    ASSERT_FALSE(cat_part.empty()) << "the category upload left no part";
    ASSERT_NE(cat_part, "photo.jpg.part") << "expected a category folder";
    EXPECT_EQ(first.stop(), 0);
  }
  // What else lies in the received folder when the program is started again.
  fs::create_symlink(outside / "keep.part", recv / "link.part");
  fs::create_symlink(outside / "deep", recv / "away");
  write_file(recv / "x.part" / "inside.txt", "a folder named like a part");
  write_file(recv / "plain.txt", "no part");

  MeridokaProcess second(opts);
  ASSERT_TRUE(second.running());
  const std::string cookie = pair_cookie(second.port());
  ASSERT_FALSE(cookie.empty());
  open_page(second, cookie);

  struct Case {
    fs::path path;
    bool stays;
  };
  const Case cases[] = {
      {recv / "report.txt.part", false},
      {recv / cat_part, false},
      {recv / "notes.part", true},
      {recv / "x.part" / "inside.txt", true},
      {recv / "plain.txt", true},
      {outside / "keep.part", true},
      {outside / "deep" / "deep.part", true},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
  EXPECT_TRUE(is_link(recv / "link.part")) << "a link is left as it is";
  EXPECT_TRUE(is_link(recv / "away"));
  EXPECT_TRUE(fs::is_directory(recv / "x.part"));
  EXPECT_EQ(read_file(outside / "keep.part"), "not ours");

  // The same files sent again keep their own names.
  EXPECT_EQ(upload(second, cookie, "name=report.txt", std::string(100, 'r')), "report.txt");
  EXPECT_EQ(upload(second, cookie, "name=photo.jpg&cat=1", std::string(100, 'j')),
            fs::path(cat_part).parent_path().string() + "/photo.jpg");
}

}  // namespace
}  // namespace meridoka::testing
