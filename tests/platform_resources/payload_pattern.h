// The deterministic bytes of the large test payload, shared by the program that writes it at build
// time and the test that reads it back from the resource table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace knt::test {

// An odd size, larger than any array a compiler would be asked to hold.
inline constexpr std::size_t kPayloadSize = 24 * 1024 * 1024 + 3;

inline uint8_t payload_byte(std::size_t index) {
  uint64_t x = index * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<uint8_t>(x >> 17);
}

}  // namespace knt::test
