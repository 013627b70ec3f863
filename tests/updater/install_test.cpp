/*
 * Exercises the updater's install step on real files inside a scratch folder that each test
 * creates for itself. install_executable swaps a program for a new file moved into place, and
 * check_executable_package filters update bytes by their ELF header. install_target and
 * may_replace pick and vet the file to overwrite, and relaunch execs the new program.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/temp_dir.h"

namespace vostrel::updater {
namespace {

namespace fs = std::filesystem;
using testing::elf_bytes;
using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Install, ReplacesTheExecutableAtomicallyKeepingItsMode) {
  TempDir dir;
  fs::path exe = dir.path / "vostrel";
  write_file(exe, elf_bytes("old"));
  // Mode 0751 is unusual enough that seeing it again afterwards shows the old permission bits were
  // carried over to the new file.
  ASSERT_EQ(::chmod(exe.c_str(), 0751), 0);
  struct stat before {};
  ::stat(exe.c_str(), &before);

  // A process that has the old file open keeps reading the old program.
  int old_fd = ::open(exe.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  // The new bytes go to a new inode that is then moved over the path, so the descriptor opened
  // above still reads the old inode.
  auto ok = install_executable(exe, elf_bytes("new program"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(exe), elf_bytes("new program"));
  struct stat after {};
  ::stat(exe.c_str(), &after);
  // Masking with 07777 drops the file-type bits, leaving only permission, setuid, setgid and
  // sticky bits to compare.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file, moved over the old one";
  EXPECT_EQ(entries(dir.path), 1) << "no temporary file left behind";

  // The test expects elf_bytes("old") to be 67 bytes with the payload at offset 64; the 68th byte
  // stays zero, so std::string(buf + 64) ends right after "old".
  char buf[68] = {0};
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf - 1, 0), 67);
  EXPECT_EQ(std::string(buf + 64), "old");
  ::close(old_fd);
}

TEST(Install, FailureLeavesNothingBehind) {
  TempDir dir;
  // The target does not exist, so the call must fail without leaving a temporary file in the
  // folder.
  auto r = install_executable(dir.path / "missing", elf_bytes("x"));
  ASSERT_FALSE(r);
  // os error 2 is ENOENT, the errno for a missing file.
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
  EXPECT_EQ(entries(dir.path), 0);

  // A folder in place of the program is not replaced.
  fs::create_directories(dir.path / "dir");
  EXPECT_FALSE(install_executable(dir.path / "dir", elf_bytes("x")));
  EXPECT_EQ(entries(dir.path), 1);
}

TEST(Install, OnlyX86_64ElfExecutablesAreInstalled) {
  EXPECT_TRUE(check_executable_package(elf_bytes("")));
  std::string arm = elf_bytes("");
  arm[18] = (char)183;  // aarch64
  std::string elf32 = elf_bytes("");
  // Byte 4 of the ELF identification is the class, and 1 marks a 32-bit file.
  elf32[4] = 1;
  // Each rejected input differs in one way: empty, only the magic, a shell script, another
  // machine, the 32-bit class, and gzip data.
  for (const std::string& bad : {std::string(""),
                                 std::string("\x7f"
                                             "ELF"),
                                 std::string("#!/bin/sh\necho hi\n"), arm, elf32,
                                 std::string("\x1f\x8b\x08\x00 gzip data padding to twenty bytes")})
    EXPECT_FALSE(check_executable_package(bad));
  EXPECT_EQ(check_executable_package("MZ").error(), "the update package is not an x86-64 Linux executable");
}

TEST(Install, TargetIsTheResolvedExecutableOrTheAppImage) {
  TempDir dir;
  write_file(dir.path / "real", "x");
  fs::create_symlink(dir.path / "real", dir.path / "link");
  write_file(dir.path / "app.AppImage", "x");

  InstallProbe probe;
  probe.executable = dir.path / "link";
  // The symlink is resolved, so the replacement lands on the real file and the link keeps pointing
  // at it.
  EXPECT_EQ(*install_target(probe), fs::canonical(dir.path / "real"));
  probe.appimage = (dir.path / "app.AppImage").string();
  probe.appdir = (dir.path / "mount").string();
  // The AppImage is chosen only when the executable lies under the appdir mount; otherwise the
  // variables are not taken as this process's own.
  EXPECT_EQ(*install_target(probe), fs::canonical(dir.path / "real")) << "not started from that AppImage";
  probe.executable = dir.path / "mount" / "usr" / "bin" / "vostrel";
  EXPECT_EQ(*install_target(probe), fs::canonical(dir.path / "app.AppImage"));
  probe = {};
  EXPECT_FALSE(install_target(probe));

  auto self = running_executable();
  ASSERT_TRUE(self) << self.error();
  EXPECT_EQ(self->filename(), "test_updater");
}

TEST(Install, MayReplaceOnlyWhereTheFolderIsWritable) {
  TempDir dir;
  write_file(dir.path / "vostrel", elf_bytes("old"));
  EXPECT_TRUE(may_replace(dir.path / "vostrel"));
  EXPECT_FALSE(may_replace(dir.path / "missing" / "vostrel"));
  if (::geteuid() != 0) {  // root may write anywhere
    fs::create_directory(dir.path / "locked");
    ::chmod((dir.path / "locked").c_str(), 0555);
    // 0555 leaves the folder readable but not writable; the mode is put back afterwards so the
    // folder can be removed.
    EXPECT_FALSE(may_replace(dir.path / "locked" / "vostrel"));
    ::chmod((dir.path / "locked").c_str(), 0755);
  }
}

TEST(Install, RelaunchExecsWithoutPassingOnDescriptors) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable, like a socket without close-on-exec
  fs::path script = dir.path / "probe.sh";
  // Exit 0 when the descriptor did not survive the exec, 3 when it did.
  write_file(script, "#!/bin/sh\n[ -e /proc/self/fd/" + std::to_string(fds[1]) + " ] && exit 3\nexit 0\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

  // relaunch runs in a forked child, so a successful exec replaces the child and the script's exit
  // code becomes the child's status.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit(99) is reached only if relaunch returned, so a failed exec shows as status 99 instead of
  // 0.
  if (pid == 0) {
    (void)relaunch(script);
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The path does not exist, so the exec fails and relaunch returns here in the test process with
  // the ENOENT text.
  auto r = relaunch(dir.path / "does-not-exist");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::updater
