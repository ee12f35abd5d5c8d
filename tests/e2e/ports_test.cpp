// Ports, HTTPS, the banner and Ctrl+C of the console entry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>

#include "tests/support/e2e.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_env.h"

namespace meridoka::testing {
namespace {

struct Taken {
  std::vector<int> fds;
  // Holds every port of [from, to] on all interfaces, as another program would.
  Taken(int from, int to) {
    for (int p = from; p <= to; ++p) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(std::uint16_t(p));
      sa.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 4) == 0) fds.push_back(fd);
      else ::close(fd);
    }
  }
  ~Taken() {
    for (int fd : fds) ::close(fd);
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> f(::popen(cmd.c_str(), "r"), ::pclose);
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  return out;
}

std::string read_text(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  std::string out;
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// A TLS request through openssl s_client, checked against the given CA file.
std::string tls_get(int port, const std::filesystem::path& ca, const std::string& path) {
  return run("printf 'GET " + path + " HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n' | timeout 10 "
             "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile '" + ca.string() +
             "' -verify_return_error -servername localhost -ign_eof 2>&1");
}

TEST(Ports, TakenPortMovesToTheNextAndHttpsFollows) {
  int base = free_port_range(12);
  Taken held(base, base);
  MeridokaProcess::Options o;
  o.port = base;
  o.wait_ready = false;
  MeridokaProcess p(o);
  ASSERT_EQ(p.served_port(), base + 1) << p.output();
  EXPECT_NE(p.output().find("  端口 " + std::to_string(base) + " 被占用，试下一个…\n"), std::string::npos);
  auto h = http_once(base + 1, "GET", "/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  // HTTPS on the first free port after the HTTP port, trusted through the local CA.
  std::filesystem::path ca = p.data() / "pki" / "ca.pem";
  std::string out;
  for (int i = 0; i < 100 && out.find("Verify return code: 0 (ok)") == std::string::npos; ++i) {
    out = tls_get(base + 2, ca, "/health");
    if (out.find("Verify return code: 0 (ok)") == std::string::npos) usleep(100000);
  }
  EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"ok\": true, \"name\": \"MERIDOKA\"}"), std::string::npos) << out;
  EXPECT_NE(out.find("Server: MERIDOKA/2.7.0"), std::string::npos);

  // The fixture's client over TLS: names localhost and 127.0.0.1, keeps the connection alive,
  // and refuses a certificate for another name.
  for (const char* name : {"localhost", "127.0.0.1"}) {
    HttpClient c(base + 2, PHONE_IP);
    c.use_tls(ca, name);
    for (int i = 0; i < 2; ++i) {
      auto r = c.get("/api/list");
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(r->body, "{\"ok\": false, \"error\": \"未配对\"}");
    }
  }
  HttpClient wrong(base + 2, PHONE_IP);
  wrong.use_tls(ca, "evil.example");
  EXPECT_FALSE(wrong.connect());
}

