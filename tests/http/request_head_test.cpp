// The request-head parser on byte strings: what it takes as a head, when it asks for more,
// and what it refuses as bad or too long.
#include "backend/http/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace meridoka::http {
namespace {

std::string lines_of(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s;
}

TEST(RequestHead, TableOfHeads) {
  const std::string long_line(MAX_LINE + 1, 'a');
  struct Case {
    std::string in;
    HeadStatus want;
    std::string method, target;
    int minor;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", HeadStatus::ok, "GET", "/", 1},
      {"GET / HTTP/1.0\r\n\r\n", HeadStatus::ok, "GET", "/", 0},
      {"GET / HTTP/1.7\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET   /x?a=1   HTTP/1.1\n\n", HeadStatus::ok, "GET", "/x?a=1", 1},
      {"POST http://h:1/p HTTP/1.1\r\nA: b\r\n\r\nbody", HeadStatus::ok, "POST", "http://h:1/p", 1},
      {"", HeadStatus::need_more, "", "", 1},
      {"GET / HTTP/1.1\r\nHost: a\r\n", HeadStatus::need_more, "", "", 1},
      {"GET / HTTP/1.1", HeadStatus::need_more, "", "", 1},
      {"\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::ok, "GET", "/", 1},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", HeadStatus::empty, "", "", 1},
      {"GET /\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / x HTTP/1.1\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/2.0\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTPS/1.1\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1.x\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1.-1\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1.1\r\n: v\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", HeadStatus::bad, "", "", 1},
      {"GET / HTTP/1.1\r\n" + long_line + "\r\n\r\n", HeadStatus::too_long, "", "", 1},
      {"GET / HTTP/1.1\r\n" + long_line, HeadStatus::too_long, "", "", 1},
      {"GET / HTTP/1.1\r\n" + lines_of(MAX_HEADERS) + "\r\n", HeadStatus::ok, "GET", "/", 1},
      {"GET / HTTP/1.1\r\n" + lines_of(MAX_HEADERS + 1) + "\r\n", HeadStatus::too_long, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    HeadResult r = parse_request_head(c.in);
    EXPECT_EQ(int(r.status), int(c.want));
    // The same head arriving a byte at a time: the scan lets it be parsed exactly when the whole
    // buffer would give an answer, with the same answer.
    HeadScan scan;
    std::string got;
    HeadResult step;
    for (char ch : c.in) {
      got += ch;
      if (scan.ready(got) && (step = parse_request_head(got)).status != HeadStatus::need_more) break;
      if (c.in.size() < 4096) {
        EXPECT_EQ(int(parse_request_head(got).status), int(HeadStatus::need_more)) << got.size() << " bytes";
      }
    }
    EXPECT_EQ(int(step.status), int(c.want));
    EXPECT_EQ(step.consumed, r.consumed);
    if (c.want != HeadStatus::ok) continue;
    EXPECT_EQ(r.head.method, c.method);
    EXPECT_EQ(r.head.target, c.target);
    EXPECT_EQ(r.head.minor, c.minor);
  }
}

TEST(RequestHead, ConsumesTheHeadOnlyAndReadsHeaderValues) {
  const std::string head = "PUT /u HTTP/1.1\r\nContent-Length:  5 \t\r\nX-Fold: one\r\n \t two \r\nEmpty:\r\n\r\n";
  HeadResult r = parse_request_head(head + "hello");
  ASSERT_EQ(int(r.status), int(HeadStatus::ok));
  EXPECT_EQ(r.consumed, head.size());
  ASSERT_EQ(r.head.headers.size(), 3u);
  EXPECT_EQ(header_value(r.head.headers, "content-length"), "5");
  EXPECT_EQ(header_value(r.head.headers, "X-FOLD"), "one two");
  EXPECT_TRUE(has_header(r.head.headers, "empty"));
  EXPECT_EQ(header_value(r.head.headers, "Empty"), "");
  EXPECT_FALSE(has_header(r.head.headers, "Host"));

  HeadResult blank = parse_request_head("\n\nrest");
  EXPECT_EQ(int(blank.status), int(HeadStatus::empty));
  EXPECT_EQ(blank.consumed, 2u);
  EXPECT_EQ(int(parse_request_head("\nrest").status), int(HeadStatus::need_more));
}

// What a strict reader refuses (RFC 9112): each row is one way to make two readers of the same
// bytes disagree about where a request ends, or to carry bytes a header line must not hold.
TEST(RequestHead, StrictnessTable) {
  const std::string g = "GET / HTTP/1.1\r\n";
  struct Case {
    std::string in;
    HeadStatus want;
  } cases[] = {
      // Content-Length: equal duplicates are one length; differing ones are bad, and so is any
      // value that is not only digits.
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", HeadStatus::ok},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 50\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: 5 abc\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: 1_0\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", HeadStatus::bad},
      {"POST / HTTP/1.1\r\nContent-Length:  007 \r\n\r\n", HeadStatus::ok},
      // Names are tokens.
      {g + "Host : x\r\n\r\n", HeadStatus::bad},
      {g + "Host\t: x\r\n\r\n", HeadStatus::bad},
      {g + "Content-Length : 5\r\n\r\n", HeadStatus::bad},
      {g + "X\x01Y: v\r\n\r\n", HeadStatus::bad},
      {g + "X Y: v\r\n\r\n", HeadStatus::bad},
      {g + "X-\x7f: v\r\n\r\n", HeadStatus::bad},
      // Values hold no control bytes but tabs; a bare CR is one.
      {g + "X: a\tb\r\n\r\n", HeadStatus::ok},
      {g + "X: caf\xc3\xa9\r\n\r\n", HeadStatus::ok},
      {g + "X: a\x00b\r\n\r\n", HeadStatus::bad},
      {g + "X: a\rContent-Length: 5\r\n\r\n", HeadStatus::bad},
      {g + "X: a\x1b[2J\r\n\r\n", HeadStatus::bad},
      {g + "X: a\r\n \x07folded\r\n\r\n", HeadStatus::bad},
      // The target and the method.
      {"GET /a\x01b HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET /a\tb HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET /a\x7f HTTP/1.1\r\n\r\n", HeadStatus::bad},
      {"GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", HeadStatus::ok},
      {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::bad},
      // Versions: HTTP/1.0 and HTTP/1.1 only.
      {"GET / HTTP/1.0\r\n\r\n", HeadStatus::ok},
      {"GET / HTTP/1.2\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1.01\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1_0\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/1_1\r\n\r\n", HeadStatus::bad},
      {"GET / http/1.1\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/+.1\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/0.9\r\n\r\n", HeadStatus::bad},
      {"GET / HTTP/3.0\r\n\r\n", HeadStatus::bad},
      // All lines together are capped, not only each one.
      {g + [] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "X-" + std::to_string(i) + ": " + std::string(990, 'v') + "\r\n";
         return s;
       }() + "\r\n",
       HeadStatus::too_long},
      {g + std::string(MAX_HEAD, 'x'), HeadStatus::too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    EXPECT_EQ(int(parse_request_head(c.in).status), int(c.want));
  }
}

TEST(RequestHead, ConnectionIsATokenList) {
  HeadResult r = parse_request_head("GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\nX: 1\r\n\r\n");
  ASSERT_EQ(int(r.status), int(HeadStatus::ok));
  EXPECT_TRUE(header_has_token(r.head.headers, "connection", "close"));
  EXPECT_TRUE(header_has_token(r.head.headers, "Connection", "KEEP-ALIVE"));
  EXPECT_FALSE(header_has_token(r.head.headers, "Connection", "upgrade"));
  EXPECT_FALSE(header_has_token(r.head.headers, "X", "close"));
}

}  // namespace
}  // namespace meridoka::http
