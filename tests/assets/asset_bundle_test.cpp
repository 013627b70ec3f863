/*
 * Tests the embedded asset bundle and serve, which maps a request path to bytes and a MIME type.
 * bundle() builds one AssetBundle from embedded_bundle() on first use and shares it across these
 * tests. The damaged and empty cases build their own bundles from altered BundleData. Unknown,
 * undecodable or unreadable paths are served as /index.html, and serve fails only when that start
 * page is itself absent.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

#include "assets/asset_bundle.h"

namespace vostrel::assets {
namespace {

const AssetBundle& bundle() {
  // A function-local static, so the bundle is built once, on the first call.
  static const AssetBundle b(embedded_bundle());
  return b;
}

std::string start_page() { return *bundle().get("/index.html"); }

TEST(Assets, EveryEmbeddedFileIsFoundByItsOwnPath) {
  auto all = bundle().iter();
  ASSERT_GE(all.size(), 5u);
  for (const auto& [path, packed] : all) {
    EXPECT_EQ(bundle().find(path)->path, path);
    EXPECT_TRUE(bundle().get(path).has_value()) << path;
  }
  // find needs the exact stored path with its leading slash; it does no prefix or slashless
  // matching.
  EXPECT_EQ(bundle().find("/index.htm"), nullptr);
  EXPECT_EQ(bundle().find(""), nullptr);
  EXPECT_EQ(bundle().find("index.html"), nullptr);
}

TEST(Assets, RequestPathsFallBackToTheStartPage) {
  struct Case {
    const char* request;
    const char* mime;
    bool start_page;
  };
  // Percent escapes are decoded before lookup (%2E to '.', %69 to 'i'). %ff%fe, which is not valid
  // UTF-8 once decoded, falls back to the start page. Missing files also fall back as text/html,
  // whatever their extension.
  const Case cases[] = {
      {"/", "text/html", true},
      {"", "text/html", true},
      {"/index.html", "text/html", true},
      {"/index", "text/html", true},
      {"/no/such/file", "text/html", true},
      {"/no/such/file/", "text/html", true},
      {"/missing.js", "text/html", true},
      {"/missing.html", "text/html", true},
      {"/favicon.png", "image/png", false},
      {"/favicon%2Epng", "image/png", false},
      {"/fav%69con.png", "image/png", false},
      {"/_app/version.json", "application/json", false},
      {"/%ff%fe", "text/html", true},
  };
  for (const auto& c : cases) {
    auto r = serve(bundle(), c.request);
    ASSERT_TRUE(r.ok()) << c.request;
    EXPECT_EQ(r->mime_type, c.mime) << c.request;
    EXPECT_EQ(r->bytes == start_page(), c.start_page) << c.request;
  }
}

TEST(Assets, ScriptHashesMatchTheModulesInPathOrder) {
  std::vector<std::string> modules;
  for (const auto& [path, packed] : bundle().iter())
    if (path.ends_with(".js")) modules.emplace_back(path);
  // The CSP hashes for index.html are expected in the same order as the .js modules sorted by
  // path.
  std::sort(modules.begin(), modules.end());
  const auto hashes = bundle().csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), modules.size());
  for (std::size_t i = 0; i < modules.size(); ++i) {
    auto js = *bundle().get(modules[i]);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(js.data()), js.size(), digest);
    unsigned char b64[64];
    // A 32-byte SHA-256 digest encodes to 44 base64 characters, so each entry is 8 + 44 + 1 = 53
    // characters with 'sha256- and the closing quote. b64 has room for those 44 characters plus
    // the NUL that EVP_EncodeBlock appends.
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_EQ(hashes[i], "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'") << modules[i];
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST(Assets, DamagedEntryIsServedAsTheStartPage) {
  // A copy of the table whose icon bytes are broken.
  const BundleData& real = embedded_bundle();
  // Copies the entry table so that only this copy's icon points at junk. The vector must outlive
  // b, whose BundleData points into it.
  std::vector<AssetEntry> entries(real.entries, real.entries + real.entry_count);
  static const unsigned char junk[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  for (auto& e : entries) {
    if (e.path == "/favicon.png") {
      e.compressed = junk;
      e.compressed_size = sizeof junk;
    }
  }
  BundleData damaged = real;
  damaged.entries = entries.data();
  AssetBundle b(damaged);
  // Bytes that fail to unpack make get return nothing, and serve then hands back the start page as
  // text/html.
  EXPECT_FALSE(b.get("/favicon.png").has_value());
  auto r = serve(b, "/favicon.png");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->mime_type, "text/html");
}

TEST(Assets, NoStartPageMeansAssetNotFound) {
  // With no entries there is no start page to fall back on, so serve fails. The message drops the
  // request's slashes, so "/x/" becomes "x".
  BundleData empty{};
  AssetBundle b(empty);
  auto r = serve(b, "/x/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "asset not found: x");
}

TEST(Assets, WindowIconIs32By32Rgba) {
  auto icon = bundle().default_window_icon();
  // 32 × 32 pixels × 4 RGBA bytes = 4096 bytes.
  EXPECT_EQ(icon.rgba.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace vostrel::assets
