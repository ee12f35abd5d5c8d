// Uploads from a phone to the running program: whole and resumed uploads, names and folders,
// every refusal with its status and text, and what happens when the disk says no.
#include <sys/resource.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "tests/transfer/transfer_fixture.h"

namespace meridoka::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* DEV_A = "d=aaaa1111bbbb2222&dn=Pixel";
constexpr const char* DEV_B = "d=cccc3333dddd4444&dn=Pixel";

class Uploads : public PairedProgramSuite<Uploads> {
 protected:
  Phone phone() { return Phone(*prog, *cookie); }
  // Another phone, with a session of its own.
  Phone other() { return Phone(*prog, pair_cookie(prog->port())); }
  fs::path recv(const std::string& rel) { return prog->recv() / fs::path(rel); }
  std::string probe(Phone& p, const std::string& query) {
    auto r = p.get("/api/upload?" + query);
    return r ? r->body : "";
  }
  TempDir scratch;
};

TEST_F(Uploads, WholeUploadIsStoredListedAndAnswered) {
  ASSERT_FALSE(cookie->empty());
  Phone p = phone();
  std::string bytes = pattern_bytes(1536 * 1024 + 7);
  std::string sha = sha_of(bytes, scratch / "x");
  std::string upper = sha;
  for (auto& c : upper) c = char(std::toupper(c));
  auto r = p.put("name=whole.bin&" + std::string(DEV_A) + "&sha256=" + upper, bytes);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = body_json(*r);
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["sha_ok"], true);
  EXPECT_FALSE(a.contains("renamed"));
  const Json& item = a["item"];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "stored", "name", "size", "sender", "dev", "ts", "devid",
                                            "sha256", "sha_ok"}));
  EXPECT_EQ(item["stored"], "whole.bin");
  EXPECT_EQ(item["size"], bytes.size());
  EXPECT_EQ(item["sender"], "手机");
  EXPECT_EQ(item["dev"], "Pixel");
  EXPECT_EQ(item["devid"], "aaaa1111bbbb2222");
  EXPECT_EQ(item["sha256"], sha);
  EXPECT_EQ(file_sha(recv("whole.bin")), sha);
  EXPECT_FALSE(fs::exists(recv("whole.bin.part")));
  Json files = state_files(*prog);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0]["id"], item["id"]);

  // A wrong announced checksum: still received and listed, with sha_ok false.
  r = p.put("name=wrongsum.bin&sha256=" + std::string(64, 'a'), "hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_json(*r)["sha_ok"], false);
  // A checksum that is not 64 hex digits is dropped: no sha_ok at all.
  r = p.put("name=nosum.bin&sha256=" + std::string(63, 'a'), "hello");
  ASSERT_TRUE(r);
  EXPECT_FALSE(body_json(*r).contains("sha_ok"));
}

TEST_F(Uploads, CutOffUploadResumesThroughTheProbe) {
  Phone p = phone();
  const std::size_t total = 3 * 1024 * 1024 + 11, first = 1024 * 1024 + 5;
  std::string bytes = pattern_bytes(total, 7);
  std::string q = "name=resumed.bin&uid=up-cut-1&" + std::string(DEV_A) + "&total=" + std::to_string(total) +
                  "&sha256=" + sha_of(bytes, scratch / "x");
  // The connection dies after the first part of the body.
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q, total, std::string_view(bytes).substr(0, first)), "{\"ok\": false, \"error\": \"传输中断\"}");
  std::string want = "{\"ok\": true, \"have\": " + std::to_string(first) + ", \"total\": " + std::to_string(total) +
                     ", \"done\": false}";
  EXPECT_EQ(probe(p, "uid=up-cut-1"), want);
  EXPECT_FALSE(fs::exists(recv("resumed.bin")));

  auto r = p.put(q + "&offset=" + std::to_string(first), std::string_view(bytes).substr(first));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = body_json(*r);
  EXPECT_EQ(a["sha_ok"], true);
  EXPECT_EQ(a["item"]["size"], total);
  EXPECT_EQ(file_sha(recv("resumed.bin")), sha_of(bytes, scratch / "y"));
  EXPECT_FALSE(fs::exists(recv("resumed.bin.part")));
  // The record went with the completion.
  EXPECT_EQ(probe(p, "uid=up-cut-1"), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
}

TEST_F(Uploads, KilledConnectionResumesFromWhatThePCHolds) {
  Phone p = phone();
  const std::size_t total = 4 * 1024 * 1024;
  std::string bytes = pattern_bytes(total, 11);
  std::string q = "name=killed.bin&uid=up-kill-1&total=" + std::to_string(total);
  cut_upload(prog->port(), *cookie, q, total, std::string_view(bytes).substr(0, 2 * 1024 * 1024), true);
  // Ask how much arrived, and send the rest from there, as the phone page does.
  std::optional<HttpResponse> r;
  ASSERT_TRUE(eventually([&] {
    Json pr = Json::parse(probe(p, "uid=up-kill-1"));
    std::size_t have = pr["have"].get<std::size_t>();
    if (have == 0 || pr["total"] != total) return false;
    r = p.put(q + "&offset=" + std::to_string(have), std::string_view(bytes).substr(have));
    return r && r->status == 200;
  })) << (r ? r->body : "");
  EXPECT_EQ(file_sha(recv("killed.bin")), sha_of(bytes, scratch / "k"));
  EXPECT_EQ(body_json(*r)["item"]["size"], total);
  EXPECT_FALSE(fs::exists(recv("killed.bin.part")));
}

