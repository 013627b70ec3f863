#include "mcp/workspace.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "common/fs_io.h"
#include "common/os_error.h"

namespace vostrel::mcp {

namespace fs = std::filesystem;

std::string to_slash_path(const fs::path& path) { return path_text(path); }

std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
  return "ファイルが大きすぎます (" + std::to_string(size) + " バイト、上限 " + std::to_string(limit) + " バイト)";
}

namespace {

// Follows every symbolic link of an absolute path, dangling ones included, so
// that what the file operation will reach is what gets tested. The part below
// the deepest existing folder is kept as written.
std::optional<fs::path> resolve_links(const fs::path& start) {
  std::vector<fs::path> todo;  // components still to walk, last one first
  auto push_all = [&](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p.relative_path()) parts.push_back(c);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
  };
  push_all(start);
  fs::path done = start.root_path();
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    fs::path c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      done = done.has_relative_path() ? done.parent_path() : done;
      continue;
    }
    fs::path next = done / c;
    if (!missing) {
      std::error_code ec;
      auto st = fs::symlink_status(next, ec);
      if (ec || !fs::exists(st)) {
        missing = true;
      } else if (fs::is_symlink(st)) {
        if (++links > 40) return std::nullopt;
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) done = target.root_path();
        push_all(target);
        continue;
      }
    }
    done = std::move(next);
  }
  return done;
}

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

}  // namespace

Result<fs::path> resolve_workspace_path(const std::optional<fs::path>& workspace, std::string_view path) {
  if (!workspace) return fail(kNoWorkspaceText);
  if (path.find('\0') != std::string_view::npos) return fail(kNulInPathText);
  const fs::path given{std::string(path)};
  const fs::path joined = given.is_absolute() ? given : *workspace / given;
  for (const auto& c : joined) {
    if (c == "..") return fail(kParentComponentText);
  }

  std::string w = to_slash_path(*workspace);
  while (!w.empty() && w.back() == '/') w.pop_back();
  const std::string t = to_slash_path(joined);
  if (!(t == w || (t.size() > w.size() && t.compare(0, w.size(), w) == 0 && t[w.size()] == '/'))) {
    return fail(kOutsideWorkspaceText);
  }

  // The text is inside; so must be what it leads to once links are followed.
  std::error_code ec;
  const fs::path abs_ws = fs::absolute(*workspace, ec);
  if (ec) return fail(kOutsideWorkspaceText);
  const fs::path abs_target = fs::absolute(joined, ec);
  if (ec) return fail(kOutsideWorkspaceText);
  auto real_ws = resolve_links(abs_ws);
  auto real_target = resolve_links(abs_target);
  if (!real_ws || !real_target || !within(*real_target, *real_ws)) return fail(kOutsideWorkspaceText);
  return joined;
}

Result<fs::path> resolve_workspace_path(const SharedSettings& settings, std::string_view path) {
  return resolve_workspace_path(settings.current_workspace(), path);
}

}  // namespace vostrel::mcp

// ---- file access beneath the workspace folder --------------------------------

namespace vostrel::mcp {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the kernel resolves paths beneath a folder itself (Linux 5.6 on;
// a sandbox may also refuse the call).
bool have_openat2() {
  static const bool have = [] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0;
  }();
  return have;
}

// An open beneath the workspace: the descriptor, or why it failed (a way out
// of the workspace, or the system's error number).
struct Opened {
  Fd fd;
  bool outside = false;
  int error = 0;
  explicit operator bool() const { return fd.get() >= 0; }
};

Opened out_of_workspace() { return Opened{Fd(), true, 0}; }
Opened system_failure(int error) { return Opened{Fd(), false, error}; }
Opened opened(Fd fd) { return Opened{std::move(fd), false, 0}; }

std::vector<std::string> components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= relative.size()) {
    std::size_t slash = relative.find('/', i);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(i, slash - i);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    i = slash + 1;
  }
  return parts;
}

