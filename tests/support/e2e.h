// End-to-end fixtures: the built program started as `meridoka --console` on a temporary data
// root and free loopback ports, and a small real HTTP client that can speak from 127.0.0.2 (a
// phone) or 127.0.0.1 (the PC) and hands back the exact bytes of each answer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace meridoka::testing {

inline constexpr const char* PHONE_IP = "127.0.0.2";
inline constexpr const char* PC_IP = "127.0.0.1";
inline constexpr const char* TEST_CODE = "246810";

struct HttpResponse {
  std::string raw;   // the exact bytes: status line, headers, empty line, body
  std::string head;  // status line and header lines, without the empty line
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  // The first value of a header (name without regard to case), "" when absent.
  std::string header(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> all(std::string_view name) const;
  // The header names in wire order.
  std::vector<std::string> names() const;
};

// One client connection, kept alive across requests until close() or the peer ends it.
class HttpClient {
 public:
  // Talks to 127.0.0.1:port from source_ip ("127.0.0.2" is a phone, "127.0.0.1" the PC).
  explicit HttpClient(int port, std::string source_ip = PHONE_IP);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Speaks TLS on the next connect, trusting only the given CA file (the program's ca.pem) and
  // checking the server's name against host_name.
  void use_tls(std::filesystem::path ca_file, std::string host_name = "localhost");
  bool connect();
  bool connected() const { return fd_ >= 0; }
  void close();
  // Ends the connection with a reset (nothing of what is still unread is taken).
  void reset();
  // Writes raw bytes (connecting first when needed).
  bool send_raw(std::string_view bytes);
  // Reads one answer. With no_body (a HEAD request) the body is not read.
  std::optional<HttpResponse> read_response(double timeout = 10.0, bool no_body = false);
  // Builds and sends "METHOD target HTTP/1.1" with Host (unless headers name one), the given
  // headers in order, Content-Length when body is not empty, then reads the answer.
  std::optional<HttpResponse> request(std::string_view method, std::string_view target,
                                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                                      std::string_view body = {}, double timeout = 10.0);
  std::optional<HttpResponse> get(std::string_view target,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return request("GET", target, headers);
  }
  // True when the server closed the connection (end of input within timeout, nothing read).
  bool closed_by_peer(double timeout = 3.0);
  int port() const { return port_; }

 private:
  int port_;
  std::string source_;
  int fd_ = -1;
  std::string buf_;
  std::filesystem::path ca_;
  std::string tls_host_;
  void* ctx_ = nullptr;  // SSL_CTX
  void* ssl_ = nullptr;  // SSL
  int read_more(std::string& buf, double deadline);
};

// A base port p such that p .. p+span-1 are all free on every interface (probed by binding).
int free_port_range(int span = 11);

// An installed copy of the built program in dir (made if missing): the program and its pages,
// with no build tree around them, so that it offers to upgrade in place. Its program's path, to
// start it by (MeridokaProcess::Options::program).
std::filesystem::path install_copy(const std::filesystem::path& dir);

class MeridokaProcess {
 public:
  struct Options {
    // Variables set (a value) or removed (nullopt) in the program's environment, over the
    // fixture's own settings.
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> args{"--console"};
    // The program to start; empty: the built meridoka. A copy elsewhere gets its own resource
    // folder (the `web` folder beside it).
    std::filesystem::path program;
    // A data root to use; empty: a fresh temporary folder, removed afterwards.
    std::filesystem::path home;
    // Ports to use; 0: free ones.
    int port = 0;
    int lock_port = 0;
    bool wait_ready = true;
  };

  MeridokaProcess();
  explicit MeridokaProcess(Options opts);
  // Ends the program (SIGKILL when still running). When the current test failed, app.log and
  // the program's output are kept under tests/artifacts/<suite>.<test>/.
  ~MeridokaProcess();
  MeridokaProcess(const MeridokaProcess&) = delete;
  MeridokaProcess& operator=(const MeridokaProcess&) = delete;

  // Waits until GET /health answers 200 (false when the program exits or time runs out).
  bool wait_ready(double timeout = 15.0);
  // The HTTP port announced in the program's "本机地址" line (the port really bound), or 0.
  int served_port(double timeout = 10.0);
  // Sends a signal and waits for the exit; the exit code, or -1 when it did not end in time.
  int stop(int sig = 2, double timeout = 10.0);
  // Waits for the program to end by itself; the exit code, or -1.
  int wait_exit(double timeout = 10.0);
  bool running();
  // Everything the program wrote to standard output and standard error so far.
  std::string output() const;
  // Waits until output() contains text.
  bool wait_output(std::string_view text, double timeout = 10.0);

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  int lock_port() const { return lock_port_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data() const { return home_ / "data"; }
  std::filesystem::path recv() const { return home_ / "received"; }
  std::string app_log() const;

  // A client to this program's HTTP port, as a phone or as the PC.
  HttpClient phone() const { return HttpClient(port_, PHONE_IP); }
  HttpClient pc() const { return HttpClient(port_, PC_IP); }

 private:
  void start(Options opts);
  void keep_artifacts();
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool exited_ = false;
  int port_ = 0;
  int lock_port_ = 0;
  bool own_home_ = false;
  std::filesystem::path home_;
  std::filesystem::path out_file_;
};

// One request on a fresh connection from the given source address.
std::optional<HttpResponse> http_once(int port, std::string_view method, std::string_view target,
                                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                                      std::string_view body = {}, std::string source_ip = PHONE_IP);

// A file shared from the PC as state.json lists it: sent by the PC just now, fetched by no one.
Json pc_file_item(const std::string& id, const std::string& name, std::uint64_t size,
                  const std::filesystem::path& src);
// Writes the state.json of the data root `home` with these items (making its folder); whether
// it was written.
bool write_state(const std::filesystem::path& home, const Json& files);

// The session cookie ("qw_sid=...") a phone at `from` gets from the pairing form with TEST_CODE;
// "" when the pairing was not answered with its redirect.
std::string pair_cookie(int port, const std::string& from = PHONE_IP);

// The key a phone's page keeps for its device id did, as the program last handed it (in the
// answer header X-Device-Key), kept across the program's restarts as the page keeps it: the
// header to send ("" before any), and noting the key an answer hands out.
std::vector<std::pair<std::string, std::string>> device_key_header(const std::string& did);
void keep_device_key(const std::string& did, const std::optional<HttpResponse>& answer);

// Runs node with the script and its arguments (args[0] is "node"); its standard output, or
// nothing when it could not start or did not exit 0.
std::optional<std::string> run_node(const std::vector<std::string>& args);

}  // namespace meridoka::testing