TEST_F(Uploads, AResumableUploadComesInPiecesEachAnsweredWithWhatThePCHolds) {
  Phone p = phone();
  const std::size_t piece = 1024 * 1024 + 3, total = 3 * piece - 100;
  std::string bytes = pattern_bytes(total, 13);
  std::string sha = sha_of(bytes, scratch / "x");
  std::string q = "name=pieces.bin&uid=up-pieces-1&" + std::string(DEV_A) + "&total=" + std::to_string(total);
  auto put_piece = [&](std::size_t at, std::size_t len, const std::string& extra = "") {
    return p.put(q + "&offset=" + std::to_string(at) + extra, std::string_view(bytes).substr(at, len));
  };
  auto held = [&](std::size_t have) {
    return "{\"ok\": true, \"have\": " + std::to_string(have) + ", \"total\": " + std::to_string(total) +
           ", \"done\": false}";
  };
  auto r = put_piece(0, piece);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, held(piece));
  EXPECT_EQ(probe(p, "uid=up-pieces-1"), held(piece));
  EXPECT_FALSE(fs::exists(recv("pieces.bin")));
  r = put_piece(piece, piece);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, held(2 * piece));
  // The answer of that piece was lost, say: the phone sends it again, and the PC cuts its part
  // back to where the piece starts instead of throwing the upload away.
  r = put_piece(piece, piece);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, held(2 * piece));
  // A piece reaching past the end fits nothing.
  r = p.put(q + "&offset=" + std::to_string(2 * piece), bytes.substr(2 * piece) + std::string(100, 'x'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"长度不符\"}");
  r = put_piece(2 * piece, total - 2 * piece, "&sha256=" + sha);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = body_json(*r);
  EXPECT_EQ(a["sha_ok"], true);
  EXPECT_EQ(a["item"]["sha256"], sha);
  EXPECT_EQ(a["item"]["size"], total);
  EXPECT_EQ(a["item"]["name"], "pieces.bin");
  EXPECT_FALSE(a.contains("renamed"));
  EXPECT_EQ(file_sha(recv("pieces.bin")), sha);
  EXPECT_FALSE(fs::exists(recv("pieces.bin.part")));
  EXPECT_FALSE(fs::exists(recv("pieces(2).bin")));
  int listed = 0;
  for (const auto& it : state_files(*prog)) listed += it.value("stored", "") == "pieces.bin";
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(probe(p, "uid=up-pieces-1"), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
  // Without an upload id a body must carry the whole rest: a piece is refused.
  r = p.put("name=oneshot.bin&total=10", "12345");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"长度不符\"}");
}

