/*
 * Tests the commands that read and write user files by path. They cover byte-exact round trips,
 * conversion to the text the editor holds, content stamps, and the explained-failure form with
 * reason, size and limit. They also cover the size ceiling and its wording, and overwrites that
 * keep permissions. Each test works in a TempDir and builds its cases directly with put, chmod,
 * mkfifo and resize_file. path_to_page_text gives the string form in which file names that are not
 * UTF-8 survive a trip through the commands.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/test_support.h"
#include "common/utf8.h"
#include "documents/files.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;
using testing::TempDir;

TEST(FileCommands, RoundTripsBomNulAndLineBreaks) {
  TempDir dir;
  // There are 13 bytes: the three-byte mark, "one", CR LF, "two", NUL and LF. The read command
  // returns them unchanged, keeping the mark and the CR LF.
  const std::string text = std::string(
      "\xEF\xBB\xBF"
      "one\r\ntwo\0\n",
      13);
  put(dir / "in.txt", text);
  auto read = read_file_command((dir / "in.txt").string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->get<std::string>(), text);
  // The JSON string from the read is passed straight to the write, so both directions use the same
  // text form.
  ASSERT_TRUE(write_file_command((dir / "out.txt").string(), *read).ok());
  EXPECT_EQ(slurp(dir / "out.txt"), text);
}

// The text the editor holds for a file's bytes; the page's fromFileText gives
// the same for the same cases (file-format.spec.ts): a draft made from the
// file is exactly the text the tab holds.
TEST(FileCommands, EditorTextOfAFile) {
  // One leading mark is dropped, while a second one or one mid-text stays. CR LF and a lone CR
  // each become LF. So "a\r\r\nb" (a lone CR, then CR LF) and "a\n\rb" (LF, then a lone CR) both
  // give two LFs. Multibyte characters pass through unchanged.
  struct Case {
    std::string file;
    std::string editor;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xEF\xBB\xBF"
       "a\r\nb",
       "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r\r\nb", "a\n\nb"},
      {"a\n\rb", "a\n\nb"},
      {"end\r", "end\n"},
      {"\r\n", "\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "x",
       "\xEF\xBB\xBF"
       "x"},
      {"mid\xEF\xBB\xBF"
       "dle",
       "mid\xEF\xBB\xBF"
       "dle"},
      {"\xC3\xA9\r\n\xF0\x9F\x98\x80", "\xC3\xA9\n\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_text(c.file), c.editor) << c.file;
}

// Asked for it, a read answers the stamp of the file's bytes beside the text:
// the same bytes the same stamp, a change of one byte another.
TEST(FileCommands, AReadAnswersTheContentStampWhenAsked) {
  TempDir dir;
  put(dir / "a.txt", "one\r\ntwo");
  // The second argument asks for an explanation and the third for the stamp; together they turn
  // the answer into an object with "text" and "stamp".
  auto read = read_file_command((dir / "a.txt").string(), Json(true), Json(true));
  ASSERT_TRUE(read.ok()) << read.error();
  // The text here stays raw, CR LF included.
  EXPECT_EQ((*read)["text"], "one\r\ntwo");
  const std::string stamp = (*read)["stamp"].get<std::string>();
  EXPECT_EQ(stamp.size(), 16u);
  // The stamp equals content_stamp of the same bytes, and it is 16 characters long.
  EXPECT_EQ(stamp, content_stamp("one\r\ntwo"));
  EXPECT_NE(stamp, content_stamp("one\r\ntwO"));
  EXPECT_EQ(*read_file_command((dir / "a.txt").string(), Json(true)), "one\r\ntwo") << "not asked: the text alone";
  // A missing file asked for both still answers a "notFound" reason rather than a stamp.
  EXPECT_EQ((*read_file_command((dir / "none.txt").string(), Json(true), Json(true)))["reason"], "notFound");
}

TEST(FileCommands, EmptyFilesAndMissingFolders) {
  TempDir dir;
  auto path = dir / "new/folders/empty.txt";
  // write_file creates the missing "new/folders" parents and leaves a regular empty file behind.
  ASSERT_TRUE(write_file(path, "").ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(*read_file(path), "");
}

TEST(FileCommands, ReadFailures) {
  TempDir dir;
  // The literal is split so the escape \xDF does not absorb the following 'e'. The file holds five
  // bytes that are not valid UTF-8.
  put(dir / "latin1.txt",
      "Gr\xFC\xDF"
      "e");
  EXPECT_EQ(read_file_command((dir / "latin1.txt").string()).error(), "stream did not contain valid UTF-8");
  // The temp folder itself is refused with the system's directory error.
  EXPECT_EQ(read_file_command(dir.path().string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_command((dir / "none.txt").string()).error(), "No such file or directory (os error 2)");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A FIFO is refused as "not a regular file".
  EXPECT_EQ(read_file_command((dir / "fifo").string()).error(), "not a regular file");
}

// Asked to explain, a failed read answers what kind of failure it was, so the
// page tells "not there" from "there but unreadable" without reading English.
TEST(FileCommands, ExplainedReadFailures) {
  TempDir dir;
  put(dir / "latin1.txt",
      "Gr\xFC\xDF"
      "e");
  put(dir / "locked.txt", "secret");
  // Mode 0 makes the file unreadable to anyone who is not root.
  ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0), 0);
  // Root ignores permission bits, so for root the locked case gets an empty reason and is skipped
  // below.
  const bool root = ::geteuid() == 0;
  // Sparse: one byte over the limit costs no disk and is refused before any of it is read.
  const auto huge = dir / "huge.log";
  put(huge, "");
  // The file is one byte over the machine's limit.
  std::filesystem::resize_file(huge, text_size_limit() + 1);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    const char* reason;
    std::uint64_t size;
  } cases[] = {
      {dir / "none.txt", "notFound", 0},
      {dir / "no/folder/x.txt", "notFound", 0},
      {dir / "latin1.txt/x", "notFound", 0},
      {dir / "latin1.txt", "notUtf8", 5},
      {dir.path(), "notFile", 0},
      {dir / "fifo", "notFile", 0},
      {huge, "tooLarge", text_size_limit() + 1},
      {dir / "locked.txt", root ? "" : "denied", 0},
  };
  for (const auto& c : cases) {
    // An empty reason marks a case that cannot be produced on this machine.
    if (*c.reason == 0) continue;
    auto plain = read_file_command(c.path.string());
    ASSERT_FALSE(plain.ok()) << c.path;
    auto explained = read_file_command(c.path.string(), Json(true));
    ASSERT_TRUE(explained.ok()) << c.path;
    // The explained answer's "error" repeats the plain command's message exactly.
    EXPECT_EQ((*explained)["error"], plain.error()) << c.path;
    EXPECT_EQ((*explained)["reason"], c.reason) << c.path;
    // Size is 0 except for the five bytes that are not UTF-8 and the oversized file; a path
    // running through a regular file ("latin1.txt/x") counts as not found.
    EXPECT_EQ((*explained)["size"], c.size) << c.path;
    EXPECT_EQ((*explained)["limit"], text_size_limit()) << c.path;
  }
  // A readable file answers its text whether asked to explain or not.
  put(dir / "ok.txt", "fine");
  EXPECT_EQ(*read_file_command((dir / "ok.txt").string(), Json(true)), "fine");
}

TEST(FileCommands, TooLargeNamesTheSizeAndTheLimit) {
  TempDir dir;
  const auto huge = dir / "huge.log";
  put(huge, "");
  // The file is 2 << 30 = 2147483648 bytes. The message gives "2 GiB" and the exact count, then
  // describe_size of this machine's limit.
  std::filesystem::resize_file(huge, 2ull << 30);
  auto read = read_file_command(huge.string());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "file is too large: 2 GiB (2147483648 bytes); this editor holds at most " +
                              describe_size(text_size_limit()) + " on this machine");
  // The machine's limit never exceeds kTextCeiling, which is described as "512 MiB".
  EXPECT_LE(text_size_limit(), sizes::kTextCeiling);
  EXPECT_EQ(describe_size(sizes::kTextCeiling), "512 MiB");
  // describe_size turns 1536 = 1.5 × 1024 into "1.5 KiB", while 12, being under 1024, stays in
  // bytes.
  EXPECT_EQ(describe_size(1536), "1.5 KiB");
  EXPECT_EQ(describe_size(12), "12 bytes");
}

TEST(FileCommands, OverwriteKeepsModeAndReplacesWhole) {
  TempDir dir;
  auto path = dir / "script.sh";
  // The old content is longer than the new, so a leftover tail would show if the write only
  // overwrote a prefix.
  put(path, "a much longer old content than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_TRUE(write_file_command(path.string(), "short").ok());
  EXPECT_EQ(slurp(path), "short");
  // The 0755 mode set before the write is still there after it.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0755));
}

TEST(FileCommands, FileNamesThatAreNotUtf8TravelInThePagesForm) {
  TempDir dir;
  // The name contains bytes that are not valid UTF-8.
  const std::string name = "caf\xE9 \xFF.txt";
  put(dir / name, "latin-1 name");
  const std::string page = path_to_page_text((dir / name).string());
  // The command takes the page form and reaches the file with the original name bytes.
  auto read = read_file_command(page);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "latin-1 name");
  ASSERT_TRUE(write_file_command(page, "saved").ok());
  EXPECT_EQ(slurp(dir / name), "saved");
  // The folder still holds exactly one entry, so the write replaced that same file and made no
  // other.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileCommands, WriteIntoAFolderPathFails) {
  TempDir dir;
  put(dir / "plain", "x");
  // "plain" is a file, so no folder can be made under it and the write fails.
  EXPECT_FALSE(write_file_command((dir / "plain/sub.txt").string(), "y").ok());
  // The failed write leaves the blocking file's content unchanged.
  EXPECT_EQ(slurp(dir / "plain"), "x");
}

}  // namespace
}  // namespace vostrel::documents
