// SipHash with selectable round counts (SipHash-1-3 for the retry jitter, SipHash-2-4 for its
// reference vectors).
#pragma once

#include <cstdint>
#include <span>

namespace lumivane_lib::download::siphash {

// SipHash-c-d of `bytes` under the two 64-bit key halves.
uint64_t hash(int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1,
              std::span<const uint8_t> bytes);

inline uint64_t hash13(std::span<const uint8_t> bytes) { return hash(1, 3, 0, 0, bytes); }

}  // namespace lumivane_lib::download::siphash