// Opens `relative` (components without "..") beneath the folder `root`.
// With openat2 the kernel follows links as long as they stay beneath the
// folder (a link whose target is absolute never does); without it no link
// is followed at all. Either way nothing outside the folder is reached, even
// when links are swapped while the path is walked.
Opened open_beneath(int root, const std::vector<std::string>& parts, int flags, mode_t mode) {
  if (have_openat2()) {
    std::string joined = ".";
    for (const auto& p : parts) {
      joined += '/';
      joined += p;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, root, joined.c_str(), &how, sizeof how);
      if (fd >= 0) return opened(Fd(static_cast<int>(fd)));
      if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
      if (errno == EXDEV || errno == ELOOP) return out_of_workspace();
      return system_failure(errno);
    }
  }
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return system_failure(errno);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int f = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(dir.get(), parts[i].c_str(), f, mode));
    if (next.get() < 0) {
      const int error = errno;
      struct stat st;
      if ((error == ELOOP || error == ENOTDIR) &&
          ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return out_of_workspace();
      }
      return system_failure(error);
    }
    if (!last) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
      struct stat st;
      if (::fstat(next.get(), &st) != 0) return system_failure(errno);
      if (S_ISLNK(st.st_mode)) return out_of_workspace();
    }
    dir = std::move(next);
  }
  if (parts.empty()) {
    Fd self(::openat(root, ".", flags | O_CLOEXEC, mode));
    if (self.get() < 0) return system_failure(errno);
    return opened(std::move(self));
  }
  return opened(std::move(dir));
}

// The accepted path below the workspace, split into components. The bytes of
// the path must begin with the workspace's own bytes: the text test compared
// them with unrepresentable characters replaced.
std::optional<std::vector<std::string>> relative_parts(const fs::path& workspace, const fs::path& accepted) {
  std::string w = workspace.native();
  while (w.size() > 1 && w.back() == '/') w.pop_back();
  const std::string& t = accepted.native();
  if (t == w) return std::vector<std::string>{};
  if (t.size() <= w.size() || t.compare(0, w.size(), w) != 0 || (t[w.size()] != '/' && w != "/")) return std::nullopt;
  return components(t.substr(w.size()));
}

Error io_failure(const Opened& o) {
  return fail(o.outside ? std::string(kOutsideWorkspaceText) : os_error_text(o.error));
}

