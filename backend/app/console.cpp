// The console entry: serves phones on the HTTP and HTTPS listeners until Ctrl+C (or SIGTERM),
// then makes the item list durable and stops.
#include "backend/app/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <thread>

#include "backend/app/instance_lock.h"
#include "backend/app/listeners.h"
#include "backend/app/load.h"
#include "backend/http/listener.h"
#include "backend/phones/devices.h"
#include "backend/phones/pairing.h"
#include "backend/store/folders.h"
#include "backend/store/state_flush.h"
#include "base/app_log.h"
#include "base/console.h"

namespace meridoka::app {

namespace {

int interrupt_pipe[2] = {-1, -1};
std::atomic<bool> interrupted{false};

void on_sigint(int) {
  interrupted = true;
  char c = 1;
  (void)!::write(interrupt_pipe[1], &c, 1);
}

void line(const std::string& s) { base::console_line(s); }

// Too many wrong codes from all addresses: the code was renewed, and the console shows the new
// one the way the banner shows the first.
void code_renewed(const std::string& code) {
  line("");
  line("  [!] 输错配对码的次数过多，配对码已更换。");
  line("   配对码     : " + code);
  line("");
}

}  // namespace

void banner() {
  line("");
  line("  ╔══════════════════════════════════════════════════╗");
  line("  ║            MERIDOKA  ·  已启动             ║");
  line("  ╚══════════════════════════════════════════════════╝");
  line("   配对码     : " + phones::current_code());
  line("   接收目录   : " + store::folders().RECV.string());
  line("   ------------------------------------------------");
  line("   · 手机连同一个 Wi-Fi，扫窗口上的二维码即可");
  line("   · 按 Ctrl+C 停止服务");
  line("");
}

int run_console() {
  try {
    load_backend();
  } catch (const std::exception& e) {
    base::console_err(std::string("MERIDOKA: the backend did not load: ") + e.what() + "\n");
    return 1;
  }
  try {
    phones::_dev_load();
  } catch (...) {
    // A damaged state file leaves the names unrestored; serving goes on.
  }
  if (!acquire_instance_lock()) {
    (void)bring_running_instance_front();
    line("  这台电脑上已经有一份 MERIDOKA 在运行了，不必重复启动。");
    return 0;
  }
  auto srv = bind_server();
  if (!srv) {
    line("  [X] 8765–8774 端口都被占用了，请先关闭占用程序。");
    return 1;
  }
  start_https();
  phones::set_code_renewed_listener(code_renewed);
  banner();
  line("   本机地址   : " + phones::grab_url());
  line("");

  std::thread waiter;
  if (::pipe2(interrupt_pipe, O_CLOEXEC) == 0) {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    http::VernoServer* raw = srv.get();
    // The waiter stops the listener when a signal's byte arrives. It is joined before the server
    // goes: `shutdown()` still holds the server's mutex and wake pipe as it returns.
    waiter = std::thread([raw] {
      char c;
      while (::read(interrupt_pipe[0], &c, 1) < 0 && errno == EINTR) {
      }
      raw->shutdown();
    });
  }
  srv->serve_forever();
  if (waiter.joinable()) {
    // Serving can also end without a signal: a byte of our own lets the waiter go, and its
    // shutdown of a listener already stopped returns at once.
    char c = 0;
    (void)!::write(interrupt_pipe[1], &c, 1);
    waiter.join();
  }
  srv->server_close();
  store::flush_state();
  if (interrupted) {
    line("");
    line("  已停止。");
  }
  return 0;
}

}  // namespace meridoka::app