TEST(Ports, StalledHandshakeDoesNotHoldUpOthersAndEveryDescriptorIsCloseOnExec) {
  MeridokaProcess p;
  std::filesystem::path ca = p.data() / "pki" / "ca.pem";
  std::string out;
  for (int i = 0; i < 100 && !std::filesystem::exists(ca); ++i) usleep(50000);
  // A client that connects to the HTTPS port and never starts its handshake.
  HttpClient silent(p.port() + 1, PHONE_IP);
  ASSERT_TRUE(silent.connect());
  out = tls_get(p.port() + 1, ca, "/health");
  EXPECT_NE(out.find("{\"ok\": true, \"name\": \"MERIDOKA\"}"), std::string::npos) << out;
  // With connections open, every descriptor past the standard three is close-on-exec.
  HttpClient kept(p.port(), PHONE_IP);
  ASSERT_TRUE(kept.get("/health"));
  std::filesystem::path fdinfo = "/proc/" + std::to_string(p.pid()) + "/fdinfo";
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator(fdinfo)) {
    int fd = std::atoi(e.path().filename().c_str());
    if (fd <= 2) continue;
    std::string info = read_text(e.path());
    auto f = info.find("flags:");
    ASSERT_NE(f, std::string::npos);
    unsigned long flags = std::strtoul(info.c_str() + f + 6, nullptr, 8);
    EXPECT_TRUE(flags & 02000000) << "descriptor " << fd << " is inherited by child programs";
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

TEST(Ports, AllTenTakenEndsWithCodeOne) {
  int base = free_port_range(10);
  Taken held(base, base + 9);
  ASSERT_EQ(held.fds.size(), 10u);
  MeridokaProcess::Options o;
  o.port = base;
  o.wait_ready = false;
  MeridokaProcess p(o);
  EXPECT_EQ(p.wait_exit(15), 1);
  std::string want;
  for (int i = 0; i < 10; ++i) want += "  端口 " + std::to_string(base + i) + " 被占用，试下一个…\n";
  want += "  [X] 8765–8774 端口都被占用了，请先关闭占用程序。\n";
  EXPECT_EQ(p.output(), want);
}

TEST(Ports, NoFreeHttpsPortLeavesHttpServing) {
  int base = free_port_range(11);
  Taken held(base + 1, base + 10);
  ASSERT_EQ(held.fds.size(), 10u);
  MeridokaProcess::Options o;
  o.port = base;
  MeridokaProcess p(o);
  auto h = http_once(base, "GET", "/health");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_TRUE(p.running());
}

TEST(Ports, BannerThenCtrlCStopsAndThePortIsFreeAtOnce) {
  MeridokaProcess::Options o;
  o.env["TALVERNIX_PAIR"] = "Pair_Token-12";
  o.env["TALVERNIX_CODE"] = " 012345 ";
  MeridokaProcess p(o);
  ASSERT_TRUE(p.wait_output("本机地址"));
  std::string banner = "\n"
                       "  ╔══════════════════════════════════════════════════╗\n"
                       "  ║            MERIDOKA  ·  已启动             ║\n"
                       "  ╚══════════════════════════════════════════════════╝\n"
                       "   配对码     : 012345\n"
                       "   接收目录   : " +
                       p.recv().string() +
                       "\n"
                       "   ------------------------------------------------\n"
                       "   · 手机连同一个 Wi-Fi，扫窗口上的二维码即可\n"
                       "   · 按 Ctrl+C 停止服务\n"
                       "\n"
                       "   本机地址   : http://";
  std::string out = p.output();
  EXPECT_EQ(out.substr(0, banner.size()), banner);
  EXPECT_TRUE(std::regex_search(out, std::regex(":" + std::to_string(p.port()) + "/g/Pair_Token-12\n\n")));
  // A kept-alive connection is open when the user stops the program.
  HttpClient c(p.port(), PHONE_IP);
  ASSERT_TRUE(c.get("/health"));
  EXPECT_EQ(p.stop(SIGINT), 0);
  std::string end = p.output();
  const std::string stopped = "\n  已停止。\n";
  EXPECT_EQ(end.substr(end.size() - stopped.size()), stopped);
  // A quick restart gets the same port.
  MeridokaProcess::Options again;
  again.port = p.port();
  again.wait_ready = false;
  MeridokaProcess q(again);
  EXPECT_EQ(q.served_port(), p.port()) << q.output();
}

// curl over HTTPS to the PC's own address, trusting only the given CA file: its exit status and
// the body.
ToolResult curl_https(int port, const std::filesystem::path& ca, const std::string& path) {
  return run_tool({"curl", "-sS", "--max-time", "10", "--cacert", ca.string(),
                   "https://127.0.0.1:" + std::to_string(port) + path});
}

// A data folder from before the CA carried its limits: the program replaces the CA once, issues
// the server certificate under the new one and serves HTTPS with that chain; a CA that could
// sign for any name is trusted no more; the next start keeps the new CA.
TEST(Ports, AnOldCaIsReplacedOnceAndHttpsServesUnderTheNewOne) {
  TempDir home, keep;
  std::filesystem::path pki = home.path() / "data" / "pki";
  std::filesystem::create_directories(pki);
  ASSERT_EQ(run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (pki / "ca.key").string(),
                      "-out", (pki / "ca.pem").string(), "-subj", "/CN=MERIDOKA Local CA", "-days", "3650",
                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                      "keyUsage=critical,digitalSignature,keyCertSign,cRLSign"})
                .status,
            0);
  const std::filesystem::path old_ca = keep.path() / "old-ca.pem";
  std::filesystem::copy_file(pki / "ca.pem", old_ca);
  const std::string renewed_line = "local CA made anew (it could sign for any name)";

  MeridokaProcess::Options o;
  o.home = home.path();
  std::string new_ca;
  {
    MeridokaProcess p(o);
    ASSERT_TRUE(p.running()) << p.output();
    ToolResult r;
    for (int i = 0; i < 100; ++i) {
      r = curl_https(p.port() + 1, pki / "ca.pem", "/health");
      if (r.status == 0) break;
      usleep(100000);
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"ok\": true, \"name\": \"MERIDOKA\"}");
    new_ca = read_file(pki / "ca.pem");
    EXPECT_NE(new_ca, read_file(old_ca));
    std::string text = run_tool({"openssl", "x509", "-in", (pki / "ca.pem").string(), "-noout", "-text"}).out;
    EXPECT_NE(text.find("X509v3 Name Constraints: critical"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:TRUE, pathlen:0"), std::string::npos) << text;
    // The old CA no longer vouches for the server.
    EXPECT_NE(curl_https(p.port() + 1, old_ca, "/health").status, 0);
    // Phones fetch the new CA.
    auto got = http_once(p.port(), "GET", "/ca.pem");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, new_ca);
    std::string log = p.app_log();
    EXPECT_NE(log.find(renewed_line), std::string::npos) << log;
    p.stop();
  }
  // The next start keeps the new CA and the server certificate, and notes nothing.
  const std::string server_crt = read_file(pki / "server.crt");
  {
    MeridokaProcess p(o);
    ASSERT_TRUE(p.running()) << p.output();
    ToolResult r;
    for (int i = 0; i < 100; ++i) {
      r = curl_https(p.port() + 1, pki / "ca.pem", "/health");
      if (r.status == 0) break;
      usleep(100000);
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(pki / "ca.pem"), new_ca);
    EXPECT_EQ(read_file(pki / "server.crt"), server_crt);
    std::string log = p.app_log();
    EXPECT_EQ(log.find(renewed_line), log.rfind(renewed_line)) << log;
  }
}

}  // namespace
}  // namespace meridoka::testing
