/*
 * Tests the draft store kept in the "drafts" subfolder of the config path: the id rule, exact-byte
 * writes and reads, deletion, listing, and the command wrappers that answer JSON. Each fixture
 * test gets a `config` folder that does not exist yet, and a `no_config` for which the folder
 * cannot be found. The tests show that the id check comes before the folder lookup and that a
 * write leaves no ".tmp" file behind. They also show that explained reads return failures as data
 * carrying a reason, the size and the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/config_folder_fixture.h"
#include "documents/drafts.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;

class DraftsTest : public testing::ConfigFolderTest {
 protected:
  // The tests use this path to place and inspect draft files directly, so they can build cases
  // that write_draft would not make, such as a file that is not valid UTF-8.
  std::filesystem::path drafts() const { return *config / "drafts"; }
};

// Accepted ids are nonempty, at most 128 bytes, and made of lowercase letters, digits and '-'.
// Underscore, dot, space, non-ASCII bytes, "../x" and an embedded NUL are each refused. The NUL
// case is built with an explicit length of 3 so that the byte survives into the string.
TEST(DraftId, Rule) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"", false},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"0b6f3c1e-8d2a-4f5b-9c7e-1a2b3c4d5e6f", true},
      {"t1712345678901-k3j9", true},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {"../x", false},
      {std::string("a\0b", 3), false},
  };
  // The id is streamed so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(is_valid_draft_id(c.id), c.valid) << c.id;
}

TEST_F(DraftsTest, WriteCreatesFoldersAndRoundTripsExactText) {
  // The config folder is absent here, so the write has to create both the config folder and the
  // drafts folder.
  ASSERT_FALSE(std::filesystem::exists(*config));
  // There are nine bytes: a three-byte UTF-8 byte-order mark, 'a', NUL, 'b', CR, LF and 'c'. The
  // explicit length keeps the NUL and everything after it, so the round trip proves the draft is
  // stored as raw bytes.
  const std::string text = std::string(
      "\xEF\xBB\xBF"
      "a\0b\r\nc",
      9);
  ASSERT_TRUE(write_draft(config, "t1", text).ok());
  // A draft is stored as "<id>.txt". Reading the file itself, not only read_draft, shows that
  // nothing is changed on the way to disk.
  EXPECT_EQ(slurp(drafts() / "t1.txt"), text);
  EXPECT_EQ(*read_draft(config, "t1"), text);
  // Overwriting with empty text has to truncate the old bytes and read back as "", not as a
  // missing draft.
  ASSERT_TRUE(write_draft(config, "t1", "").ok());
  EXPECT_EQ(*read_draft(config, "t1"), "");
  // Neither write leaves "t1.tmp" beside the draft.
  EXPECT_FALSE(std::filesystem::exists(drafts() / "t1.tmp"));
}

TEST_F(DraftsTest, ReadAndDeleteOfAMissingDraft) {
  // A missing draft is an error carrying the system's not-found message.
  EXPECT_EQ(read_draft(config, "never").error(), "No such file or directory (os error 2)");
  // Deleting a draft that is not there succeeds, so deleting twice is harmless.
  EXPECT_TRUE(delete_draft(config, "never").ok());
  ASSERT_TRUE(write_draft(config, "d1", "x").ok());
  ASSERT_TRUE(delete_draft(config, "d1").ok());
  EXPECT_FALSE(std::filesystem::exists(drafts() / "d1.txt"));
}

TEST_F(DraftsTest, RefusalsComeFirst) {
  // With `no_config` and a bad id, the answer is still "invalid draft id", so the id is checked
  // before the folder is looked up.
  EXPECT_EQ(read_draft(no_config, "a_b").error(), "invalid draft id");
  EXPECT_EQ(write_draft(no_config, "", "x").error(), "invalid draft id");
  EXPECT_EQ(delete_draft(config, "a.b").error(), "invalid draft id");
  EXPECT_EQ(read_draft(no_config, "ok").error(), "failed to get config dir: unknown path");
  EXPECT_EQ(write_draft(no_config, "ok", "x").error(), "failed to get config dir: unknown path");
  EXPECT_EQ(delete_draft(no_config, "ok").error(), "failed to get config dir: unknown path");
  // None of these refused calls creates the config folder, not even the delete that had a real
  // config.
  EXPECT_FALSE(std::filesystem::exists(*config));
}

TEST_F(DraftsTest, ReadOfNonUtf8Draft) {
  put(drafts() / "x.txt", "caf\xE9");
  // read_draft refuses bytes that are not UTF-8 rather than handing them back.
  EXPECT_EQ(read_draft(config, "x").error(), "stream did not contain valid UTF-8");
}

// Explained, a draft that is not there, not text, or larger than the editor
// holds says so as data, and the too large one is left as it is; an invalid
// id still fails, since it is no fault of a draft. With `most`, a larger
// draft is answered as one to read later, unread.
TEST_F(DraftsTest, ExplainedReadsAndTheLoadLimit) {
  // The limit is read from the running machine rather than fixed, so the case sizes follow it.
  const std::uint64_t limit = text_size_limit();
  put(drafts() / "latin.txt", "caf\xE9");
  put(drafts() / "big.txt", "");
  // resize_file grows the file to limit + 1 bytes without writing them.
  std::filesystem::resize_file(drafts() / "big.txt", limit + 1);
  // This file is 70 << 20 = 73400320 bytes.
  put(drafts() / "large.txt", std::string((70u << 20), 'x'));
  // Its 1024 bytes equal the `most` used below, which tests that boundary.
  put(drafts() / "edge.txt", std::string(1024, 'x'));
  struct Case {
    const char* id;
    const char* reason;
    std::uint64_t size;
  } cases[] = {{"none", "notFound", 0}, {"latin", "notUtf8", 4}, {"big", "tooLarge", limit + 1}};
  for (const auto& c : cases) {
    auto r = read_draft_command(config, c.id, Json(true));
    ASSERT_TRUE(r.ok()) << c.id;
    EXPECT_EQ((*r)["reason"], c.reason) << c.id;
    EXPECT_EQ((*r)["size"], c.size) << c.id;
    EXPECT_EQ((*r)["limit"], limit) << c.id;
    // The explained object's "error" matches the plain call's error string, so both forms describe
    // a failure with the same words.
    EXPECT_EQ((*r)["error"], read_draft_command(config, c.id).error()) << c.id;
  }
  // The oversized draft is only refused; it keeps its length.
  EXPECT_EQ(std::filesystem::file_size(drafts() / "big.txt"), limit + 1);
  // A large draft (70 MiB) comes back whole wherever the editor holds that much.
  if (limit >= (70u << 20)) {
    EXPECT_EQ(read_draft_command(config, "large", Json(true))->get<std::string>().size(), 70u << 20);
  }
  // A readable draft answers its text itself, not an object, even when an explanation was asked
  // for.
  EXPECT_EQ(*read_draft_command(config, "edge", Json(true)), std::string(1024, 'x'));
  EXPECT_EQ(read_draft_command(config, "bad id", Json(true)).error(), "invalid draft id");

  const Json most(std::uint64_t{1024});
  // A draft of exactly `most` bytes is still read, so only drafts larger than `most` are deferred.
  EXPECT_EQ(*read_draft_command(config, "edge", Json(true), most), std::string(1024, 'x'));
  // A draft over `most` but within the limit answers only {"later":true,"size":73400320}, with no
  // text.
  EXPECT_EQ(to_compact_text(*read_draft_command(config, "large", Json(true), most)),
            R"({"later":true,"size":)" + std::to_string(70u << 20) + "}");
  EXPECT_EQ((*read_draft_command(config, "none", Json(true), most))["reason"], "notFound");
  // Failures keep their reasons under `most`; for a draft over both `most` and the limit,
  // "tooLarge" wins over "later".
  EXPECT_EQ((*read_draft_command(config, "big", Json(true), most))["reason"], "tooLarge");
}

// A draft the editor could not read back is refused, and the one stored
// before it stays.
TEST_F(DraftsTest, ADraftTooLargeToReadBackIsNotWritten) {
  ASSERT_TRUE(write_draft(config, "t1", "older").ok());
  auto r = write_draft(config, "t1", std::string(3072, 'x'), {.limit = 2048});
  ASSERT_FALSE(r.ok());
  // Both sizes go through describe_size: 3072 bytes becomes "3 KiB" and the limit of 2048 becomes
  // "2 KiB".
  EXPECT_EQ(r.error(), "draft is too large to be read back: 3 KiB; this editor holds at most 2 KiB on this machine");
  EXPECT_EQ(*read_draft(config, "t1"), "older");
  // Exactly 2048 bytes passes, so the limit is inclusive.
  EXPECT_TRUE(write_draft(config, "t1", std::string(2048, 'x'), {.limit = 2048}).ok());
}

TEST_F(DraftsTest, Listing) {
  EXPECT_TRUE(list_draft_ids(config).empty());
  // A missing drafts folder or an unknown config answers an empty list, not an error.
  EXPECT_TRUE(list_draft_ids(no_config).empty());
  // Only names ending in lowercase ".txt" with a valid id before the suffix are listed. "d_e"
  // breaks the id rule, "c.tmp" and "notes" lack the suffix, "F.TXT" is uppercase, ".txt" has an
  // empty id, and "x.y.txt" contains a dot.
  for (const char* name : {"a1.txt", "b-2.txt", "d_e.txt", "c.tmp", "F.TXT", "notes", ".txt", "x.y.txt"}) {
    put(drafts() / name, "");
  }
  // A folder named "dir.txt" is listed as "dir", because entries are judged by name alone.
  std::filesystem::create_directories(drafts() / "dir.txt");
  auto ids = list_draft_ids(config);
  std::sort(ids.begin(), ids.end());  // the system's own order is not fixed
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b-2", "dir"}));
}

TEST_F(DraftsTest, Commands) {
  ASSERT_TRUE(write_draft_command(config, "t9", "text").ok());
  EXPECT_EQ(*read_draft_command(config, "t9"), "text");
  // The list command answers a JSON array of ids.
  EXPECT_EQ(*list_draft_ids_command(config), Json::array({"t9"}));
  // A successful delete answers JSON null.
  EXPECT_TRUE(delete_draft_command(config, "t9")->is_null());
  EXPECT_EQ(*list_draft_ids_command(config), Json::array());
}

}  // namespace
}  // namespace vostrel::documents
