#pragma once
// Small helpers shared by the fuzz targets: a scratch folder that lives as long
// as the process, and a loud stop when a property does not hold.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vostrel::fuzz {

// Stops the run so that libFuzzer saves the input that broke the property.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A fresh folder under /dev/shm (or the temporary folder), removed at exit.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vostrel-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) broken("cannot make a scratch folder");
    std::filesystem::path made = std::filesystem::canonical(tmpl);
    static std::filesystem::path for_exit = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(for_exit, ignored);
    });
    return made;
  }();
  return dir;
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vostrel::fuzz
