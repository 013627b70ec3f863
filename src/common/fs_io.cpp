#include "common/fs_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.h"
#include "common/utf8.h"

namespace vostrel {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_folder_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(last_os_error_text());
  return {};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

Result<void> create_dir_all(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(last_os_error_text());
    if (auto r = write_all(fd.get(), bytes); !r) {
      ::unlink(tmp.c_str());
      return r;
    }
    if (::fsync(fd.get()) != 0) {
      auto err = last_os_error_text();
      ::unlink(tmp.c_str());
      return fail(err);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = last_os_error_text();
    ::unlink(tmp.c_str());
    return fail(err);
  }
  // The content is in place; a folder that cannot be synced is not a failure of the write.
  (void)sync_folder_of(path);
  return {};
}

Result<void> write_in_place(const fs::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(last_os_error_text());
  return write_all(fd.get(), bytes);
}

}  // namespace vostrel