Opened open_root(const fs::path& workspace) {
  Fd root(::open(workspace.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return system_failure(errno);
  return opened(std::move(root));
}

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kSharedFile =
    "the file has several hard links and cannot be replaced here, so it is not written through";

}  // namespace

Result<std::string> read_workspace_file(const fs::path& workspace, const fs::path& accepted, std::size_t max_bytes) {
  auto parts = relative_parts(workspace, accepted);
  if (!parts) return fail(kOutsideWorkspaceText);
  auto root = open_root(workspace);
  if (!root) return io_failure(root);
  // Non-blocking, so that a FIFO is seen for what it is rather than waited on.
  auto fd = open_beneath(root.fd.get(), *parts, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
  if (!fd) return io_failure(fd);
  struct stat st;
  if (::fstat(fd.fd.get(), &st) != 0) return fail(last_os_error_text());
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(too_large_text(static_cast<std::uint64_t>(st.st_size), max_bytes));
  }
  // A file that grows while it is read is cut off at the limit rather than followed.
  ReadProblem why;
  auto text = read_open_text_file(fd.fd.get(), &why, max_bytes);
  if (!text && why.kind == ReadFailure::TooLarge) return fail(too_large_text(why.size, max_bytes));
  return text;
}

Result<void> create_workspace_parents(const fs::path& workspace, const fs::path& accepted) {
  auto parts = relative_parts(workspace, accepted);
  if (!parts) return fail(kOutsideWorkspaceText);
  if (parts->size() < 2) return {};
  auto root = open_root(workspace);
  if (!root) return io_failure(root);
  std::vector<std::string> prefix;
  Fd parent(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (parent.get() < 0) return fail(last_os_error_text());
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    prefix.push_back((*parts)[i]);
    auto dir = open_beneath(root.fd.get(), prefix, O_PATH | O_DIRECTORY, 0);
    if (!dir && !dir.outside && dir.error == ENOENT) {
      // Made by name inside a folder already opened beneath the workspace,
      // then opened again from the workspace like any other path.
      if (::mkdirat(parent.get(), (*parts)[i].c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(last_os_error_text());
      }
      dir = open_beneath(root.fd.get(), prefix, O_PATH | O_DIRECTORY, 0);
    }
    if (!dir) return io_failure(dir);
    parent = std::move(dir.fd);
  }
  return {};
}

namespace {

Result<void> write_fd(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 && errno != EINVAL) return fail(last_os_error_text());
  return {};
}

// Writes a synced sibling in `parent` and moves it over `name`, so a failure
// part way leaves the old content. The move replaces the folder entry itself,
// whatever it has become meanwhile, inside the folder opened beneath the
// workspace. Answers false when no sibling could be made.
Result<bool> replace_through_sibling(int parent, const std::string& name, const struct stat& old,
                                     std::string_view content) {
  std::random_device random;
  std::string temporary;
  Fd fd;
  for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    temporary = std::string(".vostrel-") + suffix;
    fd = Fd(::openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0 && errno != EEXIST) return false;
  }
  if (fd.get() < 0) return false;
  auto drop = [&](const std::string& error) -> Result<bool> {
    ::unlinkat(parent, temporary.c_str(), 0);
    return fail(error);
  };
  if (auto r = write_fd(fd.get(), content); !r) return drop(r.error());
  // Owner first: changing it clears set-id bits that the mode then restores.
  if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    ::unlinkat(parent, temporary.c_str(), 0);
    return false;
  }
  if (::renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) return drop(last_os_error_text());
  return true;
}

}  // namespace

Result<void> write_workspace_file(const fs::path& workspace, const fs::path& accepted, std::string_view content) {
  auto parts = relative_parts(workspace, accepted);
  if (!parts) return fail(kOutsideWorkspaceText);
  auto root = open_root(workspace);
  if (!root) return io_failure(root);
  // Not truncated on open: only a regular file is written. A FIFO without a
  // reader fails the non-blocking open at once (ENXIO).
  auto fd = open_beneath(root.fd.get(), *parts, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
  if (!fd) {
    if (!fd.outside && fd.error == ENXIO) return fail(kNotRegular);
    return io_failure(fd);
  }
  struct stat st;
  if (::fstat(fd.fd.get(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);

  // A file with content, or with another name that may lie anywhere, is
  // replaced whole when it is a plain entry of its folder. A link keeps being
  // a link and its target is written in place, unless that target has
  // several names: writing through it would change the other names too.
  const bool shared = st.st_nlink > 1;
  if ((st.st_size > 0 || shared) && !parts->empty()) {
    const std::vector<std::string> folder(parts->begin(), parts->end() - 1);
    auto parent = open_beneath(root.fd.get(), folder, O_PATH | O_DIRECTORY, 0);
    struct stat entry;
    if (parent && ::fstatat(parent.fd.get(), parts->back().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(entry.st_mode) && entry.st_ino == st.st_ino && entry.st_dev == st.st_dev) {
      auto replaced = replace_through_sibling(parent.fd.get(), parts->back(), st, content);
      if (!replaced) return fail(replaced.error());
      if (*replaced) return {};
    }
  }
  if (shared) return fail(kSharedFile);
  return overwrite_open_file(fd.fd.get(), content);
}

Result<void> write_document_beneath(const std::optional<fs::path>& workspace, std::string_view path,
                                    std::string_view content) {
  auto accepted = resolve_workspace_path(workspace, path);
  if (!accepted) return fail(accepted.error());
  if (auto r = create_workspace_parents(*workspace, *accepted); !r) return r;
  return write_workspace_file(*workspace, *accepted, content);
}

}  // namespace vostrel::mcp
