// The request handler over a real socket pair: request parsing, body reading, JSON bodies,
// left-over bodies, 100-continue, header queue and the query rules.
#include "backend/http/exchange.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "backend/http/conn.h"
#include "backend/http/connection.h"
#include "backend/transfer/peer.h"
#include "base/wire_json.h"

namespace meridoka::http {
namespace {

// Routes for these tests: /body answers the parsed JSON body, /peek answers without reading the
// body, /drain drains with a 100-byte cap, /slow reads with a one-second limit, /hdr queues
// headers, /q echoes the query and path.
void test_get(http::Exchange& a) {
  // X-One is queued twice on purpose: the later value replaces the first but keeps its place, so
  // the answer carries X-One: 3 before X-Two: 2.
  if (a.path() == "/hdr") {
    a._hset("X-One", "1");
    a._hset("X-Two", "2");
    a._hset("X-One", "3");
    http::Headers extra{{"Cache-Control", "max-age=86400"}, {"X-Extra", "e"}};
    a._send(200, "hi", "text/plain", extra);
    return;
  }
  if (a.path() == "/nocache") {
    // The route names no-store itself; the answer must still hold a single Cache-Control line.
    http::Headers extra{{"Cache-Control", "no-store"}};
    a._send(302, "", "text/plain", extra);
    return;
  }
  if (a.path() == "/throw") throw std::runtime_error("route failed");
  Json r = Json::object();
  r["path"] = a.path();
  Json q = Json::object();
  for (const auto& [k, v] : a.query()) q[k] = v;
  r["q"] = q;
  r["d"] = transfer::_dev_of_query(a.query());
  a._json(r);
}

void test_post(http::Exchange& a) {
  if (a.path() == "/body") {
    a._json(a._body());
  } else if (a.path() == "/drain") {
    // The drain comes before the answer. A body of 100 bytes is read away and the connection goes
    // on; with 101 the 404 is still sent, but the connection closes.
    a._drain_req(100);
    a._err(404, "not found");
  } else if (a.path() == "/slow") {
    a.set_timeout(1.0);
    char buf[64];
    // A result of 0 is the end of the body and a negative one a failed read. n is declared outside
    // the loop so that "failed" can tell the two apart afterwards.
    std::int64_t total = 0, n;
    while ((n = a.read_body(buf, sizeof buf)) > 0) total += n;
    Json r = Json::object();
    r["got"] = total;
    r["failed"] = n < 0;
    a._json(r);
  } else {
    // /peek has no branch of its own and lands here, which leaves its body unread.
    a._err(404, "not found");
  }
}

const http::Methods TEST_METHODS{test_get, test_post, test_post, nullptr};

// A server end running the connection loop on its own thread, and the client end.
class Pair {
 public:
  Pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    client_ = sv[0];
    // The descriptor is captured by value because sv is gone once the constructor returns, while
    // the thread runs on.
    server_ = std::thread([fd = sv[1]] {
      http::Conn c(fd);
      http::serve_connection(c, "127.0.0.2", 50000, TEST_METHODS);
    });
  }
  // The client end is closed before the join: the server loop may be waiting for another request,
  // and only the end of the stream lets it finish. Joining first could hang the test.
  ~Pair() {
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
    server_.join();
  }
  // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE that
  // kills the test program. ASSERT_EQ needs a function returning void.
  void send(const std::string& s) { ASSERT_EQ(::send(client_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until one whole answer (by Content-Length) is there, or the peer closes.
  std::string answer(double timeout = 5) {
    // The deadline is set once, so an answer that comes in many pieces does not get the full time
    // anew for each of them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    while (true) {
      auto he = buf_.find("\r\n\r\n");
      if (he != std::string::npos) {
        std::size_t len = 0;
        auto cl = buf_.find("Content-Length: ");
        // A Content-Length counts only when it stands inside this head, not in the body or in a
        // following answer. Without one the length is 0, so "HTTP/1.1 100 Continue" is returned as
        // its 25 bytes of head.
        if (cl != std::string::npos && cl < he) len = std::stoul(buf_.substr(cl + 16));
        if (buf_.size() >= he + 4 + len) {
          std::string a = buf_.substr(0, he + 4 + len);
          // Only this answer is removed. Bytes of a next one, when requests were sent together,
          // stay for the next call.
          buf_.erase(0, he + 4 + len);
          return a;
        }
      }
      if (!more(deadline)) {
        // On timeout or close the incomplete bytes are handed out, so a test fails on its
        // comparison and shows what did come.
        std::string a = buf_;
        buf_.clear();
        return a;
      }
    }
  }
  // True only if the next event is the end of the stream. A timeout leaves eof_ false and new
  // bytes make more() return true, so both count as not closed. Bytes already in buf_ do not
  // matter.
  bool closed(double timeout = 3) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout));
    std::size_t before = buf_.size();
    bool m = more(deadline);
    return !m && buf_.size() == before && eof_;
  }

