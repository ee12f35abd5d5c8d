/*
 * Walks the fixed offsets of an executable image from the DOS header to the security directory
 * entry, testing each against the length of the given bytes before reading it. A wrong DOS start
 * gives nothing, a bad PE header gives the default PeInfo, and a cut-off optional header keeps
 * valid and arch but leaves signed_ undetermined.
 */
#include "backend/risk/pe_reader.h"

#include <cstdint>

#include "backend/risk/tables.h"

namespace meridoka::risk {

namespace {

// Little-endian reads; the caller has checked that [at, at + width) lies inside head.
std::uint32_t u16(std::string_view head, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(head.data()) + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t u32(std::string_view head, std::uint64_t at) {
  return u16(head, at) | u16(head, at + 2) << 16;
}

PeInfo broken() { return PeInfo{}; }

}  // namespace

std::optional<PeInfo> pe_info(std::string_view head) {
  // 64-bit offsets: lfanew may be 0xFFFFFFFF and at most 176 is added to it.
  const std::uint64_t len = head.size();
  if (len < 64) return std::nullopt;
  if (head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const std::uint64_t lfanew = u32(head, 60);
  // The 24 bytes are the 4-byte signature and the 20-byte COFF header, so the machine number at
  // lfanew + 4 is in range afterwards.
  if (lfanew < 64 || lfanew + 24 > len) return broken();
  if (head.substr(lfanew, 4) != std::string_view("PE\0\0", 4)) return broken();
  PeInfo info;
  info.valid = true;
  info.arch = std::string(machine_name(u16(head, lfanew + 4)));
  const std::uint64_t opt = lfanew + 24;
  const std::uint32_t magic = opt + 2 <= len ? u16(head, opt) : 0;
  std::uint64_t dd = 0;
  std::uint64_t nrva = 0;
  if (magic == 0x10B) {
    dd = opt + 96;
    nrva = opt + 92;
  } else if (magic == 0x20B) {
    dd = opt + 112;
    nrva = opt + 108;
  } else {
    return info;
  }
  if (nrva + 4 > len) return info;
  const std::uint32_t n_dir = u32(head, nrva);
  // Directory entries take 8 bytes each, so entry 4 starts at dd + 32, its size field at dd + 36,
  // and it ends at dd + 40.
  if (dd + 40 <= len && n_dir > 4) {
    info.signed_ = u32(head, dd + 36) > 0;
  } else if (n_dir <= 4) {
    info.signed_ = false;
  }
  return info;
}

}  // namespace meridoka::risk
