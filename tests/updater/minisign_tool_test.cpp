// Cross-check with the minisign tool itself: keys and signatures it makes
// are accepted, and a changed file or another key is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "updater/base64.h"
#include "updater/minisign.h"
#include "updater/temp_dir.h"

namespace vostrel::updater {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// command -v exits 0 only when the shell finds minisign, so machines without it skip these tests
// instead of failing.
bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

// Output is discarded and the raw system() status is returned, which is 0 when the command
// succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct ToolKey {
  std::string pub_file_text;
  std::filesystem::path secret;
};

// In minisign, -G makes a key pair, -W stores the secret key without a password so no prompt
// blocks the test, and -f overwrites existing files.
ToolKey make_key(const TempDir& dir, const std::string& name) {
  const auto pub = dir.path / (name + ".pub");
  const auto sec = dir.path / (name + ".key");
  EXPECT_EQ(run("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "'"), 0);
  return {read_file(pub), sec};
}

// -S signs, -l asks for the legacy kind that signs the data itself, -x names the output and -t
// sets the trusted comment; each kind gets its own file name.
std::string sign(const TempDir& dir, const ToolKey& key, const std::filesystem::path& file, bool legacy) {
  const auto sig = dir.path / (file.filename().string() + (legacy ? ".legacy.sig" : ".sig"));
  EXPECT_EQ(run(std::string("minisign -S -W ") + (legacy ? "-l " : "") + "-s '" + key.secret.string() + "' -m '" +
                file.string() + "' -x '" + sig.string() + "' -t 'release 0.6.0'"),
            0);
  return read_file(sig);
}

TEST(MinisignTool, SignaturesOfTheToolVerifyInBothKinds) {
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  const auto package = dir.path / "package.bin";
  const std::string bytes =
      "\x7f"
      "ELF update bytes\n";
  write_file(package, bytes);
  const ToolKey key = make_key(dir, "release");
  // The build setting holds the Base64 of the whole public-key file.
  auto pub = parse_public_key(base64_encode(key.pub_file_text));
  ASSERT_TRUE(pub.ok()) << pub.error();

  for (bool legacy : {false, true}) {
    const std::string sig = sign(dir, key, package, legacy);
    EXPECT_TRUE(verify_minisign(*pub, bytes, sig).ok()) << (legacy ? "legacy" : "prehashed");
    EXPECT_TRUE(verify_minisign(*pub, bytes, base64_encode(sig)).ok()) << "signature as Base64";
    EXPECT_FALSE(verify_minisign(*pub, bytes + "x", sig).ok()) << "changed package";
  }
}

TEST(MinisignTool, AnotherKeyIsRefused) {
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  TempDir dir;
  const auto package = dir.path / "package.bin";
  write_file(package, "payload");
  const ToolKey signer = make_key(dir, "signer");
  const ToolKey other = make_key(dir, "other");
  // Here the key is given as the plain public-key file text rather than its Base64.
  auto other_pub = parse_public_key(other.pub_file_text);
  ASSERT_TRUE(other_pub.ok()) << other_pub.error();
  // The signature is sound but made with the signer key, so checking it against other must fail.
  EXPECT_FALSE(verify_minisign(*other_pub, "payload", sign(dir, signer, package, false)).ok());
}

}  // namespace
}  // namespace vostrel::updater