// Bytes the program has read from files so far (/proc's rchar: socket reads are not counted
// there, as the program takes request bodies with recv).
std::int64_t file_bytes_read(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

TEST_F(Uploads, PiecesInOrderAreHashedAsTheyArriveWithoutReadingThePartBack) {
  Phone p = phone();
  const std::size_t piece = 4 << 20, total = 3 * piece;
  std::string bytes = pattern_bytes(total, 17);
  const std::string sha = sha_of(bytes, scratch / "x");
  const std::string q = "name=inorder.bin&uid=up-inorder-1&" + std::string(DEV_A) + "&total=" + std::to_string(total);
  for (std::size_t at = 0; at + piece < total; at += piece) {
    auto r = p.put(q + "&offset=" + std::to_string(at), std::string_view(bytes).substr(at, piece));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  const std::int64_t before = file_bytes_read(prog->pid());
  ASSERT_GE(before, 0);
  auto r = p.put(q + "&offset=" + std::to_string(total - piece) + "&sha256=" + sha,
                 std::string_view(bytes).substr(total - piece));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::int64_t read_back = file_bytes_read(prog->pid()) - before;
  Json a = body_json(*r);
  EXPECT_EQ(a["sha_ok"], true);
  EXPECT_EQ(a["item"]["sha256"], sha);
  EXPECT_EQ(file_sha(recv("inorder.bin")), sha);
  // The 8 MiB before the last piece were hashed as they came: the completion reads no more than
  // the file's head (the risk check's) and the program's own small files.
  EXPECT_LT(read_back, std::int64_t(piece / 4)) << "bytes read from files while completing";
}

// Pieces that do not follow on from what was hashed: the digest is always that of the bytes the
// file ends up with.
TEST_F(Uploads, PiecesOutOfOrderStillHashTheFinalBytes) {
  Phone p = phone();
  const std::size_t piece = 1 << 20, total = 4 * piece + 12345;
  struct Step {
    std::size_t at, len;
    bool other_bytes = false;  // sent with bytes that a later step overwrites
    bool cut = false;          // the connection dies after len bytes of the rest of the file
    bool probe = false;        // the phone asks what the PC holds first, and goes on from there
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // then the rest of the file from where the PC stands, in pieces
  } cases[] = {
      {"a retry of the last piece with other bytes", {{0, piece}, {piece, piece, true}, {piece, piece}}},
      {"a retry from inside a hashed piece", {{0, piece}, {piece, piece, true}, {piece / 2 + 7, piece}}},
      {"the whole upload sent again from the start", {{0, piece, true}, {piece, piece, true}, {0, piece}}},
      {"a piece cut off, then the probe", {{0, piece}, {piece, piece / 3, false, true}, {0, 0, false, false, true}}},
      {"a probe between pieces in order", {{0, piece}, {0, 0, false, false, true}, {piece, piece}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string uid = "up-order-" + std::to_string(++n);
    const std::string name = "order" + std::to_string(n) + ".bin";
    std::string bytes = pattern_bytes(total, 23 + n);
    const std::string sha = sha_of(bytes, scratch / "x");
    const std::string q = "name=" + name + "&uid=" + uid + "&" + DEV_A + "&total=" + std::to_string(total);
    std::size_t have = 0;
    for (const auto& st : c.steps) {
      if (st.probe) {
        Json pr = Json::parse(probe(p, "uid=" + uid));
        have = pr["have"].get<std::size_t>();
        continue;
      }
      std::string body = bytes.substr(st.at, st.cut ? total - st.at : st.len);
      if (st.other_bytes)
        for (auto& ch : body) ch = char(~ch);
      if (st.cut) {
        EXPECT_EQ(cut_upload(prog->port(), *cookie, q + "&offset=" + std::to_string(st.at), body.size(),
                             std::string_view(body).substr(0, st.len)),
                  "{\"ok\": false, \"error\": \"传输中断\"}");
        have = st.at + st.len;
        continue;
      }
      auto r = p.put(q + "&offset=" + std::to_string(st.at), body);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      have = st.at + st.len;
    }
    ASSERT_EQ(fs::file_size(recv(name + ".part")), have);
    std::optional<HttpResponse> r;
    while (have < total) {
      const std::size_t len = std::min(piece, total - have);
      r = p.put(q + "&offset=" + std::to_string(have) + (have + len == total ? "&sha256=" + sha : std::string()),
                std::string_view(bytes).substr(have, len));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      have += len;
    }
    Json a = body_json(*r);
    EXPECT_EQ(a["sha_ok"], true) << r->body;
    EXPECT_EQ(a["item"]["sha256"], sha);
    EXPECT_EQ(file_sha(recv(name)), sha);
  }
}

// A large upload over HTTPS written by the phone in odd sizes, so that TLS records and the
// hand-offs to the digest fall anywhere in the body: a first piece, a second one that breaks off
// part-way, and the rest sent from what the probe says the PC holds. Every byte that came before
// the break is kept, and the stored file and its digest are exactly the bytes sent.
TEST_F(Uploads, AnHttpsUploadInOddWritesBrokenOffAndResumedKeepsEveryByteAndItsDigest) {
  const fs::path ca = prog->data() / "pki" / "ca.pem";
  ASSERT_TRUE(eventually([&] { return fs::exists(ca); }, 30));
  const int https = prog->port() + 1;
  const std::size_t total = 6 * 1024 * 1024 + 4321, first = 2 * 1024 * 1024 + 12345,
                    cut = first + 1024 * 1024 + 999;
  const std::string bytes = pattern_bytes(total, 23);
  const std::string q = "name=secure.bin&uid=up-tls-1&" + std::string(DEV_A) + "&total=" + std::to_string(total);
  // Below, at and above a record's size, and above a hand-off's.
  const std::size_t sizes[] = {1, 7, 16383, 16385, 100003, 524289, 3, 777777, 16384};
  auto send_piece = [&](HttpClient& c, std::size_t offset, std::size_t declared, std::size_t upto) {
    const std::string head = "PUT /api/upload?" + q + "&offset=" + std::to_string(offset) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + *cookie +
                             "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
    if (!c.send_raw(head)) return false;
    for (std::size_t at = offset, k = 0; at < upto; ++k) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], upto - at);
      if (!c.send_raw(std::string_view(bytes).substr(at, n))) return false;
      at += n;
    }
    return true;
  };
  auto secure = [&] {
    auto c = std::make_unique<HttpClient>(https, PHONE_IP);
    c->use_tls(ca, "127.0.0.1");
    return c;
  };
  auto c = secure();
  ASSERT_TRUE(send_piece(*c, 0, first, first));
  auto r = c->read_response(30);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true, \"have\": " + std::to_string(first) + ", \"total\": " + std::to_string(total) +
                         ", \"done\": false}");
  // The rest announced, and the connection gone after part of it.
  ASSERT_TRUE(send_piece(*c, first, total - first, cut));
  c->close();
  Phone p = phone();
  EXPECT_EQ(probe(p, "uid=up-tls-1"), "{\"ok\": true, \"have\": " + std::to_string(cut) +
                                          ", \"total\": " + std::to_string(total) + ", \"done\": false}");

  c = secure();
  ASSERT_TRUE(send_piece(*c, cut, total - cut, total));
  r = c->read_response(30);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json a = body_json(*r);
  EXPECT_EQ(a["item"]["size"], total);
  EXPECT_EQ(a["item"]["sha256"], sha_of(bytes, scratch / "tls"));
  EXPECT_TRUE(read_file(recv("secure.bin")) == bytes);
  EXPECT_FALSE(fs::exists(recv("secure.bin.part")));
}

TEST_F(Uploads, ProbeAnswersWithoutRecord) {
  Phone p = phone();
  for (const char* q : {"", "uid=", "uid=%20%20", "uid=never-started"})
    EXPECT_EQ(probe(p, q), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}") << q;
}

