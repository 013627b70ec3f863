/*
 * Filesystem helpers for tests: TempDir owns a fresh directory that is deleted along with it, the
 * file helpers read and write whole files in binary, entries counts a directory's direct children,
 * and elf_bytes builds a 64-byte ELF header stub.
 */
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vostrel::updater::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // Process id plus a shared counter keeps names apart between TempDirs in one process and
    // between test processes; remove_all clears any leftover of the same name.
    static std::atomic<int> n{0};
    path = std::filesystem::temp_directory_path() /
           ("vostrel-upd-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int entries(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The start of an x86-64 ELF executable followed by `tail`.
inline std::string elf_bytes(const std::string& tail) {
  std::string b(64, '\0');
  b[0] = 0x7f;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = 2;  // 64-bit
  b[5] = 1;  // little-endian
  b[6] = 1;
  b[16] = 2;   // executable
  b[18] = 62;  // x86-64
  return b + tail;
}

}  // namespace vostrel::updater::testing
