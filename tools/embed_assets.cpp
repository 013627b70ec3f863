// Build-time generator: turns the interface build folder into a C++ source
// holding every file Brotli-compressed, a perfect-hash lookup table, the
// SHA-256 hashes of the script modules and the 32 x 32 window icon as RGBA.
//
//   embed_assets <ui build folder> <output .cpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "../src/assets/phf.h"

namespace fs = std::filesystem;
using vostrel::assets::phf::Hashes;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

struct Table {
  std::uint64_t seed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> disps;
  std::vector<std::size_t> slot_of_key;  // key index -> slot
};

// Hash-and-displace: buckets by g, largest first; each bucket searches a
// displacement pair that puts all its keys into free slots.
bool try_build(const std::vector<std::string>& keys, std::uint64_t seed, Table& out) {
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  const std::size_t buckets = std::max<std::size_t>(1, (keys.size() + 4) / 5);
  std::vector<Hashes> hs;
  for (const auto& k : keys) hs.push_back(vostrel::assets::phf::hash(k, seed));
  std::vector<std::vector<std::size_t>> bucket_keys(buckets);
  for (std::size_t i = 0; i < keys.size(); ++i) bucket_keys[hs[i].g % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t i = 0; i < buckets; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return bucket_keys[a].size() > bucket_keys[b].size(); });
  std::vector<bool> used(n, false);
  out.seed = seed;
  out.disps.assign(buckets, {0, 0});
  out.slot_of_key.assign(keys.size(), 0);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::set<std::uint32_t> taken;
        bool ok = true;
        for (std::size_t k : bucket_keys[b]) {
          auto s = vostrel::assets::phf::slot(hs[k], d1, d2, n);
          if (used[s] || !taken.insert(s).second) {
            ok = false;
            break;
          }
        }
        if (!ok) continue;
        for (std::size_t k : bucket_keys[b]) {
          auto s = vostrel::assets::phf::slot(hs[k], d1, d2, n);
          used[s] = true;
          out.slot_of_key[k] = s;
        }
        out.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

std::string bytes_literal(const std::string& bytes) {
  std::string s;
  s.reserve(bytes.size() * 5);
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
    s += buf;
    if (i % 32 == 31) s += '\n';
  }
  return s;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string icon_rgba(const fs::path& png) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file_at_scale(png.c_str(), 32, 32, FALSE, &err);
  if (!pb) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    throw std::runtime_error("cannot read icon: " + msg);
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pb) ? g_object_ref(pb) : gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
  std::string out;
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  for (int y = 0; y < 32; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), 32 * 4);
  g_object_unref(rgba);
  g_object_unref(pb);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <ui build folder> <output .cpp>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    if (!fs::is_regular_file(root / "index.html")) {
      throw std::runtime_error("no index.html in " + root.string() + " (build the interface first)");
    }
    std::map<std::string, fs::path> files;  // key -> file, ordered by key bytes
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      files["/" + fs::relative(e.path(), root).generic_string()] = e.path();
    }
    std::vector<std::string> keys;
    for (const auto& [k, _] : files) keys.push_back(k);
    Table table;
    bool built = false;
    for (std::uint64_t seed = 1; seed < 100000 && !built; ++seed)
      built = try_build(keys, seed * 0x9e3779b97f4a7c15ULL, table);
    if (!built) throw std::runtime_error("no perfect hash found");

    std::vector<std::string> slot_key(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) slot_key[table.slot_of_key[i]] = keys[i];

    std::ostringstream o;
    o << "// Generated by tools/embed_assets from the interface build. Do not edit.\n"
         "#include \"assets/asset_bundle.h\"\n\nnamespace vostrel::assets {\nnamespace {\n";
    std::size_t total_raw = 0, total_packed = 0;
    std::vector<std::string> hashes;
    for (std::size_t s = 0; s < slot_key.size(); ++s) {
      const std::string data = read_all(files[slot_key[s]]);
      const std::string packed = brotli(data);
      total_raw += data.size();
      total_packed += packed.size();
      o << "alignas(16) const unsigned char kFile" << s << "[] = {\n" << bytes_literal(packed) << "};\n";
    }
    for (const auto& k : keys) {  // ascending byte order of paths
      if (k.size() > 3 && k.ends_with(".js")) hashes.push_back("'sha256-" + sha256_base64(read_all(files[k])) + "'");
    }
    o << "const AssetEntry kEntries[] = {\n";
    for (std::size_t s = 0; s < slot_key.size(); ++s)
      o << "  {" << cpp_string(slot_key[s]) << ", kFile" << s << ", sizeof kFile" << s << "},\n";
    o << "};\nconst Displacement kDisplacements[] = {\n";
    for (const auto& [d1, d2] : table.disps) o << "  {" << d1 << "u, " << d2 << "u},\n";
    o << "};\nconst std::string_view kScriptHashes[] = {\n";
    for (const auto& h : hashes) o << "  " << cpp_string(h) << ",\n";
    if (hashes.empty()) o << "  \"\",\n";
    o << "};\n";
    std::string icon;
    if (files.count("/favicon.png")) icon = icon_rgba(files["/favicon.png"]);
    o << "const std::uint8_t kIcon[] = {\n" << (icon.empty() ? std::string("0") : bytes_literal(icon)) << "};\n";
    o << "const BundleData kBundle = {" << table.seed << "ULL, kDisplacements, " << table.disps.size() << ", kEntries, "
      << slot_key.size() << ", kScriptHashes, " << hashes.size() << ", " << (icon.empty() ? "nullptr" : "kIcon") << ", "
      << icon.size() << "};\n";
    o << "}  // namespace\n\nconst BundleData& embedded_bundle() { return kBundle; }\n\n}  // namespace "
         "vostrel::assets\n";

    fs::create_directories(fs::path(argv[2]).parent_path());
    const fs::path tmp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary);
      out << o.str();
    }
    fs::rename(tmp, argv[2]);
    std::cout << "embedded " << keys.size() << " files: " << total_packed << " compressed bytes for " << total_raw
              << " bytes, " << hashes.size() << " script hashes\n";
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
