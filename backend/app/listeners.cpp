// The phone interface's listeners.
#include "backend/app/listeners.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <exception>
#include <mutex>
#include <string>

#include "backend/api/routes.h"
#include "backend/runtime/runtime.h"
#include "backend/app/instance_lock.h"
#include "backend/app/pki.h"
#include "base/app_log.h"
#include "base/console.h"

namespace meridoka::app {

// Puts the HTTP and HTTPS listeners on the network and takes them down again. start_background
// goes from the instance lock to the HTTP bind to start_https, and this order matters because
// HTTPS counts its ports from the PORT that bind_server stored. Both listeners answer through
// api::phone_handler, and their raw pointers, kept under https_mutex, are what shutdown_servers
// later stops.
std::unique_ptr<http::VernoServer> bind_server() {
  const int first = runtime::run().PORT;
  for (int off = 0; off < 10; ++off) {
    auto s = http::VernoServer::create("0.0.0.0", first + off, api::phone_handler());
    if (s) {
      runtime::set_port(first + off);
      return s;
    }
    base::console_line("  端口 " + std::to_string(first + off) + " 被占用，试下一个…");
  }
  return nullptr;
}

namespace {
std::mutex https_mutex;
// The listeners live until the process ends; they are never destroyed, so that no exit-time
// destructor runs under a thread that still serves.
http::VernoServer* https_server = nullptr;
http::VernoServer* http_server = nullptr;
}  // namespace

void start_https() {
  try {
    std::lock_guard<std::mutex> g(https_mutex);
    // A nonzero port means HTTPS already runs. The mutex is held to the end, so two callers cannot
    // both pass this test.
    if (runtime::run().HTTPS_PORT != 0) return;
    if (!_pki_ensure()) return;
    http::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) return;
    http::enable_kernel_tls(ctx.get());
    std::string crt = (PKI() / "server.crt").string();
    std::string key = (PKI() / "server.key").string();
    if (SSL_CTX_use_certificate_file(ctx.get(), crt.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
      // Entries left in this thread's OpenSSL error queue could make a later SSL_get_error
      // misreport an unrelated call.
      ERR_clear_error();
      return;
    }
    const int first = runtime::run().PORT;
    // If HTTP moved from 8765 to 8767, this tries 8768 to 8777.
    for (int off = 1; off <= 10; ++off) {
      // The listener gets its own reference to the context, since ctx drops its one on return.
      auto s = http::VernoServer::create("0.0.0.0", first + off, api::phone_handler(), http::share_ctx(ctx.get()));
      if (!s) continue;
      runtime::set_https_port(first + off);
      https_server = s.release();
      http::serve_in_background(https_server);
      return;
    }
  } catch (const std::exception& e) {
    // HTTPS is an extra: the program serves on plain HTTP without it.
    base::log_line(std::string("HTTPS listener not started: ") + e.what());
  } catch (...) {
    base::log_line("HTTPS listener not started: an unknown exception");
  }
}

http::VernoServer* start_background() {
  if (!acquire_instance_lock()) throw AlreadyRunning("已有 MERIDOKA 在运行");
  auto s = bind_server();
  if (!s) throw StartupError("8765–8774 端口都被占用了，请先关闭占用端口的程序");
  http::VernoServer* raw = s.release();
  {
    // Released before start_https, which locks the same non-recursive mutex and would otherwise
    // deadlock.
    std::lock_guard<std::mutex> g(https_mutex);
    http_server = raw;
  }
  http::serve_in_background(raw);
  start_https();
  return raw;
}

void shutdown_servers() noexcept {
  try {
    http::VernoServer* servers[2];
    {
      // Only the pointers are copied under the lock, so stopping the listeners does not hold it.
      std::lock_guard<std::mutex> g(https_mutex);
      servers[0] = http_server;
      servers[1] = https_server;
    }
    for (http::VernoServer* s : servers) {
      // Null when that listener never started, as when HTTPS had no certificates.
      if (!s) continue;
      s->shutdown();
      s->server_close();
    }
  } catch (const std::exception& e) {
    base::log_line(std::string("stopping the listeners failed: ") + e.what());
  }
}

bool wait_connections(double secs) noexcept {
  try {
    return http::wait_connections_done(secs);
  } catch (...) {
    base::log_swallowed("waiting for the connections to end");
    // A failed wait reads the same as connections still open.
    return false;
  }
}

}  // namespace meridoka::app
