// The desktop's update check against a manifest and a download page on loopback.
#include <gtest/gtest.h>

#include "desktop/dialogs/update_fetch.h"
#include "tests/dialogs/signing.h"
#include "tests/support/stub_server.h"

namespace mt = meridoka::testing;
using namespace meridoka::dialogs;

namespace {
mt::StubAnswer body(std::string b) {
  mt::StubAnswer a;
  a.body = std::move(b);
  return a;
}
// The body names version 9.9.9 whatever the status, so a check that read the body of a failed
// answer would report 9.9.9 and fail the row.
mt::StubAnswer status(int s) {
  mt::StubAnswer a;
  a.status = s;
  a.body = R"({"version": "9.9.9"})";
  return a;
}
const char* MANIFEST = "/meridokadownload/version.json";
}  // namespace

TEST(FetchUpdate, ManifestCasesAndWhenThePageIsAsked) {
  // One row per pair of answers, all checked against the running version 2.8.4. An unset want_new
  // means no newer version is reported, which can come with an empty err (same or older version)
  // or with a failure text.
  struct Case {
    const char* what;
    std::optional<mt::StubAnswer> manifest, page;
    std::optional<std::string> want_new;
    std::string want_url, want_err;  // "*" for any non-empty failure text
    // Tells whether the page was asked: 1 is the manifest alone, 2 is the manifest and then the
    // page. In "newer without link" the page offers v9.9.9, yet one request and version 3 are
    // expected, so a missing link is no reason to ask it.
    std::size_t requests;
  } cases[] = {
      {"newer with link", body(R"({"version": "2.9.0", "url": "http://h/M.exe"})"), std::nullopt,
       "2.9.0", "http://h/M.exe", "", 1},
      {"same version", body(R"({"version": "2.8.4", "url": "http://h/M.exe"})"), std::nullopt,
       std::nullopt, "http://h/M.exe", "", 1},
      {"older version", body(R"({"version": "2.8.3"})"), std::nullopt, std::nullopt, "", "", 1},
      {"four parts are not newer", body(R"({"version": "2.8.4.1"})"), std::nullopt, std::nullopt,
       "", "", 1},
      {"newer without link", body(R"({"version": "3"})"), body("v9.9.9"), "3", "", "", 1},
      {"manifest 404, page has it", status(404),
       body("<b>MERIDOKA v2.9.0</b> <a href=\"http://h/MERIDOKASetup.exe\">"), "2.9.0",
       "http://h/MERIDOKASetup.exe", "", 2},
      {"both fail", status(500), status(503), std::nullopt, "", "*", 2},
      {"no version, page fails", body(R"({"note": "soon"})"), status(500), std::nullopt, "",
       "page-error", 2},
      {"no version anywhere", body("nothing here"), body("nor here"), std::nullopt, "",
       "no-version", 2},
      {"manifest unparseable", body("{\"version\": "), body("no digits"), std::nullopt, "",
       "no-version", 2},
      {"page over 8 MiB", status(404), mt::stub(200, std::string(8 << 20, ' ') + "MERIDOKA v9.1"),
       std::nullopt, "", "*", 2},
      {"manifest over 1 MiB", body(std::string(1 << 20, ' ') + R"({"version": "9.0"})"),
       body("no"), std::nullopt, "", "*", 2},
  };
  // The two oversized rows put their version behind 8388608 and 1048576 blanks, past the limit
  // each row names. Reading on without a limit would find 9.1 or 9.0 and fail the row.
  for (const auto& c : cases) {
    // seen() has to count this row's requests only, so the server is not shared between rows.
    mt::StubServer srv;
    if (c.manifest) srv.answer(MANIFEST, *c.manifest);
    if (c.page) srv.answer("/", *c.page);
    auto r = _fetch_update(srv.url(MANIFEST), srv.url("/"), "2.8.4");
    EXPECT_EQ(r.new_version, c.want_new) << c.what;
    EXPECT_EQ(r.url, c.want_url) << c.what;
    if (c.want_err == "*") EXPECT_FALSE(r.err.empty()) << c.what;
    else EXPECT_EQ(r.err, c.want_err) << c.what;
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), c.requests) << c.what;
    for (const auto& s : seen) EXPECT_EQ(s.user_agent, "MERIDOKA/2.8.4") << c.what;
  }
}

TEST(FetchUpdate, OneRequestWithoutASeparatePage) {
  mt::StubServer srv;
  srv.answer(MANIFEST, body("no version"));
  // An empty page address and one equal to the manifest's both mean there is no second place to
  // ask. Each round makes one request, 2 in all; asking the same address again would make it 3.
  for (const std::string& page : {std::string(), srv.url(MANIFEST)}) {
    auto r = _fetch_update(srv.url(MANIFEST), page, "2.8.4");
    EXPECT_EQ(r.err, "no-version");
  }
  EXPECT_EQ(srv.seen().size(), 2u);
  // Addresses that are not absolute http(s) are never asked; the page still is.
  srv.answer("/", body("MERIDOKA v3.1"));
  // The version can only come from the page here, so 3.1 with an empty err shows that a refused
  // manifest address does not end the check.
  for (const char* bad : {"", "file:///etc/passwd", "ftp://127.0.0.1/x", "/relative"}) {
    auto r = _fetch_update(bad, srv.url("/"), "2.8.4");
    EXPECT_EQ(r.new_version, std::optional<std::string>("3.1")) << bad;
    EXPECT_TRUE(r.err.empty()) << bad;
  }
}

TEST(FetchUpdate, CarriesTheSignedFieldsOfTheManifestOnly) {
  // A fresh key is enough: the fetch only carries the signed fields along, and complete() holds
  // although the build did not pin this key.
  auto key = mt::fresh_signer();
  mt::StubServer srv;
  srv.answer(MANIFEST, body(mt::signed_manifest(key.get(), "2.9.0", "http://h/M.exe", "bytes")));
  auto r = _fetch_update(srv.url(MANIFEST), "", "2.8.4");
  EXPECT_TRUE(r.offer.complete());
  // The manifest holds the size as a number, but the offer keeps it as text: "bytes" has five
  // characters, hence "5".
  EXPECT_EQ(r.offer.size, "5");
  EXPECT_EQ(r.offer.sha256, mt::sha256_hex("bytes"));
}

TEST(FetchUpdate, RedirectsNeverLeaveHttpOrHttps) {
  mt::StubServer srv;
  // The page address is empty, so nothing but the redirect's target could supply a version or hide
  // the failure.
  mt::StubAnswer redirect;
  redirect.status = 302;
  redirect.location = "file:///etc/hostname";
  srv.answer(MANIFEST, redirect);
  auto r = _fetch_update(srv.url(MANIFEST), "", "2.8.4");
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(r.new_version);
}
