// The file links on the wire: which answer each client gets, the 404s, and the flags.
#include <gtest/gtest.h>

#include "backend/phones/sessions.h"
#include "backend/store/state.h"
#include "backend/runtime/runtime.h"
#include "backend/runtime/lan.h"
#include "base/clock.h"
#include "tests/support/e2e.h"
#include "tests/transfer/file_server.h"

namespace meridoka::testing {
namespace {

// Requests stored files through the two link forms and works out from the response headers alone
// whether the client got the file, the help page or the WeChat page. One server and one phone
// session serve the whole suite, while each test adds its own items to the shared store. The main
// table crosses file type, link form, query flags and User-Agent; the other tests cover the links
// inside the pages, the log lines and the refusals.
std::string id_of(const Json& it) { return it["id"].get<std::string>(); }

const char* BROWSER = "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/124 Mobile Safari/537.36";
const char* WECHAT = "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 MicroMessenger/8.0.47";

class FileLinks : public ::testing::Test {
 protected:
  // The server is deleted when the suite ends, so its threads finish before static objects are
  // destroyed.
  static void SetUpTestSuite() { server = new FileServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // A phone with a session of its own: its links carry its own token.
  static const std::string& token() {
    // Created on the first request and not at program start, because a session can only be made
    // once the server's environment has set up the store.
    static const std::string t = phones::new_session();
    return t;
  }
  static std::optional<HttpResponse> get(const std::string& target, const std::string& ua) {
    std::vector<std::pair<std::string, std::string>> h{{"Cookie", "qw_sid=" + token()}};
    // An empty ua sends no User-Agent header at all, which differs from sending an empty one.
    if (!ua.empty()) h.emplace_back("User-Agent", ua);
    return http_once(server->port(), "GET", target, h, {}, PHONE_IP);
  }
  static FileServer* server;
};
FileServer* FileLinks::server = nullptr;

enum class Got { file_inline, file_download, help, wx };

// HTML is examined first: the help page is known by its exact disposition, and other HTML counts
// as the WeChat page. This works only while no test stores an HTML file. For the rest, a
// disposition that starts with "attachment;" means a download.
Got kind_of(const HttpResponse& r) {
  if (r.header("Content-Type") == "text/html; charset=utf-8") {
    return r.header("Content-Disposition") == "inline; filename=\"meridoka-download-help.html\"" ? Got::help : Got::wx;
  }
  return r.header("Content-Disposition").rfind("attachment;", 0) == 0 ? Got::file_download : Got::file_inline;
}

TEST_F(FileLinks, AnswerForEachClient) {
  const Json apk = add_pc_file("setup.APK", "PK\x03\x04 apk");
  const Json jpg = add_pc_file("photo.jpg", "jpeg bytes");
  const Json plain = add_pc_file("archive.tar.gz.d/readme", "no extension");
  // Expected results show the flag rules. The values 1, TRUE and Yes switch dl on, but "on" does
  // not. With a repeated key the first value wins, so "dl=Yes&dl=0" downloads and "dl=0&dl=1"
  // stays inline. The value of nm is not trimmed: "%201" decodes to a space and a 1, and the help
  // page still comes. A valid nm skips the help page but not the WeChat page.
  struct Case {
    const Json* it;
    std::string link;  // after "/f/<id>" or "/d/<id>"
    bool d;
    std::string ua;
    Got want;
  } cases[] = {
      {&apk, "/setup.APK", false, BROWSER, Got::help},
      {&apk, "", true, BROWSER, Got::help},
      {&apk, "?nm=1", true, BROWSER, Got::file_download},
      {&apk, "?nm=YES", false, BROWSER, Got::file_inline},
      {&apk, "?nm=%201", true, BROWSER, Got::help},
      {&apk, "", true, "okhttp/4.12.0", Got::file_download},
      {&apk, "", true, "Dalvik/2.1.0 (Linux; U; Android 14)", Got::file_download},
      {&apk, "", true, "TalvernixApp/3 AndroidDownloadManager", Got::file_download},
      {&apk, "", true, WECHAT, Got::wx},
      {&apk, "?nm=1", true, std::string(WECHAT) + " okhttp", Got::wx},
      {&jpg, "", true, WECHAT, Got::file_inline},
      {&jpg, "", true, BROWSER, Got::file_download},
      {&jpg, "/wrong-name.exe", false, BROWSER, Got::file_inline},
      {&jpg, "?dl=1", false, BROWSER, Got::file_download},
      {&jpg, "?dl=TRUE", false, BROWSER, Got::file_download},
      {&jpg, "?dl=Yes&dl=0", false, BROWSER, Got::file_download},
      {&jpg, "?dl=0&dl=1", false, BROWSER, Got::file_inline},
      {&jpg, "?dl=on", false, BROWSER, Got::file_inline},
      {&plain, "", true, BROWSER, Got::file_download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((*c.it)["name"].get<std::string>() + " " + c.link + " " + c.ua);
    const auto r = get((c.d ? "/d/" : "/f/") + id_of(*c.it) + c.link, c.ua);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Compared as integers so that a failure prints readable numbers.
    EXPECT_EQ(int(kind_of(*r)), int(c.want));
  }
}

TEST_F(FileLinks, HelpPageIsLoggedAndWeChatPageLinksBack) {
  const Json apk = add_pc_file("setup.APK", "PK\x03\x04 apk");
  // Taken before the request, so the text read later starts with the lines this request caused.
  const std::size_t mark = TransferEnv::get().log_size();
  auto r = get("/f/" + id_of(apk) + "/setup.APK", BROWSER);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Cache-Control"), "no-store");
  EXPECT_NE(r->body.find("/zip/" + id_of(apk) + "?k=" + token()), std::string::npos);
  const std::string log = TransferEnv::get().log_since(mark);
  // The line break is part of the search text, so nothing may follow the message on its line.
  EXPECT_NE(log.find("] [dl] f " + id_of(apk) + " setup.APK 危险类型 → 说明页（浏览器）\r\n"), std::string::npos) << log;

  r = get("/d/" + id_of(apk), WECHAT);
  ASSERT_TRUE(r);
  // The absence of this header is what lets kind_of tell the WeChat page from the help page.
  EXPECT_TRUE(r->all("Content-Disposition").empty());
  EXPECT_NE(r->body.find("href=\"http://" + runtime::run().LAN_IP + ":"), std::string::npos);
  // The link stands inside an HTML attribute, so its ampersand is expected in escaped form. It
  // carries the phone's token and dl=1, which asks for a download instead of a view.
  EXPECT_NE(r->body.find("/f/" + id_of(apk) + "/setup.APK?k=" + token() + "&amp;dl=1\""), std::string::npos);
  EXPECT_EQ(TransferEnv::get().log_since(mark), log);  // no line for the WeChat page
}

TEST_F(FileLinks, NotFound) {
  // Ids are compared as they stand, so the upper-cased id must find nothing. An id of digits
  // alone (one in about 280) reads the same upper-cased: take one with a letter.
  Json file = add_pc_file("Mixed.txt", "x");
  for (int i = 0; i < 50 && id_of(file).find_first_of("abcdef") == std::string::npos; ++i)
    file = add_pc_file("Mixed.txt", "x");
  ASSERT_NE(id_of(file).find_first_of("abcdef"), std::string::npos);
  // This item exists under a well-formed id but is a text message, so a file link to it must be
  // refused like an unknown id.
  Json text = {{"id", "a1b2c3d4e5f6"}, {"kind", "text"}, {"name", "文字消息"}, {"text", "hi"},
               {"sender", "电脑"}, {"ts", base::now()}};
  store::add_item(text);
  const Json gone = add_pc_file("gone.txt", "y");
  // Removes only the file; the item stays in the store, so the refusal has to come from looking at
  // the disk.
  std::filesystem::remove(gone["src"].get<std::string>());
  std::string upper = id_of(file);
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // Covers an empty id, an empty id with a name after it, the wrong case, a deleted file, an
  // unknown id and a text item. The same body is expected for all, so the answer does not tell
  // which case applied.
  for (const std::string& target : {std::string("/f/"), std::string("/f//x"), "/f/" + upper, "/d/" + id_of(gone),
                                    std::string("/f/nosuchid1234/x.txt"), std::string("/f/a1b2c3d4e5f6/x.txt")}) {
    const auto r = get(target, BROWSER);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 404) << target;
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"文件不存在或已删除\"}") << target;
  }
}

TEST_F(FileLinks, FolderInTheFilesPlace) {
  const Json it = add_pc_file("clip.mp4", "x");
  const std::string src = it["src"].get<std::string>();
  std::filesystem::remove(src);
  // The path exists again but is a folder, so a check for mere existence would let it through.
  std::filesystem::create_directory(src);
  const auto r = get("/d/" + id_of(it), BROWSER);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // The listing already leaves the item out; a clean refusal either way, never a dropped line.
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"文件不存在或已删除\"}");
}

}  // namespace
}  // namespace meridoka::testing
