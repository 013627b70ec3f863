/*
 * Validates and repairs UTF-8, finds cut points that keep characters whole, and carries file-name
 * bytes through text. Each scan alternates skip_ascii, which passes plain bytes eight at a time,
 * with valid_sequence_length, which judges one multi-byte sequence. Validation stops at the first
 * bad sequence, while repair and path escaping handle one bad byte and resume at the next.
 */
#include "common/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vostrel {
namespace {

// Length of the valid sequence at i, or 0 when the bytes there are invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 fall outside every branch, since they could only start overlong two-byte
  // forms; so do 80 to BF and F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Where the run of plain ASCII bytes starting at i ends; documents are mostly
// ASCII, and eight bytes are checked at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // Any byte with its top bit set ends the stride; the byte loop below then finds exactly where.
    if (word & kHighBits) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i = skip_ascii(bytes, i);
    if (i == bytes.size()) break;
    auto n = valid_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t ascii_end = skip_ascii(bytes, i);
    out.append(bytes.substr(i, ascii_end - i));
    i = ascii_end;
    if (i == bytes.size()) break;
    auto n = valid_sequence_length(bytes, i);
    if (n == 0) {
      // One replacement per bad byte, resuming at the next byte, so a bad lead followed by ASCII
      // keeps that ASCII.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::size_t> utf8_cuts(std::string_view text, std::size_t most) {
  std::vector<std::size_t> cuts;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t to = std::min(text.size(), from + most);
    // Back off continuation bytes: the cut falls before the character they belong to.
    while (to < text.size() && to > from + 1 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
    cuts.push_back(to);
    from = to;
  }
  return cuts;
}

std::string path_to_page_text(std::string_view bytes) {
  // A NUL is escaped too, so no text this gives decodes to other bytes.
  if (is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    // A NUL is valid UTF-8 but is escaped anyway, so every NUL in the output starts an escape.
    auto n = bytes[i] == '\0' ? 0 : valid_sequence_length(bytes, i);
    if (n == 0) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      out += '\0';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_from_page_text(std::string_view text) {
  // Text without a NUL holds no escapes and is returned as it is.
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two upper-case hex digits after the NUL; otherwise the NUL is copied and
    // decoding continues at the next byte.
    if (text[i] == '\0' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vostrel
