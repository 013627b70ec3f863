/*
 * Parses minisign public keys and signature files and checks bytes against them with OpenSSL's
 * Ed25519. Text forms are trimmed, split into lines and Base64-decoded, and then fixed-size fields
 * are copied out of the decoded bytes. verify_minisign joins the steps: it parses the signature
 * and matches key ids. It then verifies the data, or its BLAKE2b-512 digest for prehashed
 * signatures, and last the global signature over the signature bytes and trusted comment.
 */
#include "updater/minisign.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "updater/base64.h"

namespace vostrel::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Splits on LF and drops one trailing CR per line, so CRLF files parse the same. A trailing
// newline yields a final empty line, and empty text yields one empty line; e.g. "a\r\nb\n" gives
// "a", "b", "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Text that is not a minisign file yet is taken as its Base64 form.
std::optional<std::string> unwrap(std::string_view text) {
  // Trimming first lets a file with blank lines before its comment still be recognised; nullopt
  // comes back only when the Base64 decode fails.
  text = trim(text);
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  return std::string(trim(*decoded));
}

// pub must point at 32 bytes and sig at 64. Any OpenSSL failure, including a rejected key, counts
// as a failed verification. Ed25519 takes no separate digest, hence the null digest at init and
// the one-shot DigestVerify over the whole message.
bool ed25519_verify(const std::uint8_t* pub, const std::uint8_t* sig, const void* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(msg), len) == 1;
}

}  // namespace

// Walks the bytes from index 7 down to 0, high nibble first; id bytes 01 00 00 00 00 00 00 00 give
// "0000000000000001".
std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int i = 7; i >= 0; --i) {
    s += digits[id[i] >> 4];
    s += digits[id[i] & 15];
  }
  return s;
}

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  std::string_view t = trim(text);
  std::optional<std::string> raw;
  if (t.substr(0, kUntrusted.size()) == kUntrusted) {
    auto lines = lines_of(t);
    if (lines.size() < 2) return fail("invalid public key: missing key line");
    raw = base64_decode(trim(lines[1]));
  } else {
    auto decoded = base64_decode(t);
    if (!decoded) return fail("invalid public key: not Base64");
    // Base64 that decodes to a whole key file is unwrapped once more, because its key line is
    // itself Base64.
    if (decoded->substr(0, kUntrusted.size()) == kUntrusted) {
      auto lines = lines_of(trim(*decoded));
      if (lines.size() < 2) return fail("invalid public key: missing key line");
      raw = base64_decode(trim(lines[1]));
    } else {
      raw = std::move(decoded);  // the bare key line
    }
  }
  // A decoded key line is 42 bytes: two algorithm bytes, the 8-byte key id at offset 2 and the
  // 32-byte Ed25519 key at offset 10; only "Ed" is accepted.
  if (!raw || raw->size() != 42) return fail("invalid public key: wrong key length");
  if (raw->compare(0, 2, "Ed") != 0) return fail("invalid public key: unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  auto file = unwrap(text);
  if (!file) return fail("invalid signature: not Base64");
  auto lines = lines_of(*file);
  // The four lines are untrusted comment, signature line, trusted comment and global signature;
  // any lines after them are ignored.
  if (lines.size() < 4) return fail("invalid signature: incomplete signature file");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) return fail("invalid signature: missing untrusted comment");
  auto sig = base64_decode(trim(lines[1]));
  if (!sig || sig->size() != 74) return fail("invalid signature: wrong signature length");
  MinisignSignature out;
  // The signature line decodes to 74 bytes: algorithm at 0, key id at 2, 64-byte signature at 10.
  // "ED" marks a signature over the BLAKE2b-512 digest, and "Ed" one over the file itself.
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") != 0) {
    return fail("invalid signature: unsupported algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return fail("invalid signature: missing trusted comment");
  // The comment is kept byte for byte after the prefix, because the global signature covers
  // exactly these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return fail("invalid signature: wrong global signature length");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view data, std::string_view signature_text) {
  auto sig = parse_signature(signature_text);
  if (!sig) return fail(sig.error());
  // Key ids are compared before any cryptography, so a signature from another key reports both ids
  // instead of a bare verification failure.
  if (sig->key_id != key.key_id)
    return fail("the signature was made with key " + key_id_hex(sig->key_id) + ", not with the configured key " +
                key_id_hex(key.key_id));
  bool ok;
  if (sig->prehashed) {
    unsigned char digest[64];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
      return fail("BLAKE2b-512 is not available");
    ok = ed25519_verify(key.key.data(), sig->signature.data(), digest, len);
  } else {
    ok = ed25519_verify(key.key.data(), sig->signature.data(), data.data(), data.size());
  }
  if (!ok) return fail("signature verification failed: the package does not match its signature");
  // The global message is the raw 64 signature bytes followed by the trusted comment text; it is
  // checked only once the data signature holds.
  std::string global_msg(reinterpret_cast<const char*>(sig->signature.data()), 64);
  global_msg += sig->trusted_comment;
  if (!ed25519_verify(key.key.data(), sig->global_signature.data(), global_msg.data(), global_msg.size()))
    return fail("signature verification failed: the trusted comment does not match its signature");
  return {};
}

}  // namespace vostrel::updater
