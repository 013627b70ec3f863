#pragma once
// Perfect hash shared by the build-time generator and the run-time lookup:
// one 64-bit seed, displacement pairs fixed at build time, no work at start.
#include <cstdint>
#include <string_view>

namespace vostrel::assets::phf {

struct Hashes {
  std::uint32_t g, f1, f2;
};

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline Hashes hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t a = 0xcbf29ce484222325ULL ^ seed;
  std::uint64_t b = 0x84222325cbf29ce4ULL ^ mix(seed);
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL;
  }
  a = mix(a);
  b = mix(b);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

inline std::uint32_t slot(const Hashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  // Wrapping 32-bit arithmetic on purpose.
  return (h.f1 * d1 + d2 + h.f2) % n;
}

}  // namespace vostrel::assets::phf
