// The run values' storage: one copy for the run, settled by the backend load.
#include "backend/runtime/runtime.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <fstream>

#include "base/escape.h"
#include "base/unicode.h"

namespace meridoka::runtime {

namespace {
Runtime& values() {
  static Runtime r;
  return r;
}
}  // namespace

// Written out because std::atomic cannot be copied. A new member has to be added here and in
// operator=, or copies silently lose it.
Runtime::Runtime(const Runtime& other)
    : PORT(other.PORT.load()),
      HTTPS_PORT(other.HTTPS_PORT.load()),
      LAN_IP(other.LAN_IP),
      INSTANCE(other.INSTANCE),
      PC_NAME(other.PC_NAME),
      UPDATE_SRC(other.UPDATE_SRC),
      LOCK_PORT(other.LOCK_PORT),
      HAS_CRYPTO(other.HAS_CRYPTO) {}

Runtime& Runtime::operator=(const Runtime& other) {
  if (this == &other) return *this;
  PORT = other.PORT.load();
  HTTPS_PORT = other.HTTPS_PORT.load();
  LAN_IP = other.LAN_IP;
  INSTANCE = other.INSTANCE;
  PC_NAME = other.PC_NAME;
  UPDATE_SRC = other.UPDATE_SRC;
  LOCK_PORT = other.LOCK_PORT;
  HAS_CRYPTO = other.HAS_CRYPTO;
  return *this;
}

const Runtime& run() { return values(); }
// The strings are assigned without a lock, so no other thread may be reading run() meanwhile. The
// port setters below write atomics and have no such limit.
void set_run(const Runtime& v) { values() = v; }
void set_port(int port) { values().PORT = port; }
void set_https_port(int port) { values().HTTPS_PORT = port; }

std::string host_name() {
  char buf[256] = {0};
  // One byte is held back so that the zeroed buffer stays terminated even if the name fills it.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// The first file with a non-blank first line wins, and the host name stands in when neither has
// one; the identifier then changes with the host name.
std::string machine_id() {
  // Changing this text changes the identifier of every PC.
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
  return base::hex_lower(md, len);
}


}  // namespace meridoka::runtime
