/*
 * Tests the file helpers read_text_file, write_atomic, create_private_dir_all, write_file_safely
 * and create_file on a real filesystem under a TempDir. Errors are compared as the system text
 * followed by "(os error N)", so each case also pins the errno. File size limits set through
 * run_with_file_size_limit make writes fail part way, which lets the tests check that the original
 * survives and no temporary is left. Some cases need root, a mountable tmpfs or a second process,
 * and they skip when they cannot run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  // Sorted so directory contents compare independently of iteration order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadTextFile, KeepsBomAndNulAndRefusesOtherEncodings) {
  // Content comes back raw: the BOM, the CRLF and NUL bytes survive and an empty file is fine.
  // Only invalid UTF-8 is refused.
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

TEST(ReadTextFile, LargeFilesComeWholeAndAreCheckedToTheirLastByte) {
  TempDir dir;
  // The string is 9 MiB + 3 bytes. The replace puts a four-byte UTF-8 sequence at positions size-5
  // to size-2, so the last byte stays 'a' and the text is valid.
  std::string big(9 * 1024 * 1024 + 3, 'a');
  big.replace(big.size() - 5, 4, "\xF0\x9F\x98\x80");
  put(dir / "big", big);
  auto read = read_text_file(dir / "big");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(*read == big);
  // A lone 0xE9 as the final byte makes only the very end invalid, so the check must reach the
  // last byte.
  big.back() = '\xE9';
  put(dir / "big", big);
  EXPECT_EQ(read_text_file(dir / "big").error(), "stream did not contain valid UTF-8");
}

TEST(ReadTextFile, FailuresCarryTheSystemText) {
  TempDir dir;
  EXPECT_EQ(read_text_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(dir.path()).error(), "Is a directory (os error 21)");
  // A path with an embedded NUL cannot be passed to the system as a C string and is refused by
  // name.
  EXPECT_EQ(read_text_file(std::string("a\0b", 3)).error(), "path contains a NUL byte");
}

TEST(ReadTextFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Opening a FIFO for reading would block until a writer appears; this call returns the refusal
  // instead.
  EXPECT_EQ(read_text_file(dir / "pipe").error(), "not a regular file");
}

TEST(WriteAtomic, CreatesFoldersAndReplacesWhole) {
  TempDir dir;
  auto target = dir / "a/b/session.json";
  ASSERT_TRUE(write_atomic(target, "first, longer content").ok());
  // The temporary sits beside the target with .tmp in place of the extension. A leftover with that
  // name is taken over and is gone after the rename.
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
  // The temporary made for x.txt is removed after the failed move.
  EXPECT_FALSE(fs::exists(dir / "drafts/x.tmp"));
}

TEST(WriteAtomic, WriteFailingPartWayKeepsOldContent) {
  TempDir dir;
  auto target = dir / "settings.json";
  put(target, "old settings");
  // Under a 4096-byte file size limit the 100000-byte write fails with EFBIG (27), and the target
  // keeps its old text.
  auto msg = run_with_file_size_limit(4096, [&] {
    auto r = write_atomic(target, std::string(100000, 'x'));
    return r.ok() ? std::string("written") : r.error();
  });
  EXPECT_EQ(msg, "File too large (os error 27)");
  EXPECT_EQ(slurp(target), "old settings");
}

// The program's own folders and files are owner-only whatever the umask, and
// a folder of its own left open by an earlier start is closed up.
TEST(WriteAtomic, OwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // With umask 0, a plain creation would give 0777 folders and 0666 files.
  const mode_t old_umask = ::umask(0);
  auto r = write_atomic(dir / "cfg/drafts/a.txt", "draft");
  const auto made = create_private_dir_all(dir / "cfg/themes");
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0777);
  const auto closed = create_private_dir_all(dir / "open");
  // A leftover settings.tmp at 0666 is reused by the next write, and the result still ends at
  // 0600.
  put(dir / "cfg/settings.tmp", "leftover");
  ::chmod((dir / "cfg/settings.tmp").c_str(), 0666);
  const auto again = write_atomic(dir / "cfg/settings.json", "{}");
  ::umask(old_umask);
  // The umask was restored before any ASSERT, since an ASSERT returns early and would otherwise
  // leave it at 0 for later tests.
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(made.ok() && closed.ok() && again.ok());
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir / "cfg"), 0700u);
  EXPECT_EQ(mode(dir / "cfg/drafts"), 0700u);
  EXPECT_EQ(mode(dir / "cfg/themes"), 0700u);
  EXPECT_EQ(mode(dir / "open"), 0700u);
  EXPECT_EQ(mode(dir / "cfg/drafts/a.txt"), 0600u);
  EXPECT_EQ(mode(dir / "cfg/settings.json"), 0600u) << "a reused leftover is made owner-only too";
}

// Whatever the umask, every folder made is exactly 0700, the missing parents
// included; a link standing for the folder is followed but its target's mode
// stays as it was.
TEST(CreatePrivateDirAll, ExactlyOwnerOnlyAndNeverThroughALink) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // Even masks 0277 and 0777, which would strip owner bits from a plain mkdir, end with 0700
  // folders, parents included.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    TempDir dir;
    const mode_t old_umask = ::umask(mask);
    const auto made = create_private_dir_all(dir / "share/com.vostrel.app");
    ::umask(old_umask);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(mode(dir / "share"), 0700u) << std::oct << mask;
    EXPECT_EQ(mode(dir / "share/com.vostrel.app"), 0700u) << std::oct << mask;
  }
  TempDir dir;
  fs::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 01777);
  // cfg is a link to a sticky, world-writable 01777 folder. Creating through it, with or without a
  // trailing slash, succeeds and leaves that folder's mode alone, while the drafts folder made
  // inside it is 0700.
  fs::create_directory_symlink(dir / "shared", dir / "cfg");
  const mode_t old_umask = ::umask(0);
  const auto through = create_private_dir_all(dir / "cfg");
  const auto slash = create_private_dir_all(dir / "cfg/");
  const auto inside = write_atomic(dir / "cfg/drafts/a.txt", "draft");
  ::umask(old_umask);
  ASSERT_TRUE(through.ok() && slash.ok() && inside.ok());
  EXPECT_EQ(mode(dir / "shared"), 01777u);
  EXPECT_EQ(mode(dir / "shared/drafts"), 0700u);
}

// Another process keeps replacing the document's folder by a link to another
// folder and back while the editor saves into it. Each save lands whole in
// one of the two folders, and no temporary file is left in either.
TEST(WriteFileSafely, AFolderSwappedDuringTheSaveNeitherSplitsItNorLeavesTemporaries) {
  TempDir dir;
  const fs::path folder = dir / "docs", aside = dir / "docs.real", other = dir / "other";
  fs::create_directories(folder);
  fs::create_directories(other);
  put(folder / "doc.txt", std::string(4096, '-'));
  put(other / "doc.txt", std::string(4096, '-'));
  const std::string f = folder.string(), a = aside.string(), o = other.string();
  // The child repeatedly renames docs aside, puts a link to other in its place, removes the link
  // and renames docs back, until the parent kills it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) {  // ended by the parent
      if (::rename(f.c_str(), a.c_str()) != 0) continue;
      (void)::symlink(o.c_str(), f.c_str());
      (void)::unlink(f.c_str());
      (void)::rename(a.c_str(), f.c_str());
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Up to 400 saves run within 3 seconds. Save i writes 4096 + i copies of the letter 'a' + i %
  // 26, so a file mixing two saves would hold two letters.
  for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
    (void)write_file_safely(folder / "doc.txt", std::string(4096 + i, static_cast<char>('a' + i % 26)));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL can stop the child while docs is renamed aside, so the real folder is taken from
  // whichever name holds it.
  const fs::path real = fs::is_directory(aside) ? aside : folder;
  for (const fs::path& d : {real, other}) {
    EXPECT_EQ(names_in(d), std::vector<std::string>{"doc.txt"}) << d;
    const std::string text = slurp(d / "doc.txt");
    // Checked before text[0] is read.
    ASSERT_FALSE(text.empty()) << d;
    EXPECT_EQ(text, std::string(text.size(), text[0])) << d << ": one save whole";
  }
}

TEST(WriteFileSafely, CreatesAndReplacesKeepingMode) {
  TempDir dir;
  auto target = dir / "deep/new/file.txt";
  // The missing parents are created. The replace keeps the 0640 mode set on the file, and an empty
  // text is accepted.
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
  // The link is relative and resolves from links/.
  fs::create_symlink("../real/target.txt", dir / "links/link.txt");
  ASSERT_TRUE(write_file_safely(dir / "links/link.txt", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "links/link.txt"));
  EXPECT_EQ(slurp(dir / "real/target.txt"), "new");
  // No temporary is left beside the target.
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"target.txt"});
  // A dangling link gets its target created.
  fs::create_symlink("made.txt", dir / "real/dangling");
  // made.txt resolves against the link's own folder, real/.
  ASSERT_TRUE(write_file_safely(dir / "real/dangling", "made").ok());
  EXPECT_EQ(slurp(dir / "real/made.txt"), "made");
  EXPECT_TRUE(fs::is_symlink(dir / "real/dangling"));
}

TEST(WriteFileSafely, HardLinkedFileIsWrittenInPlace) {
  TempDir dir;
  put(dir / "a.txt", "old");
  fs::create_hard_link(dir / "a.txt", dir / "b.txt");
  // The other name sees the new text, so the file's inode is written rather than replaced.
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

// Every way a save can go: through a temporary file, or in place for a file
// that must keep its identity. None may cut the original when the new text
// does not fit (here: the file size limit stops the write).
TEST(WriteFileSafely, NoRoomLeavesTheOriginalWholeInEveryCase) {
  struct Case {
    const char* what;
    std::function<fs::path(const TempDir&)> make;
    // as_other_user cases switch to another user, which needs root; without root they are skipped.
    bool as_other_user = false;
  } cases[] = {
      {"one link",
       [](const TempDir& d) {
         put(d / "doc.txt", "precious");
         return d / "doc.txt";
       }},
      {"hard links",
       [](const TempDir& d) {
         put(d / "doc.txt", "precious");
         fs::create_hard_link(d / "doc.txt", d / "twin.txt");
         return d / "doc.txt";
       }},
      {"longest name",
       [](const TempDir& d) {
         // A 255-byte name, the usual limit for a single name.
         put(d / std::string(255, 'n'), "precious");
         return d / std::string(255, 'n');
       }},
      {"folder without room for a temporary file",
       [](const TempDir& d) {
         // The file is writable by anyone, but the 0555 folder lets the other user create nothing
         // beside it.
         put(d / "locked/doc.txt", "precious");
         ::chmod((d / "locked/doc.txt").c_str(), 0666);
         ::chmod((d / "locked").c_str(), 0555);
         return d / "locked/doc.txt";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_other_user && ::geteuid() != 0) continue;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path target = c.make(dir);
    const auto before = names_in(target.parent_path());
    for (std::size_t length : {std::size_t(6), std::size_t(100000)}) {
      // Shorter and longer than the original: neither may shorten or overwrite it.
      auto msg = run_with_file_size_limit(length == 6 ? 4 : 4096, [&] {
        if (c.as_other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("no other user");
        auto r = write_file_safely(target, std::string(length, 'x'));
        return r.ok() ? std::string("written") : r.error();
      });
      EXPECT_EQ(msg, "File too large (os error 27)");
      EXPECT_EQ(slurp(target), "precious");
      // No temporary is left in the folder.
      EXPECT_EQ(names_in(target.parent_path()), before);
    }
    // With room the same save goes through and a twin link sees it.
    ::chmod(target.parent_path().c_str(), 0755);
    // The folder was made writable again first, so the locked case can save too.
    ASSERT_TRUE(write_file_safely(target, "fresh").ok());
    EXPECT_EQ(slurp(target), "fresh");
    if (fs::exists(dir / "twin.txt")) {
      EXPECT_EQ(slurp(dir / "twin.txt"), "fresh");
    }
  }
}

// A real full disk: a small tmpfs, mounted only where the test may mount.
TEST(WriteFileSafely, FullDiskUnderAHardLinkedFile) {
  TempDir dir;
  // Mounting needs privileges, so the test is skipped where it cannot mount.
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Detaches the mount on scope exit, even when an assertion returns early.
  struct Unmount {
    const fs::path& p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  const std::string original(40000, 'o');
  put(dir / "doc.txt", original);
  fs::create_hard_link(dir / "doc.txt", dir / "twin.txt");
  {
    // Fill what is left.
    std::ofstream filler(dir / "filler", std::ios::binary);
    // Writes 4096-byte blocks until a write fails, which leaves the tmpfs full.
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  // 80000 bytes no longer fit, so the save fails with ENOSPC (28) and the hard-linked original
  // stays whole.
  auto r = write_file_safely(dir / "doc.txt", std::string(80000, 'n'));
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  EXPECT_EQ(slurp(dir / "doc.txt"), original);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc.txt", "filler", "twin.txt"}));
  fs::remove(dir / "filler");
  // Once the filler is gone the save succeeds, and the twin sees the new text.
  ASSERT_TRUE(write_file_safely(dir / "doc.txt", std::string(80000, 'n')).ok());
  EXPECT_EQ(slurp(dir / "twin.txt"), std::string(80000, 'n'));
}

TEST(WriteFileSafely, ReadOnlyFileStaysRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // The folder is opened to every user so that the other user may create files in it.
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
  // The other user may write the folder but not the file, and the save is refused with EACCES (13)
  // instead of replacing the file.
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
  // A regular file in the middle of the path makes the save fail.
  EXPECT_FALSE(write_file_safely(dir / "file/child.txt", "x").ok());
  EXPECT_EQ(write_file_safely(std::string((dir / "a").string() + '\0' + "b"), "x").error(), "path contains a NUL byte");
  // The NUL path is refused before anything is created at the part before the NUL.
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// Only where nothing is at the path: whatever is there (a file, a folder, a
// link to a file, a dangling link) stays as it was, and nothing is created
// through a link.
TEST(CreateFile, WritesOnlyWhereNothingIs) {
  TempDir dir;
  put(dir / "there.txt", "the file's own");
  fs::create_directories(dir / "folder");
  fs::create_symlink("there.txt", dir / "link.txt");
  fs::create_symlink("nowhere.txt", dir / "dangling.txt");
  struct Case {
    const char* name;
    std::string error;
  };
  // Every existing entry gives EEXIST (17), and a dangling link counts as existing. A new path
  // gets its missing folders.
  const std::string exists = "File exists (os error 17)";
  for (const Case& c : std::vector<Case>{{"there.txt", exists},
                                         {"folder", exists},
                                         {"link.txt", exists},
                                         {"dangling.txt", exists},
                                         {"new/deep/made.txt", ""}}) {
    auto r = create_file(dir / c.name, "typed");
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.name;
  }
  EXPECT_EQ(slurp(dir / "there.txt"), "the file's own");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The dangling link's target was not created.
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_EQ(slurp(dir / "new/deep/made.txt"), "typed");
  // The test folder itself also counts as existing.
  EXPECT_EQ(create_file(dir.path(), "x").error(), exists);
}

}  // namespace
}  // namespace vostrel
