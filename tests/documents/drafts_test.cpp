#include <gtest/gtest.h>

#include <algorithm>

#include "documents/drafts.h"
#include "common/config_folder_fixture.h"

namespace vostrel::documents {
namespace {

using testing::put;
using testing::slurp;

class DraftsTest : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path drafts() const { return *config / "drafts"; }
};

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
  for (const auto& c : cases) EXPECT_EQ(is_valid_draft_id(c.id), c.valid) << c.id;
}

TEST_F(DraftsTest, WriteCreatesFoldersAndRoundTripsExactText) {
  ASSERT_FALSE(std::filesystem::exists(*config));
  const std::string text = std::string(
      "\xEF\xBB\xBF"
      "a\0b\r\nc",
      9);
  ASSERT_TRUE(write_draft(config, "t1", text).ok());
  EXPECT_EQ(slurp(drafts() / "t1.txt"), text);
  EXPECT_EQ(*read_draft(config, "t1"), text);
  ASSERT_TRUE(write_draft(config, "t1", "").ok());
  EXPECT_EQ(*read_draft(config, "t1"), "");
  EXPECT_FALSE(std::filesystem::exists(drafts() / "t1.tmp"));
}

TEST_F(DraftsTest, ReadAndDeleteOfAMissingDraft) {
  EXPECT_EQ(read_draft(config, "never").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(delete_draft(config, "never").ok());
  ASSERT_TRUE(write_draft(config, "d1", "x").ok());
  ASSERT_TRUE(delete_draft(config, "d1").ok());
  EXPECT_FALSE(std::filesystem::exists(drafts() / "d1.txt"));
}

TEST_F(DraftsTest, RefusalsComeFirst) {
  EXPECT_EQ(read_draft(no_config, "a_b").error(), "invalid draft id");
  EXPECT_EQ(write_draft(no_config, "", "x").error(), "invalid draft id");
  EXPECT_EQ(delete_draft(config, "a.b").error(), "invalid draft id");
  EXPECT_EQ(read_draft(no_config, "ok").error(), "failed to get config dir: unknown path");
  EXPECT_EQ(write_draft(no_config, "ok", "x").error(), "failed to get config dir: unknown path");
  EXPECT_EQ(delete_draft(no_config, "ok").error(), "failed to get config dir: unknown path");
  EXPECT_FALSE(std::filesystem::exists(*config));
}

TEST_F(DraftsTest, ReadOfNonUtf8Draft) {
  put(drafts() / "x.txt", "caf\xE9");
  EXPECT_EQ(read_draft(config, "x").error(), "stream did not contain valid UTF-8");
}

// Explained, a draft that is not there, not text, or too large to read back
// at start says so as data, and the too large one is left as it is; an
// invalid id still fails, since it is no fault of a draft.
TEST_F(DraftsTest, ExplainedReadsAndTheLoadLimit) {
  put(drafts() / "latin.txt", "caf\xE9");
  put(drafts() / "big.txt", "");
  std::filesystem::resize_file(drafts() / "big.txt", sizes::kDraftReadMost + 1);
  put(drafts() / "edge.txt", std::string(1024, 'x'));
  struct Case {
    const char* id;
    const char* reason;
    std::uint64_t size;
  } cases[] = {{"none", "notFound", 0}, {"latin", "notUtf8", 4}, {"big", "tooLarge", sizes::kDraftReadMost + 1}};
  for (const auto& c : cases) {
    auto r = read_draft_command(config, c.id, Json(true));
    ASSERT_TRUE(r.ok()) << c.id;
    EXPECT_EQ((*r)["reason"], c.reason) << c.id;
    EXPECT_EQ((*r)["size"], c.size) << c.id;
    EXPECT_EQ((*r)["limit"], std::min(sizes::kDraftReadMost, text_size_limit())) << c.id;
    EXPECT_EQ((*r)["error"], read_draft_command(config, c.id).error()) << c.id;
  }
  EXPECT_EQ(std::filesystem::file_size(drafts() / "big.txt"), sizes::kDraftReadMost + 1);
  EXPECT_EQ(*read_draft_command(config, "edge", Json(true)), std::string(1024, 'x'));
  EXPECT_EQ(read_draft_command(config, "bad id", Json(true)).error(), "invalid draft id");
}

TEST_F(DraftsTest, Listing) {
  EXPECT_TRUE(list_draft_ids(config).empty());
  EXPECT_TRUE(list_draft_ids(no_config).empty());
  for (const char* name : {"a1.txt", "b-2.txt", "d_e.txt", "c.tmp", "F.TXT", "notes", ".txt", "x.y.txt"}) {
    put(drafts() / name, "");
  }
  std::filesystem::create_directories(drafts() / "dir.txt");
  auto ids = list_draft_ids(config);
  std::sort(ids.begin(), ids.end());  // the system's own order is not fixed
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b-2", "dir"}));
}

TEST_F(DraftsTest, Commands) {
  ASSERT_TRUE(write_draft_command(config, "t9", "text").ok());
  EXPECT_EQ(*read_draft_command(config, "t9"), "text");
  EXPECT_EQ(*list_draft_ids_command(config), Json::array({"t9"}));
  EXPECT_TRUE(delete_draft_command(config, "t9")->is_null());
  EXPECT_EQ(*list_draft_ids_command(config), Json::array());
}

}  // namespace
}  // namespace vostrel::documents
