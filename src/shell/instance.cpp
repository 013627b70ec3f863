#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>

#include "common/fs_io.h"

namespace vostrel::shell {
namespace {

// "a/./b/" and "a/b" name the same folder.
std::filesystem::path folder_form(const std::filesystem::path& p) {
  auto normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string instance_bus_id(const std::string& identifier, const std::filesystem::path& config_dir,
                            const std::optional<std::filesystem::path>& home) {
  const auto folder = folder_form(config_dir);
  if (home && folder == folder_form(*home / ".config" / identifier)) return identifier;
  char element[20];
  std::snprintf(element, sizeof element, "c%016llx", static_cast<unsigned long long>(fnv1a(folder.string())));
  return identifier + "." + element;
}

InstanceLock hold_instance_lock(const std::filesystem::path& dir) {
  // A folder that exists but cannot be made private still takes a lock.
  (void)create_private_dir_all(dir);
  const auto path = dir / ".lock";
  // Every copy tries the same three in the same order, so while the folder's
  // permissions stay as they are two copies meet on the same file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return InstanceLock::None;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::Ours;  // fd stays open for the process's life
  ::close(fd);
  return InstanceLock::Theirs;
}

}  // namespace vostrel::shell
