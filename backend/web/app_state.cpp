// Loading the backend: settings, folders, run values, tables.
#include "backend/web/app_state.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/phones/devices.h"
#include "backend/store/folders.h"
#include "backend/web/lan.h"
#include "backend/web/pki.h"
#include "backend/web/settings.h"
#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"

namespace meridoka::web {

const std::set<std::string> WX_BLOCK = {"7z",  "apk", "bat", "bin", "bz2", "cmd", "dll", "dmg", "exe", "gz",
                                        "iso", "jar", "msi", "part", "ps1", "rar", "sh",  "tar", "xz",  "zip"};
const std::set<std::string> DL_RISKY(WX_BLOCK.begin(), WX_BLOCK.end());
const std::set<std::string> IMG_EXT = {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "webp"};
const std::set<std::string> WX_INLINE_EXT = {"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "webp",
                                             "csv", "doc", "docx", "m4a", "m4v", "md",  "mov", "mp3",
                                             "mp4", "pdf", "ppt", "pptx", "txt", "wav", "xls", "xlsx"};
const char* const DIRECT_UA[5] = {"talvernixapp", "androiddownloadmanager", "downloadmanager", "okhttp", "dalvik"};

std::string bt_major_kind(int major) {
  static const char* kinds[] = {"其它", "电脑", "手机", "网络", "耳机/音箱", "外设", "打印/相机", "穿戴", "玩具", "医疗"};
  if (major < 0 || major > 9) return kinds[0];
  return kinds[major];
}

void ConnStatus::admitted(const std::string& ip, double ts) {
  std::lock_guard<std::mutex> g(m_);
  s_.last_ip = ip;
  s_.last_ts = ts;
  ++s_.hits;
}

void ConnStatus::scanned(double ts) {
  std::lock_guard<std::mutex> g(m_);
  s_.scan_ts = ts;
}

StatusSnapshot ConnStatus::get() const {
  std::lock_guard<std::mutex> g(m_);
  return s_;
}

void ConnStatus::reset() {
  std::lock_guard<std::mutex> g(m_);
  s_ = StatusSnapshot{};
}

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

std::string host_name() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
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

std::string machine_id() {
  static const char KEY[] = "MERIDOKA machine identity v1";
  std::string raw;
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(p);
    if (!in) continue;
    std::getline(in, raw);
    raw = base::strip(raw);
    if (!raw.empty()) break;
  }
  if (raw.empty()) raw = host_name();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), KEY, int(sizeof KEY - 1), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
            md, &len))
    return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

void load_backend() {
  prepare_process();
  // The port is read before the folders are made: a bad value leaves nothing behind.
  std::int64_t port = int_setting("TALVERNIX_PORT", "8765");
  PORT = int(port);
  store::init_folders();  // ROOT, HOMEDIR, WEB, RECV, DATA, STATE_FILE, RECALL_SECS; makes RECV and DATA

  // CODE, PAIR and TOKEN of this run were made by the phone registry when the program loaded.
  STATUS.reset();
  std::string upd = base::env_or("QW_UPDATE_URL", "");
  UPDATE_SRC = upd.empty() ? DEFAULT_UPDATE_SRC : upd;

  LAN_IP = lan_ip();
  _HAS_CRYPTO = pki_ready();
  HTTPS_PORT = 0;
  INSTANCE = uuid4_hex().substr(0, 10);
  PC_NAME = host_name();

  LOCK_PORT = int(int_setting("TALVERNIX_LOCK_PORT", "8799"));

  try {
    phones::_dev_load();
  } catch (...) {
  }
}

}  // namespace meridoka::web
