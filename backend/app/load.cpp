// Loading the backend: settings, folders, run values, tables.
#include "backend/app/load.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

#include "backend/phones/devices.h"
#include "backend/phones/status.h"
#include "backend/store/folders.h"
#include "backend/runtime/lan.h"
#include "backend/app/pki.h"
#include "backend/runtime/runtime.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/app_log.h"

namespace meridoka::app {

namespace {

// A whole-number setting: the variable, or its default when unset; anything else stops the load.
std::int64_t int_setting(const char* name, const char* fallback) {
  std::string text = base::env_or(name, fallback);
  auto v = base::parse_int(text);
  if (!v) throw std::runtime_error(std::string(name) + " is not a whole number: '" + text + "'");
  return *v;
}

// The hex form of a random version-4 UUID.
std::string uuid4_hex() {
  std::string h = base::random_hex(16);
  h[12] = '4';
  static const char var[] = "89ab";
  h[16] = var[base::random_below(4)];
  return h;
}


}  // namespace

void prepare_process() {
  // A peer that goes away while we write must end only its own connection.
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit must fail with an error, not end the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // Every connection holds a descriptor: take all the system allows us, not the shell's 1024,
  // so that idle phones cannot use them up before the others are answered.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
}

void load_backend() {
  prepare_process();
  phones::attach_store();
  // The port is read before the folders are made: a bad value leaves nothing behind.
  std::int64_t port = int_setting("TALVERNIX_PORT", "8765");
  store::init_folders();  // ROOT, HOMEDIR, WEB, RECV, DATA, STATE_FILE, RECALL_SECS; makes RECV and DATA

  // CODE and PAIR of this run were made by the phone registry when the program loaded; the
  // phones' sessions are made as they pair, in memory only.
  phones::status().reset();
  std::string upd = base::env_or("QW_UPDATE_URL", "");
  runtime::Runtime run;
  run.PORT = int(port);
  run.UPDATE_SRC = upd.empty() ? runtime::DEFAULT_UPDATE_SRC : upd;
  run.LAN_IP = runtime::lan_ip();
  run.HAS_CRYPTO = pki_ready();
  run.HTTPS_PORT = 0;
  run.INSTANCE = uuid4_hex().substr(0, 10);
  run.PC_NAME = runtime::host_name();
  run.LOCK_PORT = int(int_setting("TALVERNIX_LOCK_PORT", "8799"));
  runtime::set_run(run);

  try {
    phones::_dev_load();
  } catch (...) {
    base::log_swallowed("restoring the phone names of the last run");
  }
}

}  // namespace meridoka::app