 private:
  bool more(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char b[8192];
    ssize_t n = ::recv(client_, b, sizeof b, 0);
    // A receive error counts as the end too, not only a result of 0.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, std::size_t(n));
    return true;
  }
  int client_;
  std::thread server_;
  std::string buf_;
  bool eof_ = false;
};

std::string body_of(const std::string& answer) {
  auto he = answer.find("\r\n\r\n");
  return he == std::string::npos ? "" : answer.substr(he + 4);
}

// extra goes in as it is, so it must be whole header lines, each with its own line end. The length
// is in bytes: "中" counts as 3.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(HandlerBody, JsonBodiesAndTheirRefusals) {
  struct Case {
    std::string name, raw, want;
  } cases[] = {
      {"object", post("/body", "{\"a\": 1, \"b\": \"中\"}"), "{\"a\": 1, \"b\": \"中\"}"},
      {"array", post("/body", "[1, 2]"), "{}"},
      {"null", post("/body", "null"), "{}"},
      {"number", post("/body", "5"), "{}"},
      {"bom", post("/body", "\xEF\xBB\xBF{\"a\": 1}"), "{}"},
      {"not utf-8", post("/body", "{\"a\": \"\xFF\"}"), "{}"},
      {"not json", post("/body", "{a:1}"), "{}"},
      {"no length", "POST /body HTTP/1.1\r\n\r\n", "{}"},
      {"over 4 MiB declared", "POST /body HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n{}", "{}"},
  };
  // The answers are compared as exact text. In the last row only two of the declared 4194305 bytes
  // are sent, so the refusal has to come from the declared length, one over 4 MiB.
  for (const auto& c : cases) {
    Pair p;
    p.send(c.raw);
    EXPECT_EQ(body_of(p.answer()), c.want) << c.name;
  }
  // A negative length, or one that is not only digits, frames no body at all: the head is
  // refused before any route runs.
  for (const char* len : {"-5", "abc", "+5", "5 abc"}) {
    Pair neg;
    neg.send(std::string("POST /body HTTP/1.1\r\nContent-Length: ") + len + "\r\n\r\n");
    EXPECT_EQ(neg.answer().substr(0, 12), "HTTP/1.1 400") << len;
  }
}

TEST(HandlerBody, FourMebibytesExactlyAreParsed) {
  // The 9 bytes taken off are the JSON around the filler: seven before it and two after it.
  std::string filler(4194304 - 9, 'x');
  std::string body = "{\"a\": \"" + filler + "\"}";
  ASSERT_EQ(body.size(), 4194304u);
  Pair p;
  // Sending has its own thread because a body this large can block in send until the server reads,
  // and the echo is just as large. Reading here meanwhile keeps both directions moving.
  std::thread writer([&] { p.send(post("/body", body)); });
  std::string a = p.answer(20);
  writer.join();
  EXPECT_EQ(body_of(a).size(), body.size());
}

