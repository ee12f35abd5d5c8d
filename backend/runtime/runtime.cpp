// The run values' storage.
#include "backend/runtime/runtime.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <fstream>

#include "base/escape.h"
#include "base/unicode.h"

namespace meridoka::runtime {

std::atomic<int> PORT{8765};
std::atomic<int> HTTPS_PORT{0};
std::string LAN_IP = "127.0.0.1";
std::string INSTANCE;
std::string PC_NAME;
std::string UPDATE_SRC;
int LOCK_PORT = 8799;
bool HAS_CRYPTO = false;

std::string host_name() {
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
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
  return base::hex_lower(md, len);
}


}  // namespace meridoka::runtime