TEST_F(Uploads, FolderAndCategoryNames) {
  Phone p = phone();
  struct Case {
    std::string query;
    std::string stored, name, final_name;
    bool renamed;
  } cases[] = {
      {"name=x.jpg&rel=" + pct("项目/子目录/照片.jpg"), "项目/子目录/照片.jpg", "项目/子目录/照片.jpg", "", false},
      {"name=x.jpg&rel=" + pct("项目/子目录/照片.jpg"), "项目/子目录/照片(2).jpg", "项目/子目录/照片(2).jpg",
       "照片(2).jpg", true},
      {"name=" + pct("../../evil.txt") + "&rel=" + pct("../../a/./b/evil.txt"), "a/b/evil.txt", "a/b/evil.txt", "", false},
      {"name=cat.jpg&cat=1", "图片/cat.jpg", "cat.jpg", "", false},
      {"name=cat.jpg&cat=YES", "图片/cat(2).jpg", "cat(2).jpg", "cat(2).jpg", true},
      {"name=cat.jpg&cat=%20yes", "cat.jpg", "cat.jpg", "", false},
      {"name=tool.exe&cat=1", "tool.exe", "tool.exe", "", false},
      {"name=" + pct("a:b?.txt"), "a_b_.txt", "a_b_.txt", "", false},
  };
  for (const auto& c : cases) {
    auto r = p.put(c.query + "&dupack=1", "folder bytes");
    ASSERT_TRUE(r) << c.query;
    ASSERT_EQ(r->status, 200) << c.query << r->body;
    Json a = body_json(*r);
    EXPECT_EQ(a["item"]["stored"], c.stored) << c.query;
    EXPECT_EQ(a["item"]["name"], c.name) << c.query;
    EXPECT_EQ(a.contains("renamed"), c.renamed) << c.query;
    if (c.renamed) {
      EXPECT_EQ(a["final_name"], c.final_name) << c.query;
      EXPECT_TRUE(a["item"].contains("orig")) << c.query;
    }
    EXPECT_TRUE(fs::is_regular_file(recv(c.stored))) << c.stored;
  }
  // A folder upload keeps its path and category fields on the item.
  auto r = p.put("name=x.jpg&cat=1&rel=" + pct("相册/a.jpg"), "abc");
  ASSERT_TRUE(r);
  Json item = body_json(*r)["item"];
  EXPECT_EQ(item["rel"], "相册/a.jpg");
  EXPECT_FALSE(item.contains("cat"));
  r = p.put("name=song.mp3&cat=true", "abc");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_json(*r)["item"]["cat"], "音频");
}

