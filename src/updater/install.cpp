/*
 * Finds the file an update replaces, checks that a downloaded package is the right kind of
 * executable, swaps it in atomically and starts it. install_target relies on detect_package_kind
 * to choose between an AppImage file and the running executable. install_executable writes through
 * a temporary file and a rename. relaunch marks inherited descriptors close-on-exec before calling
 * execv.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/os_error.h"
#include "updater/manifest.h"

#ifndef CLOSE_RANGE_CLOEXEC
// Supplies the close_range flag when the system headers lack it.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace vostrel::updater {

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  // The kernel's link is read instead of argv[0], so the path does not depend on how the program
  // was started.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return p;
}

Result<std::filesystem::path> install_target(const InstallProbe& probe) {
  std::filesystem::path p =
      detect_package_kind(probe) == "appimage" ? std::filesystem::path(*probe.appimage) : probe.executable;
  if (p.empty()) return fail("the running executable could not be found");
  std::error_code ec;
  auto resolved = std::filesystem::canonical(p, ec);  // replace the file, not a link to it
  if (ec) return fail(os_error_text(ec.value()));
  return resolved;
}

bool may_replace(const std::filesystem::path& target) {
  // Creating the temporary file needs write permission on the folder and entering it needs search
  // permission; the target's own mode does not matter because rename replaces it.
  return ::access(target.parent_path().c_str(), W_OK | X_OK) == 0;
}

Result<void> check_executable_package(std::string_view b) {
  // ELF magic, 64-bit class, little-endian, machine EM_X86_64 (62).
  if (b.size() < 20 ||
      b.substr(0, 4) !=
          "\x7f"
          "ELF" ||
      b[4] != 2 || b[5] != 1 || static_cast<unsigned char>(b[18]) != 62 || b[19] != 0)
    return fail("the update package is not an x86-64 Linux executable");
  return {};
}

Result<void> install_executable(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  // The stat gives the mode copied onto the new file and rules out directories and other
  // non-regular targets.
  if (::stat(target.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail("the installed program is not a regular file: " + target.string());

  // A hidden name beside the target keeps the rename on one filesystem, where it is atomic;
  // mkostemp fills in the six X's.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600: nobody else sees it half-written
  if (fd < 0) return fail(last_os_error_text());
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(os_error_text(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename means a crash cannot leave the target's name on incomplete data.
  if (::fsync(fd) != 0) return abandon(errno);
  // 07777 keeps the permission, setuid, setgid and sticky bits but drops the file-type bits of
  // st_mode.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(os_error_text(err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return fail(os_error_text(err));
  }
  // Make the rename itself durable.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> relaunch(const std::filesystem::path& executable) {
  // Descriptors 3 and up are marked close-on-exec rather than closed, so the process keeps working
  // ones if execv fails. Where close_range fails, each descriptor up to the open limit, capped at
  // 65536, is marked one by one.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  std::string path = executable.string();
  // argv[0] is the path itself, with no other arguments.
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return fail(last_os_error_text());
}

}  // namespace vostrel::updater
