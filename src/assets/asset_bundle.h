#pragma once
// The interface files compiled into the executable, Brotli-compressed, and
// the rules by which the web view's requests are answered from them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/rgba_icon.h"
#include "common/result.h"

namespace vostrel::assets {

struct AssetEntry {
  std::string_view path;            // leading "/", separators "/"
  const unsigned char* compressed;  // Brotli stream
  std::size_t compressed_size;
};

struct Displacement {
  std::uint32_t d1, d2;
};

// What the generator emits: constants only.
struct BundleData {
  std::uint64_t seed;
  const Displacement* displacements;
  std::size_t displacement_count;
  const AssetEntry* entries;  // in slot order
  std::size_t entry_count;
  const std::string_view* script_hashes;  // "'sha256-...'", by ascending module path
  std::size_t script_hash_count;
  const std::uint8_t* icon_rgba;  // 32 x 32 RGBA, or null
  std::size_t icon_rgba_size;
};

// Defined by the generated source.
const BundleData& embedded_bundle();

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void setup() const {}
  // Decompressed bytes, or nothing when the path is not there or does not decode.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual std::vector<std::pair<std::string_view, std::string_view>> iter() const = 0;
  virtual std::vector<std::string> csp_hashes(std::string_view page) const = 0;
  virtual RgbaIcon default_window_icon() const = 0;
};

class AssetBundle final : public AssetProvider {
 public:
  explicit AssetBundle(const BundleData& data) : data_(data) {}
  std::optional<std::string> get(std::string_view key) const override;
  std::vector<std::pair<std::string_view, std::string_view>> iter() const override;
  std::vector<std::string> csp_hashes(std::string_view page) const override;
  RgbaIcon default_window_icon() const override;
  // Exact-match lookup; null when the key is not in the table.
  const AssetEntry* find(std::string_view key) const;

 private:
  const BundleData& data_;
};

struct ServedAsset {
  std::string bytes;
  std::string mime_type;
};

// Answers one request path of the web view (still percent-encoded):
// trailing "/" dropped, escapes decoded, then path, path.html,
// path/index.html, index.html; "asset not found: {path}" when none is there.
Result<ServedAsset> serve(const AssetProvider& assets, std::string_view request_path);

std::string percent_decode_lossy(std::string_view text);
std::string mime_type_for(std::string_view path);

}  // namespace vostrel::assets