TEST_F(Uploads, RefusalsAnswerWithStatusAndText) {
  Phone p = phone();
  // Stores a resumable upload's first part (the connection dies after `have` bytes).
  auto start_part = [&](const std::string& uid, const std::string& name, std::size_t total, std::size_t have) {
    EXPECT_EQ(cut_upload(prog->port(), *cookie, "name=" + name + "&uid=" + uid + "&" + DEV_A + "&total=" +
                                                    std::to_string(total), total, std::string(have, 'p')),
              "{\"ok\": false, \"error\": \"传输中断\"}");
    EXPECT_EQ(fs::file_size(recv(name + ".part")), have);
  };
  start_part("r-total", "rt.bin", 100, 40);
  start_part("r-pos", "rp.bin", 100, 40);

  struct Case {
    std::string query;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"name=a.bin&offset=5&total=10", std::string(3, 'x'), 400, "{\"ok\": false, \"error\": \"长度不符\"}"},
      {"name=a.bin&offset=5&total=10", std::string(7, 'x'), 400, "{\"ok\": false, \"error\": \"长度不符\"}"},
      {"name=a.bin&offset=5", std::string(5, 'x'), 409, "{\"ok\": false, \"error\": \"服务器没有可续传的片段\"}"},
      {"name=a.bin&offset=5&uid=unknown", std::string(5, 'x'), 409,
       "{\"ok\": false, \"error\": \"服务器没有可续传的片段\"}"},
      {"name=rt.bin&uid=r-total&offset=40&total=101", std::string(61, 'x'), 409,
       "{\"ok\": false, \"error\": \"服务器没有可续传的片段\"}"},
      {"name=rp.bin&uid=r-pos&offset=41&total=100", std::string(59, 'x'), 409,
       "{\"ok\": false, \"error\": \"续传位置已失效\"}"},
      // The stale record went with the wrong position.
      {"name=rp.bin&uid=r-pos&offset=40&total=100", std::string(60, 'x'), 409,
       "{\"ok\": false, \"error\": \"服务器没有可续传的片段\"}"},
      // Lengths beyond 64 bits fit no file: the tail of such a "file" is never a file of its own.
      {"name=big.bin&offset=9223372036854775813&total=9223372036854775818", std::string(5, 'x'), 400,
       "{\"ok\": false, \"error\": \"长度不符\"}"},
      {"name=big.bin&total=9223372036854775808", std::string(5, 'x'), 400,
       "{\"ok\": false, \"error\": \"长度不符\"}"},
      {"name=big.bin&offset=1_000_000_000_000_000_000_000", std::string(5, 'x'), 400,
       "{\"ok\": false, \"error\": \"长度不符\"}"},
      // Sums that would pass 64 bits.
      {"name=big.bin&offset=9223372036854775805&total=9223372036854775807", std::string(5, 'x'), 400,
       "{\"ok\": false, \"error\": \"长度不符\"}"},
      {"name=big.bin&offset=9223372036854775807", std::string(5, 'x'), 400,
       "{\"ok\": false, \"error\": \"长度不符\"}"},
  };
  for (const auto& c : cases) {
    auto r = p.put(c.query, c.body);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, c.status) << c.query;
    EXPECT_EQ(r->body, c.answer) << c.query;
    // The body was read away: the same connection serves the next request.
    EXPECT_TRUE(p.client.connected()) << c.query;
  }
  // A total mismatch keeps the record and its part; a wrong position discards both.
  EXPECT_NE(probe(p, "uid=r-total").find("\"have\": 40"), std::string::npos);
  EXPECT_TRUE(fs::exists(recv("rt.bin.part")));
  EXPECT_FALSE(fs::exists(recv("rp.bin.part")));
  EXPECT_FALSE(fs::exists(recv("big.bin")));
  EXPECT_FALSE(fs::exists(recv("big.bin.part")));

  // No length or zero: 400 without reading anything, saying the length is missing. An empty
  // length or letters: the head itself is refused.
  const char* const missing = "{\"ok\": false, \"error\": \"缺少文件长度\"}";
  const struct {
    const char* len;
    const char* body;  // nullptr: any body
  } bad_lengths[] = {
      {"", missing},
      {"Content-Length: 0\r\n", missing},
      {"Content-Length: \r\n", nullptr},
      {"Content-Length: abc\r\n", nullptr},
  };
  for (const auto& b : bad_lengths) {
    HttpClient c(prog->port(), PHONE_IP);
    ASSERT_TRUE(c.send_raw("PUT /api/upload?name=z.bin HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie + "\r\n" + b.len + "\r\n"));
    auto r = c.read_response();
    ASSERT_TRUE(r) << b.len;
    EXPECT_EQ(r->status, 400) << b.len;
    if (b.body) {
      EXPECT_EQ(r->body, b.body) << b.len;
    }
  }
  EXPECT_FALSE(fs::exists(recv("z.bin")));
}

TEST_F(Uploads, RepeatedRequestIsAnsweredAsDuplicate) {
  Phone p = phone();
  auto r = p.put("name=twice.txt&" + std::string(DEV_A), "same bytes");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::size_t listed = state_files(*prog).size();
  r = p.put("name=twice.txt&" + std::string(DEV_A), "same bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"ok\": true, \"dup\": true}");
  EXPECT_EQ(state_files(*prog).size(), listed);
  EXPECT_FALSE(fs::exists(recv("twice(2).txt")));
  // Another phone of the same name is not a repeat, and neither is a confirmed re-send.
  Phone b = other();
  for (std::string q : {"name=twice.txt&" + std::string(DEV_B), "name=twice.txt&dupack=%20True%20&" + std::string(DEV_A)}) {
    r = (q.find(DEV_B) != std::string::npos ? b : p).put(q, "same bytes");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << q;
    EXPECT_TRUE(body_json(*r).contains("item")) << q;
  }
  EXPECT_TRUE(fs::exists(recv("twice(3).txt")));
}

TEST_F(Uploads, SenderLabelsHangOnWhereTheRequestComesFrom) {
  Phone p = phone();
  for (const char* label : {"电脑", "蓝牙", "someone"}) {
    auto r = p.put("name=label.txt&dupack=1&sender=" + pct(label) + "&" + DEV_A, "x");
    ASSERT_TRUE(r);
    Json item = body_json(*r)["item"];
    EXPECT_EQ(item["sender"], "手机") << label;
    EXPECT_EQ(item["devid"], "aaaa1111bbbb2222") << label;
  }
  auto r = http_once(prog->port(), "PUT", "/api/upload?name=pc.txt&cat=1&sender=" + pct("电脑") + "&" + DEV_A, {}, "x",
                     PC_IP);
  ASSERT_TRUE(r);
  Json item = body_json(*r)["item"];
  EXPECT_EQ(item["sender"], "电脑");
  EXPECT_FALSE(item.contains("devid"));
  EXPECT_EQ(item["dev"], "");
}

TEST_F(Uploads, ANewerContinuationTakesOverFromAStalledOne) {
  Phone p = phone();
  const std::size_t total = 200000, first = 50000;
  std::string bytes = pattern_bytes(total, 3);
  std::string q = "name=busy.bin&uid=busy-1&total=" + std::to_string(total);
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q, total, std::string_view(bytes).substr(0, first)), "{\"ok\": false, \"error\": \"传输中断\"}");
  // A continuation that stalls half-way holds the upload.
  HttpClient slow(prog->port(), PHONE_IP);
  slow.send_raw("PUT /api/upload?" + q + "&offset=" + std::to_string(first) + " HTTP/1.1\r\nHost: x\r\nCookie: " +
                *cookie + "\r\nContent-Length: " + std::to_string(total - first) + "\r\n\r\n" +
                bytes.substr(first, 50000));
  ASSERT_TRUE(eventually([&] { return fs::file_size(recv("busy.bin.part")) == 100000; }));
  // The probe does not finish or discard what is being written.
  EXPECT_NE(probe(p, "uid=busy-1").find("\"done\": false"), std::string::npos);
  EXPECT_EQ(fs::file_size(recv("busy.bin.part")), 100000u);
  // The phone's newer continuation at what the PC holds ends the stalled one and finishes.
  auto r = p.put(q + "&offset=100000", std::string_view(bytes).substr(100000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(file_sha(recv("busy.bin")), sha_of(bytes, scratch / "b"));
  EXPECT_FALSE(fs::exists(recv("busy.bin.part")));
  EXPECT_TRUE(slow.closed_by_peer(10));
  // A continuation beyond what the PC holds is still refused.
  EXPECT_EQ(cut_upload(prog->port(), *cookie, "name=gap.bin&uid=gap-1&total=10", 10, "123"), "{\"ok\": false, \"error\": \"传输中断\"}");
  r = p.put("name=gap.bin&uid=gap-1&total=10&offset=5", "67890");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"续传位置已失效\"}");
}

