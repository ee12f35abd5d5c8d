// Builds the first bytes of small Windows executable images for the risk tests.
#pragma once

#include <cstdint>
#include <string>

namespace meridoka::risk::fixture {

struct Pe {
  std::uint16_t machine = 0x8664;
  bool pe32_plus = true;
  std::uint32_t lfanew = 128;
  std::uint32_t n_dir = 16;
  std::uint32_t cert_size = 0;  // size of the security directory entry
  std::uint16_t magic = 0;      // 0: the one that fits pe32_plus
  std::size_t total = 1024;     // bytes of the image
};

inline void put16(std::string& s, std::size_t at, std::uint32_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}

inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  put16(s, at, v & 0xFFFF);
  put16(s, at + 2, v >> 16);
}

// A minimal image: MS-DOS header, PE signature, COFF header, optional header with its data
// directories; the rest zero.
inline std::string pe_image(const Pe& p) {
  std::string s(p.total, '\0');
  s[0] = 'M';
  s[1] = 'Z';
  put32(s, 60, p.lfanew);
  const std::size_t at = p.lfanew;
  s.replace(at, 4, std::string("PE\0\0", 4));
  put16(s, at + 4, p.machine);
  put16(s, at + 6, 1);                          // sections
  put16(s, at + 20, p.pe32_plus ? 240 : 224);   // size of the optional header
  const std::size_t opt = at + 24;
  put16(s, opt, p.magic ? p.magic : (p.pe32_plus ? 0x20B : 0x10B));
  const std::size_t nrva = opt + (p.pe32_plus ? 108 : 92);
  const std::size_t dd = opt + (p.pe32_plus ? 112 : 96);
  put32(s, nrva, p.n_dir);
  if (p.cert_size) {
    put32(s, dd + 32, 0x400);  // file offset of the certificate data
    put32(s, dd + 36, p.cert_size);
  }
  s.resize(p.total, '\0');
  return s;
}

}  // namespace meridoka::risk::fixture
