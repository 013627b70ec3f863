#include "common/fs_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/fd.h"
#include "common/large_text.h"
#include "common/os_error.h"
#include "common/utf8.h"

namespace vostrel {
namespace {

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

// The system would stop reading the path at a NUL and act on a different file.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }
constexpr const char* kNulInPath = "path contains a NUL byte";

// Clears O_NONBLOCK once the kind of file is known.
void make_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

Result<void> sync_fd(int fd) {
  // Pipes and character devices cannot be synced; that is no failure of the write.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(last_os_error_text());
  return {};
}

// Follows a chain of symbolic links to the path that is finally written; a
// dangling link gives the path it names, which the write then creates.
Result<fs::path> resolve_links(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return fail(last_os_error_text());
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(last_os_error_text());
    if (static_cast<std::size_t>(n) >= buf.size()) return fail(os_error_text(ENAMETOOLONG));
    fs::path link(std::string(buf.data(), static_cast<std::size_t>(n)));
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return fail(os_error_text(ELOOP));
}

// Reads up to `size` bytes from the start; what it could not read stays out of the copy.
std::string read_prefix(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<void> pwrite_all(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return {};
}

Result<void> overwrite_open_file(int fd, std::string_view bytes) {
  make_blocking(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) {
    // Devices and pipes have no content to lose.
    if (auto r = write_all(fd, bytes); !r) return r;
    return sync_fd(fd);
  }
  // The same file opened for reading, to put the old bytes back if need be; a
  // file that may be written but not read goes without that copy.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  Fd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  const auto old_size = static_cast<std::size_t>(st.st_size);
  const std::size_t new_size = bytes.size();
  if (new_size > old_size) {
    int e = ::posix_fallocate(fd, static_cast<off_t>(old_size), static_cast<off_t>(new_size - old_size));
    if (e != 0) {
      (void)::ftruncate(fd, static_cast<off_t>(old_size));
      return fail(os_error_text(e));
    }
  }
  const std::string old = reader.get() >= 0 ? read_prefix(reader.get(), std::min(old_size, new_size)) : std::string();
  if (auto r = pwrite_all(fd, bytes, 0); !r) {
    (void)pwrite_all(fd, old, 0);
    (void)::ftruncate(fd, static_cast<off_t>(old_size));
    return r;
  }
  if (new_size < old_size && ::ftruncate(fd, static_cast<off_t>(new_size)) != 0) return fail(last_os_error_text());
  return sync_fd(fd);
}

namespace {

ReadFailure failure_of_errno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return ReadFailure::NotFound;
    case EACCES:
    case EPERM: return ReadFailure::Denied;
    case EISDIR: return ReadFailure::NotFile;
    default: return ReadFailure::Other;
  }
}

Error read_failed(ReadProblem* why, ReadFailure kind, std::string message, std::uint64_t size = 0) {
  if (why) *why = ReadProblem{kind, size};
  return fail(std::move(message));
}

Error read_failed_errno(ReadProblem* why, int code) {
  return read_failed(why, failure_of_errno(code), os_error_text(code));
}

Error too_large(ReadProblem* why, std::uint64_t size, std::uint64_t limit) {
  return read_failed(why, ReadFailure::TooLarge,
                     "file is too large: " + describe_size(size) + " (" + std::to_string(size) +
                         " bytes); this editor holds at most " + describe_size(limit) + " on this machine",
                     size);
}

}  // namespace

std::string_view read_failure_name(ReadFailure kind) {
  switch (kind) {
    case ReadFailure::None: return "";
    case ReadFailure::NotFound: return "notFound";
    case ReadFailure::Denied: return "denied";
    case ReadFailure::NotFile: return "notFile";
    case ReadFailure::TooLarge: return "tooLarge";
    case ReadFailure::NotUtf8: return "notUtf8";
    case ReadFailure::Other: return "unreadable";
  }
  return "unreadable";
}

std::uint64_t text_size_limit() {
  static const std::uint64_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{sizes::kTextCeiling};
    const std::uint64_t share = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 8;
    return std::min<std::uint64_t>(sizes::kTextCeiling, share);
  }();
  return limit;
}

