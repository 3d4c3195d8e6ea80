/*
 * Computes SipHash over a byte span with caller-chosen compression and finalization round counts,
 * keyed by two 64-bit words mixed into four state words.
 */
#include "download/worker/siphash.h"

namespace lumivane_lib::download::siphash {

namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void compress(uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

uint64_t hash(int compression_rounds, int finalization_rounds, uint64_t k0, uint64_t k1,
              std::span<const uint8_t> bytes) {
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  // Input is absorbed as whole 8-byte little-endian words; the 0 to 7 remaining bytes go into one
  // last word whose top byte holds the length mod 256, so even an empty input compresses one word.
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    s.compress(load_le(bytes.data() + i, 8), compression_rounds);
  }
  const uint64_t last = load_le(bytes.data() + whole, bytes.size() - whole) |
                        (static_cast<uint64_t>(bytes.size() & 0xff) << 56);
  s.compress(last, compression_rounds);
  // The 0xff XOR into v2 separates absorption from the finalization rounds, and the result folds
  // all four state words together.
  s.v2 ^= 0xff;
  for (int i = 0; i < finalization_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace lumivane_lib::download::siphash
