/*
 * Creates an Ed25519 key pair when constructed and derives every output from it: the raw public
 * key, the minisign key line and key file, and signature files. A signature file signs either the
 * data or its BLAKE2b-512 digest, then signs that signature together with the trusted comment. The
 * *_setting methods wrap a whole file in Base64 once more. replace_line and line_of let tests read
 * or swap one line of such a file.
 */
#pragma once
// Makes minisign keys and signatures at test time with OpenSSL, in the
// formats the minisign tool writes.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "updater/base64.h"

namespace vostrel::updater::testing {

class TestSigner {
 public:
  // The key pair is new for every object, while the id is only a label that goes into the key
  // line, the key file header and each signature line.
  explicit TestSigner(std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8})
      : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free), id_(key_id) {
    if (!key_) throw std::runtime_error("ED25519 keygen failed");
  }

  std::string raw_public_key() const {
    std::string pk(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pk.data()), &len);
    return pk;
  }

  std::string sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t len = 64;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    return sig;
  }

  std::string id_bytes() const { return std::string(reinterpret_cast<const char*>(id_.data()), 8); }

  // Base64 of the two-byte tag "Ed", the 8 id bytes and the 32 key bytes, 42 bytes in all.
  std::string key_line() const { return base64_encode("Ed" + id_bytes() + raw_public_key()); }

  std::string public_key_file() const {
    std::string hex;
    static const char* d = "0123456789ABCDEF";
    // Hex of the id read from its last byte to its first, so the default id {1, ..., 8} prints as
    // 0807060504030201.
    for (int i = 7; i >= 0; --i) {
      hex += d[id_[i] >> 4];
      hex += d[id_[i] & 15];
    }
    return "untrusted comment: minisign public key: " + hex + "\n" + key_line() + "\n";
  }

  // The form of the build setting: Base64 of the whole key file.
  std::string public_key_setting() const { return base64_encode(public_key_file()); }

  std::string signature_file(std::string_view data, bool prehashed,
                             std::string trusted = "timestamp:1700000000\tfile:vostrel") const {
    std::string sig;
    // Prehashed signs the 64-byte BLAKE2b-512 digest and is tagged "ED"; otherwise the data itself
    // is signed and tagged "Ed".
    if (prehashed) {
      unsigned char digest[64];
      unsigned int len = 0;
      EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr);
      sig = sign(std::string_view(reinterpret_cast<const char*>(digest), len));
    } else {
      sig = sign(data);
    }
    // The global signature covers the data signature followed by the trusted comment, so editing
    // the trusted comment line alone invalidates it.
    std::string global = sign(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode(std::string(prehashed ? "ED" : "Ed") + id_bytes() + sig) + "\ntrusted comment: " + trusted +
           "\n" + base64_encode(global) + "\n";
  }

  // The form release manifests carry.
  std::string signature_setting(std::string_view data, bool prehashed = true) const {
    return base64_encode(signature_file(data, prehashed));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::array<std::uint8_t, 8> id_;
};

// Replaces the line `index` (0-based) of a signature file.
inline std::string replace_line(const std::string& file, int index, const std::string& line) {
  std::string out;
  int n = 0;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t nl = file.find('\n', start);
    std::string cur = file.substr(start, nl - start);
    out += (n == index ? line : cur) + "\n";
    ++n;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

inline std::string line_of(const std::string& file, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

}  // namespace vostrel::updater::testing
