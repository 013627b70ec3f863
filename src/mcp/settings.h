#pragma once
// The settings every request of a running server reads afresh: token,
// workspace and access mode behind one reader-writer lock.
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace vostrel::mcp {

enum class AccessMode { ReadOnly = 0, ReadWrite = 1 };

// "readOnly" / "readWrite".
const char* access_mode_name(AccessMode mode);

struct SharedSettings {
  // Readers copy what they need under a short shared lock; writers hold the
  // exclusive lock only while assigning. Taken before the ServerState mutex.
  mutable std::shared_mutex mutex;
  std::string token;
  std::optional<std::filesystem::path> workspace;
  AccessMode access_mode = AccessMode::ReadWrite;

  std::string current_token() const {
    std::shared_lock lock(mutex);
    return token;
  }
  std::optional<std::filesystem::path> current_workspace() const {
    std::shared_lock lock(mutex);
    return workspace;
  }
  AccessMode current_access_mode() const {
    std::shared_lock lock(mutex);
    return access_mode;
  }
  void set_token(std::string value) {
    std::unique_lock lock(mutex);
    token = std::move(value);
  }
  void set_workspace(std::optional<std::filesystem::path> value) {
    std::unique_lock lock(mutex);
    workspace = std::move(value);
  }
  void set_access_mode(AccessMode value) {
    std::unique_lock lock(mutex);
    access_mode = value;
  }
};

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vostrel::mcp
