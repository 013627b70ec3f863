#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/fs_io.h"
#include "common/test_support.h"

namespace vostrel {
namespace {

using testing::put;
using testing::run_with_file_size_limit;
using testing::slurp;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadTextFile, KeepsBomAndNulAndRefusesOtherEncodings) {
  TempDir dir;
  put(dir / "bom", "\xEF\xBB\xBFhi\r\n");
  put(dir / "nul", std::string("a\0b", 3));
  put(dir / "latin1", "caf\xE9");
  put(dir / "empty", "");
  EXPECT_EQ(*read_text_file(dir / "bom"), "\xEF\xBB\xBFhi\r\n");
  EXPECT_EQ(*read_text_file(dir / "nul"), std::string("a\0b", 3));
  EXPECT_EQ(*read_text_file(dir / "empty"), "");
  EXPECT_EQ(read_text_file(dir / "latin1").error(), "stream did not contain valid UTF-8");
}

TEST(ReadTextFile, FailuresCarryTheSystemText) {
  TempDir dir;
  EXPECT_EQ(read_text_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir.path()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text_file(std::string("a\0b", 3)).error(), "path contains a NUL byte");
}

TEST(ReadTextFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_text_file(dir / "pipe").error(), "not a regular file");
}

TEST(WriteAtomic, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  auto target = dir / "a/b/session.json";
  ASSERT_TRUE(write_atomic(target, "first, longer content").ok());
  put(dir / "a/b/session.tmp", "leftover of an earlier failure");
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"session.json"});
}

TEST(WriteAtomic, FailedMoveKeepsTargetAndRemovesTemporary) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file.
  put(dir / "drafts/x.txt/keep", "old");
  auto r = write_atomic(dir / "drafts/x.txt", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(slurp(dir / "drafts/x.txt/keep"), "old");
  EXPECT_FALSE(fs::exists(dir / "drafts/x.tmp"));
}

TEST(WriteAtomic, WriteFailingPartWayKeepsOldContent) {
  TempDir dir;
  auto target = dir / "settings.json";
  put(target, "old settings");
  auto msg = run_with_file_size_limit(4096, [&] {
    auto r = write_atomic(target, std::string(100000, 'x'));
    return r.ok() ? std::string("written") : r.error();
  });
  EXPECT_EQ(msg, "File too large (os error 27)");
  EXPECT_EQ(slurp(target), "old settings");
}

TEST(WriteFileSafely, CreatesAndReplacesKeepingMode) {
  TempDir dir;
  auto target = dir / "deep/new/file.txt";
  ASSERT_TRUE(write_file_safely(target, "one").ok());
  EXPECT_EQ(slurp(target), "one");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_safely(target, "").ok());
  EXPECT_EQ(slurp(target), "");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir / "deep/new"), std::vector<std::string>{"file.txt"});
}

TEST(WriteFileSafely, SymbolicLinkStaysALink) {
  TempDir dir;
  put(dir / "real/target.txt", "old");
  fs::create_directories(dir / "links");
  fs::create_symlink("../real/target.txt", dir / "links/link.txt");
  ASSERT_TRUE(write_file_safely(dir / "links/link.txt", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "links/link.txt"));
  EXPECT_EQ(slurp(dir / "real/target.txt"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"target.txt"});
  // A dangling link gets its target created.
  fs::create_symlink("made.txt", dir / "real/dangling");
  ASSERT_TRUE(write_file_safely(dir / "real/dangling", "made").ok());
  EXPECT_EQ(slurp(dir / "real/made.txt"), "made");
  EXPECT_TRUE(fs::is_symlink(dir / "real/dangling"));
}

TEST(WriteFileSafely, HardLinkedFileIsWrittenInPlace) {
  TempDir dir;
  put(dir / "a.txt", "old");
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  ASSERT_TRUE(write_file_safely(dir / "a.txt", "new").ok());
  EXPECT_EQ(slurp(dir / "b.txt"), "new");
}

TEST(WriteFileSafely, WriteFailingPartWayKeepsOldContent) {
  TempDir dir;
  auto target = dir / "doc.txt";
  put(target, "precious");
  auto msg = run_with_file_size_limit(4096, [&] {
    auto r = write_file_safely(target, std::string(100000, 'x'));
    return r.ok() ? std::string("written") : r.error();
  });
  EXPECT_EQ(msg, "File too large (os error 27)");
  EXPECT_EQ(slurp(target), "precious");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.txt"});
}

TEST(WriteFileSafely, ReadOnlyFileStaysRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  put(dir / "ro.txt", "keep");
  ASSERT_EQ(::chmod((dir / "ro.txt").c_str(), 0444), 0);
  // As an ordinary user who may write the folder but not the file.
  auto msg = run_with_file_size_limit(RLIM_INFINITY, [&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no other user");
    auto r = write_file_safely(dir / "ro.txt", "changed");
    return r.ok() ? std::string("written") : r.error();
  });
  if (msg == "no other user") GTEST_SKIP() << msg;
  EXPECT_EQ(msg, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(dir / "ro.txt"), "keep");
}

TEST(WriteFileSafely, RefusesWhatCannotBeWritten) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // No reader: fails at once rather than blocking.
  EXPECT_EQ(write_file_safely(dir / "pipe", "x").error(), "No such device or address (os error 6)");
  EXPECT_EQ(write_file_safely(dir.path(), "x").error(), "Is a directory (os error 21)");
  put(dir / "file", "x");
  EXPECT_FALSE(write_file_safely(dir / "file/child.txt", "x").ok());
  EXPECT_EQ(write_file_safely(std::string((dir / "a").string() + '\0' + "b"), "x").error(),
            "path contains a NUL byte");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
}  // namespace vostrel
