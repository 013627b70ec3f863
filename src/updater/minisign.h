#pragma once
// Verification of minisign signatures (Ed25519; legacy "Ed" signs the file
// itself, prehashed "ED" signs its BLAKE2b-512 digest).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vostrel::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(file)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// Accepts the form the build settings carry (Base64 of the whole public-key
// file: an "untrusted comment:" line and the key line), the key file text
// itself, or the bare key line.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// Accepts the Base64 of a signature file (as release manifests carry it) or
// the signature file text itself.
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks `data` against `signature_text` (see parse_signature): key ids must
// match, the signature must cover the data and the global signature must
// cover the signature and the trusted comment. Nothing passes unless all do.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view data, std::string_view signature_text);

// Key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_hex(const std::array<std::uint8_t, 8>& id);

}  // namespace vostrel::updater
