#include <gtest/gtest.h>

#include <sys/stat.h>

#include "commands/files.h"
#include "common/utf8.h"
#include "common/test_support.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;
using testing::TempDir;

TEST(FileCommands, RoundTripsBomNulAndLineBreaks) {
  TempDir dir;
  const std::string text = std::string("\xEF\xBB\xBF" "one\r\ntwo\0\n", 13);
  put(dir / "in.txt", text);
  auto read = read_file_command((dir / "in.txt").string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->get<std::string>(), text);
  ASSERT_TRUE(write_file_command((dir / "out.txt").string(), *read).ok());
  EXPECT_EQ(slurp(dir / "out.txt"), text);
}

TEST(FileCommands, EmptyFilesAndMissingFolders) {
  TempDir dir;
  auto path = dir / "new/folders/empty.txt";
  ASSERT_TRUE(write_file(path, "").ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(*read_file(path), "");
}

TEST(FileCommands, ReadFailures) {
  TempDir dir;
  put(dir / "latin1.txt", "Gr\xFC\xDF" "e");
  EXPECT_EQ(read_file_command((dir / "latin1.txt").string()).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_command(dir.path().string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_command((dir / "none.txt").string()).error(), "No such file or directory (os error 2)");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file_command((dir / "fifo").string()).error(), "not a regular file");
}

TEST(FileCommands, OverwriteKeepsModeAndReplacesWhole) {
  TempDir dir;
  auto path = dir / "script.sh";
  put(path, "a much longer old content than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  ASSERT_TRUE(write_file_command(path.string(), "short").ok());
  EXPECT_EQ(slurp(path), "short");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0755));
}

TEST(FileCommands, FileNamesThatAreNotUtf8TravelInThePagesForm) {
  TempDir dir;
  const std::string name = "caf\xE9 \xFF.txt";
  put(dir / name, "latin-1 name");
  const std::string page = path_to_page_text((dir / name).string());
  auto read = read_file_command(page);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, "latin-1 name");
  ASSERT_TRUE(write_file_command(page, "saved").ok());
  EXPECT_EQ(slurp(dir / name), "saved");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileCommands, WriteIntoAFolderPathFails) {
  TempDir dir;
  put(dir / "plain", "x");
  EXPECT_FALSE(write_file_command((dir / "plain/sub.txt").string(), "y").ok());
  EXPECT_EQ(slurp(dir / "plain"), "x");
}

}  // namespace
}  // namespace vostrel::documents
