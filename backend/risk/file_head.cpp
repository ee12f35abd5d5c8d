/*
 * Reads a file's beginning or digests its whole content, both by the same path: open_regular
 * yields a descriptor, and read_some is called on it until enough bytes or the end is reached.
 * Every failure comes back as an empty string, so an empty file's head looks like a failed read,
 * while its digest is still 64 digits.
 */
#include "backend/risk/file_head.h"
#include "base/escape.h"
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

namespace meridoka::risk {

namespace {

// Opens a regular file for reading without blocking on a pipe or device; -1 otherwise.
int open_regular(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here, before the type check
  // below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // Tests the open descriptor rather than the path, so the file checked is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// read(2) that retries interruptions; -1 on error.
ssize_t read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::string _read_head(const std::filesystem::path& path, std::size_t n) {
  base::UniqueFd f(open_regular(path));
  if (f.get() < 0) return {};
  std::string out(n, '\0');
  std::size_t have = 0;
  // One read may return less than asked: after 1000 of 4096 bytes, the next asks for 3096 at
  // offset 1000.
  while (have < n) {
    const ssize_t got = read_some(f.get(), out.data() + have, n - have);
    if (got < 0) return {};
    if (got == 0) break;
    have += std::size_t(got);
  }
  out.resize(have);
  return out;
}

std::string _sha256(const std::filesystem::path& path) {
  base::UniqueFd f(open_regular(path));
  if (f.get() < 0) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return {};
  // Frees the context on every return below.
  struct CtxFree {
    EVP_MD_CTX* c;
    ~CtxFree() { EVP_MD_CTX_free(c); }
  } guard{ctx};
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> buf(524288);
  for (;;) {
    const ssize_t got = read_some(f.get(), buf.data(), buf.size());
    if (got < 0) return {};
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx, buf.data(), std::size_t(got)) != 1) return {};
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(ctx, md, &md_len) != 1) return {};
  return base::hex_lower(md, md_len);
}

}  // namespace meridoka::risk
