// The item commands and the DELETE route against the running program: who may recall,
// delete, mark and cancel which entry, from a phone and from the PC.
#include <thread>

#include "tests/transfer/transfer_fixture.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* MY_D = "aaaa1111bbbb2222";
constexpr const char* OTHER_D = "cccc3333dddd4444";

class Items : public PairedProgramSuite<Items> {
 public:
  static MeridokaProcess::Options options() {
    MeridokaProcess::Options o;
    o.env["TALVERNIX_RECALL_SECS"] = "3";
    return o;
  }

 protected:
  Phone phone() { return Phone(*prog, *cookie); }
  // Another phone, paired with a session of its own.
  Phone other() { return Phone(*prog, pair_cookie(prog->port())); }
  // A file from this phone; the item as answered.
  Json phone_file(const std::string& name) {
    Phone p = phone();
    auto r = p.put("name=" + name + "&d=" + MY_D, "file bytes");
    return r ? body_json(*r)["item"] : Json();
  }
  Json phone_text(const std::string& text) {
    Phone p = phone();
    auto r = p.post(std::string("/api/text?d=") + MY_D, Json{{"text", text}});
    return r ? body_json(*r)["item"] : Json();
  }
  Json pc_text(const std::string& text) {
    auto r = http_once(prog->port(), "POST", "/api/text", {{"Content-Type", "application/json"}},
                       Json{{"text", text}, {"sender", "电脑"}}.dump(), PC_IP);
    return r ? body_json(*r)["item"] : Json();
  }
  bool listed(const Json& item) {
    for (const auto& it : state_files(*prog))
      if (it["id"] == item["id"]) return true;
    return false;
  }
};