TEST(HandlerBody, LeftOverBodyIsNeverReadAsTheNextRequest) {
  // The route answers without reading: the connection must end after the answer, so the body
  // (which looks like a request) is not served.
  Pair p;
  p.send(post("/peek", "GET /q?smuggled=1 HTTP/1.1\r\n\r\n"));
  std::string a = p.answer();
  EXPECT_NE(a.find("404"), std::string::npos);
  // Besides the end of the stream this shows that no second answer followed the 404.
  EXPECT_TRUE(p.closed());

  Pair te;
  // The chunked body is not decoded: the route sees an empty object, and the connection ends so
  // that the chunk bytes are not parsed as a request.
  te.send("POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(body_of(te.answer()), "{}");
  EXPECT_TRUE(te.closed());

  // A body read to its end keeps the connection for the next request.
  Pair ok;
  // Both requests go out in one send. The second is answered only if exactly the 8 body bytes of
  // the first were consumed.
  ok.send(post("/body", "{\"n\": 1}") + "GET /q?x=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(body_of(ok.answer()), "{\"n\": 1}");
  EXPECT_EQ(body_of(ok.answer()), "{\"path\": \"/q\", \"q\": {\"x\": [\"1\"]}, \"d\": \"\"}");
}

TEST(HandlerBody, DrainReadsSmallBodiesAndClosesOnLargeOnes) {
  Pair small;
  // Exactly at the cap: the GET sent behind the body gets its own answer.
  small.send(post("/drain", std::string(100, 'a')) + "GET /q HTTP/1.1\r\n\r\n");
  EXPECT_NE(small.answer().find("404 Not Found"), std::string::npos);
  EXPECT_NE(small.answer().find("200 OK"), std::string::npos);

  Pair big;
  big.send(post("/drain", std::string(101, 'a')));
  EXPECT_NE(big.answer().find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(big.closed());
}

TEST(HandlerBody, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Pair p;
  p.send("POST /body HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 8\r\n\r\n");
  // The body is held back until this interim answer is here, so it must be sent when the route
  // starts to read, not after the body.
  EXPECT_EQ(p.answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  p.send("{\"a\": 2}");
  EXPECT_EQ(body_of(p.answer()), "{\"a\": 2}");
}

TEST(HandlerBody, StalledBodyMeetsItsTimeLimit) {
  Pair p;
  // Three of ten bytes are sent and then nothing. The read fails at the one-second limit, the
  // route still answers with what it got, and the connection closes as seven bytes are missing.
  p.send("POST /slow HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  auto t0 = std::chrono::steady_clock::now();
  std::string a = p.answer(10);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(body_of(a), "{\"got\": 3, \"failed\": true}");
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(p.closed());
}

TEST(HandlerAnswers, ExtraAndQueuedHeadersInOrder) {
  Pair p;
  p.send("GET /hdr HTTP/1.1\r\n\r\n");
  std::string a = p.answer();
  // The order is fixed: type and length, then the route's extra headers, then the queued ones.
  auto ct = a.find("Content-Type: text/plain\r\nContent-Length: 2\r\nCache-Control: max-age=86400\r\n"
                   "X-Extra: e\r\nX-One: 3\r\nX-Two: 2\r\n\r\nhi");
  EXPECT_NE(ct, std::string::npos) << a;
  EXPECT_EQ(a.find("no-store"), std::string::npos);
  // The queue stays for later answers on the connection.
  p.send("GET /nocache HTTP/1.1\r\n\r\n");
  std::string b = p.answer();
  EXPECT_NE(b.find("HTTP/1.1 302 Found\r\n"), std::string::npos);
  EXPECT_NE(b.find("Content-Length: 0\r\nCache-Control: no-store\r\nX-One: 3\r\nX-Two: 2\r\n\r\n"), std::string::npos)
      << b;
  auto first = b.find("Cache-Control");
  EXPECT_EQ(b.find("Cache-Control", first + 1), std::string::npos);
}

TEST(HandlerAnswers, AnErrorInARouteEndsTheConnectionWithoutAnswer) {
  Pair p;
  p.send("GET /throw HTTP/1.1\r\n\r\n");
  // closed() also fails on any byte received, so this rules out an error answer before the end.
  EXPECT_TRUE(p.closed());
}

// The rows pin these rules: empty values and bare names are dropped, parameters after ";" go from
// the last path segment only, the path keeps its percent escapes, a plus becomes a blank, and %FF
// turns into the replacement character. Names come out sorted, so t is last although sent first.
// "d" is the first value, trimmed and in lower case: "+ABCDEF12+" gives "abcdef12".
TEST(HandlerQuery, SplitRules) {
  struct Case {
    std::string target, want;
  } cases[] = {
      {"/a/b;x=1?k=&k=v&z", "{\"path\": \"/a/b\", \"q\": {\"k\": [\"v\"]}, \"d\": \"\"}"},
      {"/p?t=+tok+&a=%E4%B8%AD&b=%FF&c=a+b#frag", "{\"path\": \"/p\", \"q\": {\"a\": [\"中\"], \"b\": [\"\xEF\xBF\xBD\"], "
                                                  "\"c\": [\"a b\"], \"t\": [\" tok \"]}, \"d\": \"\"}"},
      {"/s/%41BC?d=+ABCDEF12+&d=second", "{\"path\": \"/s/%41BC\", \"q\": {\"d\": [\" ABCDEF12 \", \"second\"]}, "
                                          "\"d\": \"abcdef12\"}"},
      {"http://host:1/x/y?q=1", "{\"path\": \"/x/y\", \"q\": {\"q\": [\"1\"]}, \"d\": \"\"}"},
      {"/a;b/c", "{\"path\": \"/a;b/c\", \"q\": {}, \"d\": \"\"}"},
  };
  for (const auto& c : cases) {
    Pair p;
    p.send("GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(body_of(p.answer()), c.want) << c.target;
  }
}

}  // namespace
}  // namespace meridoka::http
