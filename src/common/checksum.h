#pragma once
// Checksums of the program's own files: they tell a record written whole
// from a torn or damaged one, and one content from another. Neither is a
// defence against a deliberate forgery.
#include <cstdint>
#include <string_view>

namespace vostrel {

// CRC-32C (Castagnoli) of `bytes`, continuing from `crc` (0 to start).
std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);

// A 64-bit hash of `bytes`, a few GB/s: what identifies a large text cheaply.
std::uint64_t content_hash64(std::string_view bytes);

}  // namespace vostrel
