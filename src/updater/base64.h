#pragma once
// Standard Base64 (RFC 4648 alphabet with padding), as minisign keys and
// signatures use it.
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::updater {

std::string base64_encode(std::string_view bytes);
// Strict: padded to a multiple of 4, no whitespace, no stray characters.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vostrel::updater