std::string describe_size(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  // Whole values without a fraction ("512 MiB"), others with one digit ("1.5 GiB").
  char buf[32];
  const double tenths = std::round(value * 10) / 10;
  if (tenths == std::floor(tenths))
    std::snprintf(buf, sizeof buf, "%.0f %s", tenths, kUnits[unit]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", tenths, kUnits[unit]);
  return buf;
}

Result<std::string> read_open_text_file(int fd, ReadProblem* why) {
  return read_open_text_file(fd, why, text_size_limit());
}

Result<std::string> read_open_text_file(int fd, ReadProblem* why, std::uint64_t limit) {
  limit = std::min(limit, text_size_limit());
  struct stat st;
  if (::fstat(fd, &st) != 0) return read_failed_errno(why, errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return read_failed(why, ReadFailure::NotFile, "not a regular file");
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
    return too_large(why, static_cast<std::uint64_t>(st.st_size), limit);
  }
  make_blocking(fd);
  // Read straight into a buffer of the size the file has now; it grows if the
  // file does while it is read (up to the limit), and a file that shrank is
  // cut to what came.
  std::string out;
  std::size_t got = 0;
  std::size_t room = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  // One byte beyond the limit is room enough to tell that a file grew past it.
  const std::size_t cap = static_cast<std::size_t>(limit) + 1;
  room = std::min(room, cap);
  reserve_large_text(out, room);
  for (;;) {
    if (got == room) room = std::min(cap, room + std::max<std::size_t>(room / 2, 65536));
    if (out.size() < room) out.resize(room);
    ssize_t n = ::read(fd, out.data() + got, room - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed_errno(why, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > limit) return too_large(why, got, limit);
  }
  out.resize(got);
  if (!is_valid_utf8(out)) return read_failed(why, ReadFailure::NotUtf8, "stream did not contain valid UTF-8", got);
  return out;
}

namespace {

// A folder opened once: every name of one save is looked up, made, written and
// moved inside it, so swapping the folder's path for another meanwhile can
// neither split the write between two folders nor leave a temporary file in
// the other one. Opened for reading where allowed, so that it can be synced.
struct Folder {
  Fd fd{-1};
  bool syncable = false;
};

Result<Folder> open_folder(const fs::path& dir) {
  const fs::path d = dir.empty() ? fs::path(".") : dir;
  Folder f;
  f.fd = Fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd.get() >= 0) {
    f.syncable = true;
    return f;
  }
  if (errno != EACCES) return fail(last_os_error_text());
  // A folder that may be entered but not listed.
  Fd path_only(::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (path_only.get() < 0) return fail(last_os_error_text());
  f.fd = Fd(path_only.release());
  return f;
}

void sync_folder(const Folder& f) {
  if (f.syncable) (void)::fsync(f.fd.get());
}

// A short random name of its own in the folder, made with O_EXCL.
Result<Fd> make_temporary(const Folder& folder, const char* prefix, mode_t mode, std::string& name) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    if (::getentropy(random, sizeof random) != 0) return fail(last_os_error_text());
    name = prefix;
    for (unsigned char r : random) name += kDigits[r % 36];
    Fd fd(::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() >= 0) return Fd(fd.release());
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

// Rewrites a file that must keep its identity (several hard links, a folder
// where no temporary file can be made).
Result<void> overwrite_in_place(const Folder& folder, const std::string& name, std::string_view bytes) {
  // Non-blocking open: a FIFO without a reader fails at once instead of hanging.
  Fd fd(::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return fail(last_os_error_text());
  return overwrite_open_file(fd.get(), bytes);
}

Result<void> write_new_file(const Folder& folder, const std::string& name, std::string_view bytes, bool& exists) {
  Fd fd(::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    if (errno == EEXIST) {
      exists = true;
      return {};
    }
    return fail(last_os_error_text());
  }
  // The file is ours until it is complete: remove it rather than leave a stump.
  auto r = write_all(fd.get(), bytes);
  if (r) r = sync_fd(fd.get());
  if (!r) {
    ::unlinkat(folder.fd.get(), name.c_str(), 0);
    return r;
  }
  sync_folder(folder);
  return {};
}

enum class Replaced { Done, NoTemporary };

Result<Replaced> replace_through_temporary(const Folder& folder, const std::string& name, const struct stat& old,
                                           std::string_view bytes) {
  // A file the user may not write (read-only mode, immutable, read-only
  // mount) must stay refused, although its folder would allow the move.
  {
    Fd probe(::openat(folder.fd.get(), name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (probe.get() < 0) return fail(last_os_error_text());
  }
  // A short name of its own: the target's name may leave no room for a suffix.
  std::string tmp;
  auto made = make_temporary(folder, ".vostrel-", 0600, tmp);
  if (!made) return Replaced::NoTemporary;
  Fd fd(made->release());
  auto drop = [&](Result<void> r) -> Result<Replaced> {
    ::unlinkat(folder.fd.get(), tmp.c_str(), 0);
    return fail(r.error());
  };
  if (auto r = write_all(fd.get(), bytes); !r) return drop(r);
  if (auto r = sync_fd(fd.get()); !r) return drop(r);
  // Owner first: changing it clears set-id bits that the mode then restores.
  if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
    ::unlinkat(folder.fd.get(), tmp.c_str(), 0);
    return Replaced::NoTemporary;
  }
  if (::renameat(folder.fd.get(), tmp.c_str(), folder.fd.get(), name.c_str()) != 0) {
    return drop(fail(last_os_error_text()));
  }
  sync_folder(folder);
  return Replaced::Done;
}

bool is_name_of_entry(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

Result<std::string> read_text_file(const fs::path& path, ReadProblem* why) {
  return read_text_file(path, why, text_size_limit());
}

Result<std::string> read_text_file(const fs::path& path, ReadProblem* why, std::uint64_t limit) {
  if (has_nul(path)) return read_failed(why, ReadFailure::Other, kNulInPath);
  // Non-blocking open so that a FIFO is seen for what it is rather than waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return read_failed_errno(why, errno);
  return read_open_text_file(fd.get(), why, limit);
}

Result<void> create_dir_all(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

namespace {

// Changes the folder's own mode; a symbolic link in its place is left alone
// (O_NOFOLLOW and AT_SYMLINK_NOFOLLOW refuse it), so its target never changes.
bool set_folder_mode(const fs::path& dir, mode_t mode) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return ::fchmod(fd.get(), mode) == 0;
  // A folder the umask left unreadable to its owner cannot be opened so.
  return errno == EACCES && ::fchmodat(AT_FDCWD, dir.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<void> create_private_dir_all(const fs::path& path) {
  if (has_nul(path)) return fail(kNulInPath);
  fs::path made;
  for (const auto& part : path) {
    made /= part;
    if (part.empty() || part == "." || part == ".." || made == made.root_path()) continue;
    if (::mkdir(made.c_str(), 0700) == 0) {
      // The umask may have taken bits the program needs (0200 leaves no way to write).
      (void)set_folder_mode(made, 0700);
      continue;
    }
    const int error = errno;
    struct stat st;
    if (::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os_error_text(error == EEXIST ? ENOTDIR : error));
  }
  // A folder of ours that an earlier start made under a lax umask is closed
  // up; a link to a folder is used as it is. A trailing "/" would make the
  // look-up follow a link.
  const fs::path self = path.has_filename() ? path : path.parent_path();
  struct stat st;
  if (::lstat(self.c_str(), &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)set_folder_mode(self, st.st_mode & 07700);
  return {};
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(kNulInPath);
  if (path.has_parent_path()) {
    if (auto r = create_private_dir_all(path.parent_path()); !r) return r;
  }
  const std::string name = path.filename().native();
  if (!is_name_of_entry(name)) return fail(os_error_text(EISDIR));
  const std::string tmp = fs::path(name).replace_extension("tmp").native();
  auto folder = open_folder(path.parent_path());
  if (!folder) return fail(folder.error());
  {
    // Owner-only whatever the umask, also when an earlier leftover is reused.
    Fd fd(::openat(folder->fd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(last_os_error_text());
    auto drop = [&]() {
      auto err = last_os_error_text();
      ::unlinkat(folder->fd.get(), tmp.c_str(), 0);
      return fail(err);
    };
    if (::fchmod(fd.get(), 0600) != 0) return drop();
    if (auto r = write_all(fd.get(), bytes); !r) {
      ::unlinkat(folder->fd.get(), tmp.c_str(), 0);
      return r;
    }
    if (::fsync(fd.get()) != 0) return drop();
  }
  if (::renameat(folder->fd.get(), tmp.c_str(), folder->fd.get(), name.c_str()) != 0) {
    auto err = last_os_error_text();
    ::unlinkat(folder->fd.get(), tmp.c_str(), 0);
    return fail(err);
  }
  // The content is in place; a folder that cannot be synced is not a failure of the write.
  sync_folder(*folder);
  return {};
}

Result<void> write_file_safely(const fs::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(kNulInPath);
  if (path.has_parent_path()) {
    if (auto r = create_dir_all(path.parent_path()); !r) return r;
  }
  auto target = resolve_links(path);
  if (!target) return fail(target.error());
  const std::string name = target->filename().native();
  if (!is_name_of_entry(name)) return fail(os_error_text(EISDIR));
  auto folder = open_folder(target->parent_path());
  if (!folder) return fail(folder.error());
  struct stat st;
  if (::fstatat(folder->fd.get(), name.c_str(), &st, 0) != 0) {
    if (errno != ENOENT) return fail(last_os_error_text());
    bool exists = false;
    if (auto r = write_new_file(*folder, name, bytes, exists); !r || !exists) return r;
    if (::fstatat(folder->fd.get(), name.c_str(), &st, 0) != 0) return fail(last_os_error_text());
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    // Only a plain entry is replaced; a link swapped in meanwhile is written through.
    struct stat entry;
    if (::fstatat(folder->fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode)) {
      auto r = replace_through_temporary(*folder, name, st, bytes);
      if (!r) return fail(r.error());
      if (*r == Replaced::Done) return {};
    }
  }
  return overwrite_in_place(*folder, name, bytes);
}

Result<void> create_file(const fs::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(kNulInPath);
  if (path.has_parent_path()) {
    if (auto r = create_dir_all(path.parent_path()); !r) return r;
  }
  const std::string name = path.filename().native();
  if (!is_name_of_entry(name)) return fail(os_error_text(EEXIST));
  auto folder = open_folder(path.parent_path());
  if (!folder) return fail(folder.error());
  bool exists = false;
  if (auto r = write_new_file(*folder, name, bytes, exists); !r) return r;
  if (exists) return fail(os_error_text(EEXIST));
  return {};
}

}  // namespace vostrel
