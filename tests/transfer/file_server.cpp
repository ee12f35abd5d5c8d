/*
 * Runs the real connection code on a loopback port with a small routing table, so that tests can
 * reach the transfer handlers over actual sockets. A single environment, created on first use,
 * prepares the data folders and the store before any server starts and stays for the rest of the
 * process. Helpers write a file and register its item, and the log functions let a test wait for
 * lines that appear only after the answer. Server shutdown has a fixed order, because connection
 * threads may still be logging when the client is done.
 */
#include "tests/transfer/file_server.h"

#include "base/app_log.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/phones/devices.h"
#include "backend/phones/sessions.h"
#include "backend/store/folders.h"
#include "backend/store/state.h"
#include "backend/transfer/bluetooth_routes.h"
#include "backend/transfer/file_links.h"
#include "backend/transfer/stream.h"
#include "backend/runtime/runtime.h"
#include "backend/http/exchange.h"
#include "backend/pages/links.h"
#include "backend/app/pki.h"
#include "backend/http/connection.h"
#include "backend/http/listener.h"
#include "base/clock.h"
#include "base/random.h"
#include "tests/support/e2e.h"
#include "tests/support/run_values.h"

namespace meridoka::testing {

namespace fs = std::filesystem;

// The local static is built once, on the first call, even if several threads arrive together.
// Everything that needs the store goes through here or through a server that calls it.
TransferEnv& TransferEnv::get() {
  static TransferEnv env;
  return env;
}

TransferEnv::TransferEnv() : home_(std::make_unique<TempDir>()) {
  // As in the program: a phone that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  ::setenv("TALVERNIX_HOME", home_->path().c_str(), 1);
  // The home variable must be set before this call so that the folders are created in the
  // temporary home. The store is attached only once they exist.
  store::init_folders();
  phones::attach_store();
  fs::create_directories(files());
}

std::string TransferEnv::app_log() const {
  base::flush_log();  // a download's line is written after its answer: every line handed in so far
  std::error_code ec;
  // No log yet counts as an empty log, so a mark taken now is 0 and later covers everything
  // written.
  if (!fs::exists(store::folders().DATA / "app.log", ec)) return {};
  return read_file(store::folders().DATA / "app.log");
}

std::size_t TransferEnv::log_size() const { return app_log().size(); }

// The mark is a byte offset from log_size(). If the log has become shorter than the mark, the
// whole text is returned instead of failing on an offset past its end.
std::string TransferEnv::log_since(std::size_t mark) const {
  const std::string all = app_log();
  return mark <= all.size() ? all.substr(mark) : all;
}

// Polls for up to about five seconds, 100 times 50 ms, and returns the text whether or not the
// needle appeared, so the caller has to check.
std::string TransferEnv::wait_log(std::size_t mark, const std::string& needle) const {
  std::string log = log_since(mark);
  for (int i = 0; i < 100 && log.find(needle) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = log_since(mark);
  }
  return log;
}

namespace {

Json find_item(std::string_view iid) {
  for (const Json& it : store::list_items()) {
    if (pages::text_field(it, "id") == iid) return it;
  }
  return nullptr;
}

// Takes the text between the route prefix and the next slash: "/f/0123/setup.APK" with prefix 3
// gives "0123". Without a further slash the whole rest is the id, and "/f/" gives an empty one.
std::string segment_after(const std::string& path, std::size_t prefix) {
  const std::string rest = path.substr(prefix);
  return rest.substr(0, rest.find('/'));
}

void test_get(http::Exchange& a) {
  const std::string& p = a.path();
  if (p.rfind("/f/", 0) == 0) return transfer::_serve_file(a, segment_after(p, 3), true);
  if (p.rfind("/d/", 0) == 0) return transfer::_serve_file(a, segment_after(p, 3), false);
  if (p.rfind("/packed/", 0) == 0 || p.rfind("/help/", 0) == 0) {
    // The second character tells the two routes apart, and 8 and 6 are the lengths of "/packed/"
    // and "/help/".
    Json it = find_item(segment_after(p, p[1] == 'p' ? 8 : 6));
    if (it.is_null()) return a._err(404, "no item");
    if (p[1] == 'h') {
      return a._send(200, transfer::_dl_help_html(a, it, a.q1("wx") == "1"), "text/html; charset=utf-8");
    }
    const fs::path file = store::path_of(it);
    // Changes only this local copy, so the stored item keeps its name while the answer offers one
    // ending in .zip. The bytes sent are the stored file as it is; nothing is packed here.
    it["name"] = pages::text_field(it, "name") + ".zip";
    return transfer::_stream(a, base::open_read_no_follow(file), it, true, true, "application/zip");
  }
  a._err(404, "not found");
}

void test_post(http::Exchange& a) {
  const std::string& p = a.path();
  if (p == "/api/bluetooth/import") return transfer::_bluetooth_import(a);
  if (p == "/api/bluetooth/send") return transfer::_bluetooth(a, "send");
  if (p == "/api/bluetooth/receive") return transfer::_bluetooth(a, "receive");
  a._err(404, "not found");
}

// The table is static because the handler of every server and connection shares it by reference.
// Only GET and POST have functions; the other two slots stay null.
const http::Methods& test_methods() {
  static const http::Methods m{test_get, test_post, nullptr, nullptr};
  return m;
}

SSL_CTX* tls_context(bool kernel_tls) {
  // The flag is set from the actual state of the certificate support before the certificates are
  // requested.
  testing::change_run([&](runtime::Runtime& r) { r.HAS_CRYPTO = app::pki_ready(); });
  if (!app::_pki_ensure()) throw std::runtime_error("no certificates");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const std::string crt = (store::PKI() / "server.crt").string();
  const std::string key = (store::PKI() / "server.key").string();
  // The null check comes first, so the certificate calls never receive a missing context. Either
  // file failing to load ends in the same exception.
  if (!ctx || SSL_CTX_use_certificate_file(ctx, crt.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("TLS context");
  }
  if (kernel_tls) http::enable_kernel_tls(ctx);
  return ctx;
}

}  // namespace

FileServer::FileServer(bool tls, bool kernel_tls) {
  (void)TransferEnv::get();
  http::ConnHandler handler = [](http::Conn& c, const std::string& ip, int port) {
    http::serve_connection(c, ip, port, test_methods());
  };
  // Another process can take the port between the search and the bind, so creation may fail. Each
  // of the 20 attempts picks a new port and, with TLS, builds a new context.
  for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
    port_ = free_port_range(1);
    server_ = http::VernoServer::create("127.0.0.1", port_, handler, tls ? http::SslCtxPtr(tls_context(kernel_tls)) : http::SslCtxPtr());
  }
  if (!server_) throw std::runtime_error("no free port for the file server");
  // The thread borrows a plain pointer while server_ keeps ownership. That holds because the
  // destructor joins the thread before the server is released.
  http::VernoServer* raw = server_.get();
  thread_ = std::thread([raw] {
    try {
      raw->serve_forever();
    } catch (...) {
      // The test's own server: a failure shows in the test that asked it.
    }
  });
}

FileServer::~FileServer() {
  // Shutdown makes the serving loop return, so the join can finish. The listener is closed only
  // after that, when the loop no longer uses it.
  server_->shutdown();
  if (thread_.joinable()) thread_.join();
  server_->server_close();
  // A connection thread writes its download-log line after the answer: let it finish before
  // the test's data folder goes away.
  http::wait_connections_done(10);
}

namespace {
// Both kinds write the file before adding the item, so the store never lists an item whose file is
// not there yet. A PC item points to its file through src, while a phone item names a copy in the
// receive folder through stored and carries the phone's id.
Json add_file_item(const std::string& name, const std::string& content, bool pc) {
  Json it = Json::object();
  it["id"] = base::new_id();
  it["kind"] = "file";
  it["name"] = name;
  it["size"] = content.size();
  if (pc) {
    // The file is named after the id, not the display name, so equal names cannot collide and a
    // name with a slash in it needs no subfolder.
    const fs::path p = TransferEnv::get().files() / it["id"].get<std::string>();
    write_file(p, content);
    it["sender"] = "电脑";
    it["src"] = p.string();
    it["got"] = false;
  } else {
    const std::string stored = it["id"].get<std::string>() + ".bin";
    write_file(store::folders().RECV / stored, content);
    it["sender"] = "手机";
    it["devid"] = TEST_PHONE_ID;
    it["stored"] = stored;
  }
  it["ts"] = base::now();
  store::add_item(it);
  return it;
}
}  // namespace

Json add_pc_file(const std::string& name, const std::string& content) { return add_file_item(name, content, true); }
Json add_phone_file(const std::string& name, const std::string& content) { return add_file_item(name, content, false); }

// Binds one session to the test phone's id on first use and returns the same cookie afterwards. A
// delivery can be credited to the phone only if its session belongs to that id.
const std::string& test_phone_cookie() {
  static const std::string cookie = [] {
    const std::string token = phones::new_session();
    phones::BindProof proof;
    proof.may_issue = true;  // the phone's first bind, as its page makes it
    bool live = false;
    phones::use_session(token, TEST_PHONE_ID, "127.0.0.2", live, &proof);
    return "qw_sid=" + token;
  }();
  return cookie;
}

}  // namespace meridoka::testing