// A request of an upload that is still receiving is the phone's live one: another request of
// the same upload (one the phone gave up on, handled late) waits for it instead of ending it.
TEST_F(Uploads, ARequestStillReceivingIsNotEndedByAnotherOfTheSameUpload) {
  Phone p = phone();
  const std::size_t total = 300000, step = 10000;
  std::string bytes = pattern_bytes(total, 4);
  std::string q = "name=live.bin&uid=live-1&total=" + std::to_string(total);
  HttpClient live(prog->port(), PHONE_IP);
  ASSERT_TRUE(live.send_raw("PUT /api/upload?" + q + " HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie +
                            "\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n" + bytes.substr(0, step)));
  ASSERT_TRUE(eventually([&] { return fs::exists(recv("live.bin.part")); }));
  // The same upload sent again from its start while the first request goes on receiving.
  std::optional<HttpResponse> again;
  std::thread other([&] { again = p.put(q, bytes); });
  for (std::size_t at = step; at < total; at += step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(live.send_raw(std::string_view(bytes).substr(at, step))) << "cut at " << at;
  }
  auto done = live.read_response(20);
  other.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(file_sha(recv("live.bin")), sha_of(bytes, scratch / "live"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409) << again->body;
  EXPECT_FALSE(fs::exists(recv("live.bin.part")));
  EXPECT_FALSE(fs::exists(recv("live(2).bin")));
}

// A browser re-sends a piece whose connection was reset, and the PC may handle the re-send
// before the request it replaces: the older one then comes late, breaks off where its
// connection died, and must not take back what the re-send wrote and the phone was told.
TEST_F(Uploads, ALateBrokenOffRequestKeepsWhatANewerOneWroteBeyondIt) {
  Phone p = phone();
  const std::size_t piece = 1024 * 1024 + 7, total = 3 * piece + 99;
  const std::string bytes = pattern_bytes(total, 6);
  const std::string sha = sha_of(bytes, scratch / "late");
  const std::string q = "name=late.bin&uid=late-1&" + std::string(DEV_A) + "&total=" + std::to_string(total);
  auto put_piece = [&](std::size_t at, std::size_t len, const std::string& extra = "") {
    return p.put(q + "&offset=" + std::to_string(at) + extra, std::string_view(bytes).substr(at, len));
  };
  auto r = put_piece(0, piece);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The re-send of the second piece, whole.
  r = put_piece(piece, piece);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->body, "{\"ok\": true, \"have\": " + std::to_string(2 * piece) + ", \"total\": " +
                         std::to_string(total) + ", \"done\": false}");
  // The request it replaced, with the part of its body that came before the reset.
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q + "&offset=" + std::to_string(piece), piece,
                       std::string_view(bytes).substr(piece, piece / 3)),
            "{\"ok\": false, \"error\": \"传输中断\"}");
  EXPECT_EQ(probe(p, "uid=late-1"), "{\"ok\": true, \"have\": " + std::to_string(2 * piece) + ", \"total\": " +
                                        std::to_string(total) + ", \"done\": false}");
  // The phone goes on from what its last answer said.
  r = put_piece(2 * piece, total - 2 * piece, "&sha256=" + sha);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(*r)["sha_ok"], true);
  EXPECT_EQ(file_sha(recv("late.bin")), sha);
  EXPECT_FALSE(fs::exists(recv("late.bin.part")));
}

// Two requests of one upload arriving at once (a browser's re-send of a request the PC has not
// begun to handle yet) make one file: the second finds the first's record, never a name of its own.
TEST_F(Uploads, TwoRequestsOfOneUploadArrivingTogetherMakeOneFile) {
  const std::string bytes = pattern_bytes(6000, 5);
  for (int round = 0; round < 40; ++round) {
    const std::string name = "twin" + std::to_string(round);
    const std::string q = "name=" + name + ".bin&uid=twin-" + std::to_string(round) + "&total=6000";
    const std::string req = "PUT /api/upload?" + q + " HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie +
                            "\r\nContent-Length: 6000\r\n\r\n" + bytes;
    HttpClient a(prog->port(), PHONE_IP), b(prog->port(), PHONE_IP);
    ASSERT_TRUE(a.connect() && b.connect());
    std::atomic<int> ready{0};
    std::optional<HttpResponse> ra, rb;
    auto send = [&](HttpClient& c, std::optional<HttpResponse>& r) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      if (c.send_raw(req)) r = c.read_response(20);
    };
    std::thread ta([&] { send(a, ra); }), tb([&] { send(b, rb); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra && rb) << round;
    EXPECT_TRUE(ra->status == 200 || rb->status == 200) << ra->body << " / " << rb->body;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(prog->recv()))
      if (e.path().filename().string().rfind(name + ".", 0) == 0 || e.path().filename().string().rfind(name + "(", 0) == 0)
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files, std::vector<std::string>{name + ".bin"}) << round << ": " << ra->body << " / " << rb->body;
  }
}

TEST_F(Uploads, TheFinalMoveNeverReplacesAFile) {
  Phone p = phone();
  std::string q = "name=clash.txt&uid=clash-1&total=10";
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q, 10, "12345"), "{\"ok\": false, \"error\": \"传输中断\"}");
  // Someone else puts a file under the stored name meanwhile.
  write_file(recv("clash.txt"), "not yours");
  auto r = p.put(q + "&offset=5", "67890");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  Json a = body_json(*r);
  EXPECT_EQ(a["renamed"], true);
  EXPECT_EQ(a["final_name"], "clash(2).txt");
  EXPECT_EQ(a["item"]["orig"], "clash.txt");
  EXPECT_EQ(a["item"]["name"], "clash(2).txt");
  EXPECT_EQ(read_file(recv("clash.txt")), "not yours");
  EXPECT_EQ(read_file(recv("clash(2).txt")), "1234567890");
}

