/*
 * Tests Base64 and the minisign key and signature formats, using TestSigner's keys and signature
 * files as known-good input. parse_public_key accepts three text forms of a key. parse_signature
 * splits a signature file into its kind, trusted comment and signatures. verify_minisign combines
 * both to check a package, taking the file as plain text or as Base64. The refusal tests damage
 * one part of a good signature at a time, so each check is shown to matter alone.
 */
#include <gtest/gtest.h>

#include "updater/base64.h"
#include "updater/minisign.h"
#include "updater/signer.h"

namespace vostrel::updater {
namespace {

using testing::line_of;
using testing::replace_line;
using testing::TestSigner;

// The 0x7f byte and the embedded newline check that the package is handled as opaque bytes, not as
// text lines.
const std::string kData =
    "\x7f"
    "ELF package bytes\n with a second line";

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  // Lengths 0 to 4 cover every padding case, and the three-byte string holds NUL and 0xff.
  for (const std::string& s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                               std::string("abcd"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("Ed"), "RWQ=");
  // Refused: missing padding, padding inside the text, three pad characters, a trailing newline,
  // and a character outside the alphabet.
  for (const char* bad : {"RWQ", "RW=Q", "R===", "RWQ=\n", "RW!="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(MinisignKey, AcceptsTheSettingTheFileAndTheBareLine) {
  TestSigner signer;
  // The build setting's form is 152 characters long.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);
  for (const std::string& form : {signer.public_key_setting(), signer.public_key_file(), signer.key_line()}) {
    auto key = parse_public_key(form);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key_id_hex(key->key_id), "0807060504030201");
    EXPECT_EQ(std::string(key->key.begin(), key->key.end()), signer.raw_public_key());
  }
}

TEST(MinisignKey, RefusesMalformedKeys) {
  TestSigner signer;
  // A minisign public key is the tag "Ed", an eight-byte key id and a 32-byte Ed25519 key; each
  // bad input breaks that layout or holds only a comment.
  std::string wrong_alg = base64_encode("Xy" + signer.id_bytes() + signer.raw_public_key());
  std::string short_key = base64_encode("Ed" + signer.id_bytes());
  for (const std::string& bad : {std::string(""), std::string("not base64!"), wrong_alg, short_key,
                                 base64_encode("untrusted comment: only a comment\n")})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST(MinisignVerify, AcceptsBothSignatureKindsInBothForms) {
  TestSigner signer;
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key);
  for (bool prehashed : {true, false}) {
    // In minisign, "ED" signatures sign a BLAKE2b hash of the data and "Ed" signatures sign the
    // data itself.
    std::string file = signer.signature_file(kData, prehashed);
    auto parsed = parse_signature(base64_encode(file));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000\tfile:vostrel");
    auto ok = verify_minisign(*key, kData, base64_encode(file));
    EXPECT_TRUE(ok) << ok.error();
    EXPECT_TRUE(verify_minisign(*key, kData, file)) << "plain signature file text";
  }
  // An empty file can be signed too.
  EXPECT_TRUE(verify_minisign(*key, "", signer.signature_setting("")));
}

TEST(MinisignVerify, RefusesDamagedPackagesSignaturesAndOtherKeys) {
  TestSigner signer;
  TestSigner other_id({9, 9, 9, 9, 9, 9, 9, 9});
  TestSigner same_id_other_key;  // same key id, different key
  auto key = parse_public_key(signer.public_key_setting());
  ASSERT_TRUE(key);

  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    std::string file = signer.signature_file(kData, prehashed);

    std::string tampered_data = kData;
    // Changing one byte, appending one, or dropping the first must each fail the data check.
    tampered_data[5] ^= 1;
    auto r = verify_minisign(*key, tampered_data, base64_encode(file));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("does not match its signature"), std::string::npos) << r.error();
    EXPECT_FALSE(verify_minisign(*key, kData + "x", base64_encode(file)));
    EXPECT_FALSE(verify_minisign(*key, kData.substr(1), base64_encode(file)));

    r = verify_minisign(*key, kData, other_id.signature_setting(kData, prehashed));
    ASSERT_FALSE(r);
    // The key id is compared first, so a foreign key gets this specific message instead of a plain
    // mismatch.
    EXPECT_EQ(r.error(),
              "the signature was made with key 0909090909090909, not with the configured key 0807060504030201");
    // The same key id with another key passes the id check and must then fail on the signature
    // itself.
    EXPECT_FALSE(verify_minisign(*key, kData, same_id_other_key.signature_setting(kData, prehashed)));

    // The trusted comment is covered by the global signature.
    std::string comment = replace_line(file, 2, "trusted comment: timestamp:1700000000\tfile:evil");
    r = verify_minisign(*key, kData, base64_encode(comment));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("trusted comment"), std::string::npos) << r.error();

    // A flipped bit in the signature or the global signature.
    for (int line : {1, 3}) {
      auto raw = *base64_decode(line_of(file, line));
      raw[raw.size() - 3] ^= 0x20;
      EXPECT_FALSE(verify_minisign(*key, kData, base64_encode(replace_line(file, line, base64_encode(raw)))));
    }
    // The kind byte switched: the other kind's check must fail too.
    auto raw = *base64_decode(line_of(file, 1));
    // Changing byte 1 swaps "ED" and "Ed", so the same signature bytes are checked under the other
    // kind's rule.
    raw[1] = prehashed ? 'd' : 'D';
    EXPECT_FALSE(verify_minisign(*key, kData, base64_encode(replace_line(file, 1, base64_encode(raw)))));
  }
}

TEST(MinisignVerify, RefusesMalformedSignatureFiles) {
  TestSigner signer;
  auto key = *parse_public_key(signer.public_key_setting());
  std::string file = signer.signature_file(kData, true);
  auto raw = *base64_decode(line_of(file, 1));
  // An unknown first byte leaves no recognised algorithm tag.
  raw[0] = 'X';
  const std::string cases[] = {
      "",
      "%%%",
      base64_encode(file.substr(0, file.find("trusted comment"))),      // cut short
      base64_encode(replace_line(file, 0, "comment: missing prefix")),  // no untrusted comment
      base64_encode(replace_line(file, 2, "timestamp:1700000000")),     // no trusted comment prefix
      base64_encode(replace_line(file, 1, base64_encode(raw))),         // unknown algorithm
      base64_encode(replace_line(file, 3, base64_encode("short"))),     // global signature length
  };
  for (const auto& bad : cases) EXPECT_FALSE(verify_minisign(key, kData, bad)) << bad;
}

}  // namespace
}  // namespace vostrel::updater
