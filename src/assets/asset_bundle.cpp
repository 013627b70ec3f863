/*
 * Answers lookups into the compiled-in asset table and turns web-view request paths into
 * decompressed files with a MIME type. A key is hashed with the bundle's seed, and its
 * displacement pair picks one slot; the entry there counts only on an exact path match. get then
 * streams that entry's Brotli data out, and serve tries several spellings of a path through any
 * AssetProvider's get.
 */
#include "assets/asset_bundle.h"

#include <brotli/decode.h>

#include "assets/phf.h"
#include "common/utf8.h"

namespace vostrel::assets {

const AssetEntry* AssetBundle::find(std::string_view key) const {
  // Both counts are used as divisors below, so an empty table answers null before any modulo by
  // zero.
  if (data_.entry_count == 0 || data_.displacement_count == 0) return nullptr;
  const auto h = phf::hash(key, data_.seed);
  const auto& d = data_.displacements[h.g % data_.displacement_count];
  const auto index = phf::slot(h, d.d1, d.d2, static_cast<std::uint32_t>(data_.entry_count));
  const AssetEntry& e = data_.entries[index];
  // The perfect hash sends every string, unknown ones too, to some slot, so only this comparison
  // tells a hit from a miss.
  return e.path == key ? &e : nullptr;
}

std::optional<std::string> AssetBundle::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = e->compressed_size;
  const uint8_t* next_in = e->compressed;
  BrotliDecoderResult r;
  // Output arrives in 64 KiB pieces, and the loop repeats only while the decoder reports a full
  // buffer. A stream cut short ends it with NEEDS_MORE_INPUT, which fails below.
  do {
    char buf[65536];
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // Anything but a complete stream with no trailing bytes counts as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> AssetBundle::iter() const {
  std::vector<std::pair<std::string_view, std::string_view>> all;
  for (std::size_t i = 0; i < data_.entry_count; ++i) {
    const auto& e = data_.entries[i];
    // The second element is the still-compressed stream, not the decoded file.
    all.emplace_back(e.path, std::string_view(reinterpret_cast<const char*>(e.compressed), e.compressed_size));
  }
  return all;
}

// The page argument is ignored, so every page gets the same list.
std::vector<std::string> AssetBundle::csp_hashes(std::string_view) const {
  // No page carries inline-script hashes of its own.
  return {data_.script_hashes, data_.script_hashes + data_.script_hash_count};
}

RgbaIcon AssetBundle::default_window_icon() const {
  RgbaIcon icon;
  // With no icon data the result keeps its 32 x 32 size but has an empty pixel vector.
  if (data_.icon_rgba) icon.rgba.assign(data_.icon_rgba, data_.icon_rgba + data_.icon_rgba_size);
  return icon;
}

std::string percent_decode_lossy(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Escapes that are cut short or not hex, such as "%4" or "%zz", are copied as they stand;
    // "a%20b" becomes "a b".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  return to_valid_utf8(raw);
}

std::string mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  // Matching is case-sensitive, so "INDEX.HTML" gets application/octet-stream.
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

Result<ServedAsset> serve(const AssetProvider& assets, std::string_view request_path) {
  // Example: "/docs/" becomes "/docs", then "docs", and the keys tried are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    std::string key = "/" + c;
    // This runs after decoding, so an encoded "%5C" also becomes a separator.
    for (char& ch : key)
      if (ch == '\\') ch = '/';
    if (auto bytes = assets.get(key)) return ServedAsset{std::move(*bytes), mime_type_for(key)};
  }
  return fail("asset not found: " + path);
}

}  // namespace vostrel::assets