TEST_F(Items, RecallInsideAndAfterTheRecallTime) {
  Json file = phone_file("recall.jpg");
  ASSERT_TRUE(fs::exists(prog->recv() / "recall.jpg"));
  Json text = phone_text("take me back");
  Json late = phone_text("too late");
  Phone p = phone();
  // Another phone may not; a phone whose session names no device may not; the owner may, by
  // query or by body, and its session may not name another phone.
  auto r = other().post(std::string("/api/recall?d=") + OTHER_D, Json{{"id", file["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"只能撤回本机刚发的内容\"}");
  r = other().post("/api/recall", Json{{"id", file["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = p.post(std::string("/api/recall?d=") + OTHER_D, Json{{"id", file["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  r = p.post(std::string("/api/recall?d=") + MY_D, Json{{"id", file["id"]}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = body_json(*r);
  EXPECT_EQ(a["ok"], true);
  EXPECT_GE(a["left"].get<int>(), 1);
  EXPECT_LE(a["left"].get<int>(), 3);
  EXPECT_EQ(a["id"], file["id"]);
  EXPECT_FALSE(listed(file));
  EXPECT_FALSE(fs::exists(prog->recv() / "recall.jpg"));
  r = p.post("/api/recall/", Json{{"id", text["id"]}, {"devid", std::string(" AAAA1111BBBB2222 ")}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Gone already.
  r = p.post(std::string("/api/recall?d=") + MY_D, Json{{"id", text["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"这条已经不在列表里了\"}");
  // After the recall time (3 s here: "1 minute" in the text).
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  r = p.post(std::string("/api/recall?d=") + MY_D, Json{{"id", late["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"超过 1 分钟，无法撤回\", \"left\": 0}");
  EXPECT_TRUE(listed(late));
  // Only a phone's own sends can be recalled at all.
  Json pc = pc_text("from the pc");
  r = p.post(std::string("/api/recall?d=") + MY_D, Json{{"id", pc["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"只能撤回手机自己发的内容\"}");
}

TEST_F(Items, DeleteRulesFromThePhoneAndFromThePC) {
  Phone p = phone();
  Json ptext = phone_text("phone text");
  Json pfile = phone_file("del.bin");
  Json pctext = pc_text("pc text");
  // POST delete: a phone's entries only from the PC; the PC's from anywhere.
  auto r = p.post("/api/delete", Json{{"id", ptext["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"手机传来的内容只能在电脑端删除\"}");
  r = p.post("/api/delete/", Json{{"id", pctext["id"]}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  EXPECT_FALSE(listed(pctext));
  r = p.post("/api/delete", Json{{"id", "nosuchid1234"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false}");
  // DELETE: texts from anywhere, files only from the PC; any path, the last segment counts.
  HttpClient& c = p.client;
  r = c.request("DELETE", "/whatever/path/" + ptext["id"].get<std::string>(), {{"Cookie", p.cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  EXPECT_FALSE(listed(ptext));
  r = c.request("DELETE", "/api/item/" + pfile["id"].get<std::string>(), {{"Cookie", p.cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"文件已传到电脑，只能在电脑端删除（手机端仅可查看和下载）\"}");
  r = c.request("DELETE", "/api/item/", {{"Cookie", p.cookie}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false}");
  r = http_once(prog->port(), "DELETE", "/api/item/" + pfile["id"].get<std::string>(), {}, {}, PHONE_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"未配对\"}");
  r = http_once(prog->port(), "DELETE", "/api/item/" + pfile["id"].get<std::string>(), {}, {}, PC_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  EXPECT_FALSE(fs::exists(prog->recv() / "del.bin"));
  // POST delete of a phone's file from the PC.
  Json pfile2 = phone_file("del2.bin");
  r = http_once(prog->port(), "POST", "/api/delete", {}, Json{{"id", pfile2["id"]}}.dump(), PC_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  EXPECT_FALSE(fs::exists(prog->recv() / "del2.bin"));
}

TEST_F(Items, MarksAndCancels) {
  Phone p = phone();
  fs::path src = prog->home() / "pcfile.txt";
  write_file(src, "a PC file");
  // A file the PC offers, and the phone's own file and text.
  Json pcfile = {{"id", "pcfile000001"}, {"kind", "file"}, {"name", "pcfile.txt"}, {"size", 9},
                 {"sender", "电脑"},     {"src", src.string()}, {"ts", 1.0e10}, {"got", 0}};
  {
    auto st = base::read_json_file(prog->data() / "state.json");
    Json doc = st.ok() ? st.value : Json{{"files", Json::array()}};
    doc["files"].insert(doc["files"].begin(), pcfile);
    ASSERT_TRUE(base::write_json_file(prog->data() / "state.json", doc).first);
  }
  Json ptext = phone_text("a phone text");
  Json pfile = phone_file("mine.txt");

  auto r = p.post("/api/mark", Json{{"id", "nosuchid1234"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"文件不存在\"}");
  // From the PC's own browser nothing is marked.
  r = http_once(prog->port(), "POST", "/api/mark", {}, Json{{"id", "pcfile000001"}}.dump(), PC_IP);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true, \"skipped\": true}");
  for (const auto& it : state_files(*prog))
    if (it["id"] == "pcfile000001") {
      EXPECT_FALSE(it.contains("got_by"));
    }

  for (const Json& wrong : {ptext, pfile}) {
    r = p.post(std::string("/api/dismiss?d=") + MY_D, Json{{"id", wrong["id"]}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"只能取消电脑发来的文件\"}");
  }
  // A fetch report, then a cancel from the same phone: the cancel changes nothing.
  r = p.post(std::string("/api/mark/?d=") + MY_D, Json{{"id", "pcfile000001"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  Json item;
  for (const auto& it : state_files(*prog))
    if (it["id"] == "pcfile000001") item = it;
  ASSERT_TRUE(item.contains("got_dev"));
  EXPECT_TRUE(item["got_dev"].contains(MY_D));
  EXPECT_EQ(item["got_by"], PHONE_IP);
  r = p.post(std::string("/api/dismiss?d=") + MY_D, Json{{"id", "pcfile000001"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  for (const auto& it : state_files(*prog))
    if (it["id"] == "pcfile000001") {
      EXPECT_FALSE(it.contains("dropped_dev"));
    }
  // Another phone cancels: its own mark is set.
  r = other().post(std::string("/api/dismiss/?d=") + OTHER_D, Json{{"id", "pcfile000001"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true}");
  for (const auto& it : state_files(*prog))
    if (it["id"] == "pcfile000001") {
      EXPECT_TRUE(it["dropped_dev"].contains(OTHER_D));
    }
  // The PC's own file is never touched by any of this.
  EXPECT_EQ(read_file(src), "a PC file");
}

}  // namespace
}  // namespace meridoka::testing