TEST_F(Uploads, AContinuationReportsTheRenamingOfItsStart) {
  Phone p = phone();
  write_file(recv("taken.txt"), "old");
  std::string q = "name=taken.txt&uid=taken-1&total=6";
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q, 6, "abc"), "{\"ok\": false, \"error\": \"传输中断\"}");
  EXPECT_TRUE(fs::exists(recv("taken(2).txt.part")));
  auto r = p.put(q + "&offset=3", "def");
  ASSERT_TRUE(r);
  Json a = body_json(*r);
  EXPECT_EQ(a["renamed"], true);
  EXPECT_EQ(a["final_name"], "taken(2).txt");
  EXPECT_EQ(a["item"]["orig"], "taken.txt");
  EXPECT_EQ(read_file(recv("taken(2).txt")), "abcdef");
}

TEST_F(Uploads, AnUploadOfOnePhoneIsNotContinuedByAnother) {
  Phone p = phone();
  std::string q = "name=mine.bin&uid=mine-1&total=8";
  EXPECT_EQ(cut_upload(prog->port(), *cookie, q + "&" + DEV_A, 8, "abcd"), "{\"ok\": false, \"error\": \"传输中断\"}");
  EXPECT_EQ(probe(p, "uid=mine-1&" + std::string(DEV_A)), "{\"ok\": true, \"have\": 4, \"total\": 8, \"done\": false}");
  // Another phone (its own session, its own id) is told of nothing and cannot go on; the
  // first phone's session cannot name the other's id.
  Phone b = other();
  EXPECT_EQ(probe(b, "uid=mine-1&" + std::string(DEV_B)), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
  EXPECT_EQ(probe(b, "uid=mine-1"), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
  EXPECT_EQ(p.get("/api/upload?uid=mine-1&" + std::string(DEV_B))->status, 401);
  auto r = b.put(q + "&offset=4", "efgh");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"服务器没有可续传的片段\"}");
  r = p.put(q + "&offset=4&" + DEV_A, "efgh");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(read_file(recv("mine.bin")), "abcdefgh");
}

TEST_F(Uploads, APartLongerThanItsFileIsDiscarded) {
  Phone p = phone();
  EXPECT_EQ(cut_upload(prog->port(), *cookie, "name=long.bin&uid=long-1&total=10", 10, "12345"), "{\"ok\": false, \"error\": \"传输中断\"}");
  {
    std::ofstream f(recv("long.bin.part"), std::ios::app | std::ios::binary);
    f << "678901234";
  }
  EXPECT_EQ(probe(p, "uid=long-1"), "{\"ok\": true, \"have\": 0, \"total\": 10, \"done\": false}");
  EXPECT_FALSE(fs::exists(recv("long.bin.part")));
  EXPECT_FALSE(fs::exists(recv("long.bin")));
  EXPECT_EQ(probe(p, "uid=long-1"), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
}

TEST_F(Uploads, AFolderInTheWayIsAWriteFailure) {
  Phone p = phone();
  write_file(recv("blocker"), "a file where a folder should be");
  auto r = p.put("name=x.txt&rel=" + pct("blocker/inner/x.txt"), "bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_json(*r)["error"].get<std::string>().rfind("写入失败: ", 0), 0u) << r->body;
  EXPECT_EQ(read_file(recv("blocker")), "a file where a folder should be");
}

TEST_F(Uploads, NothingIsWrittenThroughALinkLeadingOutOfTheReceivedFolder) {
  Phone p = phone();
  TempDir outside;
  fs::create_directory_symlink(outside.path(), recv("elsewhere"));
  fs::create_symlink(outside.path() / "gone", recv("dangling"));
  auto r = p.put("name=x.txt&rel=" + pct("elsewhere/x.txt"), "bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_json(*r)["error"].get<std::string>().rfind("写入失败: ", 0), 0u) << r->body;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A dangling link takes its name: the upload goes beside it.
  r = p.put("name=dangling", "bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(body_json(*r)["item"]["stored"], "dangling(2)");
  EXPECT_FALSE(fs::exists(outside.path() / "gone"));
  EXPECT_TRUE(p.client.connected());
}

TEST_F(Uploads, UnpairedPutsAreAnsweredAndClosedUnknownOnesDrained) {
  std::string body(300000, 'q');
  struct Case {
    const char* target;
    bool paired;
    int status;
    const char* answer;
  } cases[] = {
      // A body no session admitted is never read: the connection closes after the answer.
      {"/api/upload?name=a.bin", false, 401, "{\"ok\": false, \"error\": \"未配对，请重新扫码\"}"},
      {"/other", false, 404, "{\"ok\": false, \"error\": \"not found\"}"},
      // A paired phone's body to a path without a route is read away: the connection goes on.
      {"/api/upload/?name=a.bin", true, 404, "{\"ok\": false, \"error\": \"not found\"}"},
      {"/other", true, 404, "{\"ok\": false, \"error\": \"not found\"}"},
  };
  for (const auto& cs : cases) {
    HttpClient c(prog->port(), PHONE_IP);
    std::vector<std::pair<std::string, std::string>> h;
    if (cs.paired) h.emplace_back("Cookie", *cookie);
    auto r = c.request("PUT", cs.target, h, body);
    ASSERT_TRUE(r) << cs.target;
    EXPECT_EQ(r->status, cs.status) << cs.target;
    EXPECT_EQ(r->body, cs.answer) << cs.target;
    if (cs.paired) {
      auto next = c.get("/health");
      EXPECT_TRUE(next && next->status == 200) << cs.target;
    } else {
      EXPECT_TRUE(c.closed_by_peer()) << cs.target;
    }
  }
  // A POST upload without a session is refused the same way.
  HttpClient c(prog->port(), PHONE_IP);
  auto r = c.request("POST", "/api/upload?name=a.bin", {}, body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(Uploads, DrainReadsUpToItsCapAndClosesBeyond) {
  // Exactly the cap is read through and the connection serves the next request.
  HttpClient c(prog->port(), PHONE_IP);
  const std::size_t cap = 134217728;
  std::string big(cap, 'd');
  auto r = c.request("PUT", "/nope", {{"Cookie", *cookie}}, big, 60);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  auto h = c.get("/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  // One byte more is not waited for: the answer comes at once and the connection closes.
  HttpClient d(prog->port(), PHONE_IP);
  ASSERT_TRUE(d.send_raw("PUT /nope HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie + "\r\nContent-Length: 134217729\r\n\r\n"));
  auto r2 = d.read_response(10);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 404);
  EXPECT_TRUE(d.closed_by_peer());
}

TEST_F(Uploads, DrainGivesUpOnAPhoneThatStopsSending) {
  // A refused upload whose phone sends part of the body and then nothing more: the answer
  // comes once the body's deadline (a few seconds) has passed, and the connection closes after it.
  HttpClient c(prog->port(), PHONE_IP);
  ASSERT_TRUE(c.send_raw("PUT /api/upload/ HTTP/1.1\r\nHost: x\r\nCookie: " + *cookie +
                         "\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 's')));
  auto t0 = std::chrono::steady_clock::now();
  auto r = c.read_response(40);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_GE(waited, 4.0);
  EXPECT_LT(waited, 15.0);
  EXPECT_TRUE(c.closed_by_peer());
  // The program serves others meanwhile and afterwards.
  auto h = http_once(prog->port(), "GET", "/health", {}, {}, PHONE_IP);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
}

TEST_F(Uploads, StoreFailureKeepsTheUploadForTheProbe) {
  Phone p = phone();
  // A folder where the list's temporary file goes: the list cannot be saved.
  fs::remove(prog->data() / "state.tmp");  // the list as it was one change before
  fs::create_directories(prog->data() / "state.tmp" / "x");
  auto r = p.put("name=unsaved.txt&uid=unsaved-1", "complete");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_json(*r)["error"].get<std::string>().rfind("写入失败: ", 0), 0u) << r->body;
  EXPECT_FALSE(fs::exists(recv("unsaved.txt")));
  EXPECT_EQ(read_file(recv("unsaved.txt.part")), "complete");
  // The probe cannot finish it either while the list cannot be saved, and keeps it.
  auto pr = p.get("/api/upload?uid=unsaved-1");
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->status, 500);
  EXPECT_TRUE(fs::exists(recv("unsaved.txt.part")));
  // A one-shot upload leaves nothing behind.
  r = p.put("name=unsaved-once.txt", "complete");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_FALSE(fs::exists(recv("unsaved-once.txt")));
  EXPECT_FALSE(fs::exists(recv("unsaved-once.txt.part")));
  // Once the list can be saved the probe finishes the upload.
  fs::remove_all(prog->data() / "state.tmp");
  EXPECT_EQ(probe(p, "uid=unsaved-1"), "{\"ok\": true, \"have\": 8, \"total\": 8, \"done\": true}");
  EXPECT_EQ(read_file(recv("unsaved.txt")), "complete");
  Json files = state_files(*prog);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0]["name"], "unsaved.txt");
  EXPECT_EQ(files[0]["size"], 8);
  // The digest the upload took while it arrived serves the probe: still that of the file.
  EXPECT_EQ(files[0]["sha256"], sha_of("complete", scratch / "c"));
  EXPECT_EQ(probe(p, "uid=unsaved-1"), "{\"ok\": true, \"have\": 0, \"total\": 0, \"done\": false}");
}

// A program whose files may not grow beyond 1 MiB.
TEST(UploadLimits, AFileTooLargeForTheDiskIsRefusedCleanly) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &small);
  MeridokaProcess::Options o;
  o.wait_ready = false;
  MeridokaProcess prog(o);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(prog.wait_ready());
  Phone p(prog, pair_cookie(prog.port()));
  std::string big = pattern_bytes(3 << 20);
  auto r = p.put("name=huge.bin", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(body_json(*r)["error"].get<std::string>().rfind("写入失败: ", 0), 0u) << r->body;
  EXPECT_FALSE(fs::exists(prog.recv() / "huge.bin.part"));
  EXPECT_FALSE(fs::exists(prog.recv() / "huge.bin"));
  // A resumable upload keeps what was written, and the probe says how much.
  r = p.put("name=huge2.bin&uid=huge-2", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(fs::file_size(prog.recv() / "huge2.bin.part"), std::uintmax_t(1 << 20));
  auto pr = p.get("/api/upload?uid=huge-2");
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->body, "{\"ok\": true, \"have\": 1048576, \"total\": 3145728, \"done\": false}");
  EXPECT_TRUE(prog.running());
}

TEST(UploadLimits, ReceivingSwitchedOffRefusesUploadsAndProbes) {
  TempDir home;
  write_file(home / "data" / "prefs.json", "{\"mod_recv\": false}");
  MeridokaProcess::Options o;
  o.home = home.path();
  MeridokaProcess prog(o);
  Phone p(prog, pair_cookie(prog.port()));
  const std::string off = "{\"ok\": false, \"error\": \"电脑端已关闭「来自手机」\", \"mod\": \"recv\"}";
  auto r = p.put("name=a.bin", std::string(100000, 'a'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, off);
  r = p.client.request("POST", "/api/upload?name=a.bin", {{"Cookie", p.cookie}}, std::string(100000, 'a'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, off);
  r = p.get("/api/upload?uid=x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(p.client.connected());
  EXPECT_FALSE(fs::exists(prog.recv() / "a.bin"));
}

}  // namespace
}  // namespace meridoka::testing
