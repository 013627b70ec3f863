#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "common/config_folder_fixture.h"
#include "documents/draft_journal.h"
#include "documents/drafts.h"
#include "documents/files.h"
#include "documents/utf16_model.h"

namespace vostrel::documents {
namespace {

using testing::applied;
using testing::put;
using testing::slurp;
using testing::to_utf16;
using testing::to_utf8;

// One change on a text of `before` units, with the lengths filled in.
TextEdit edit_of(std::u16string_view before, std::vector<TextChange> changes) {
  TextEdit e{before.size(), 0, std::move(changes)};
  e.after = applied(std::u16string(before), e).size();
  return e;
}

std::string journal_of(std::string_view base, const std::vector<TextEdit>& edits) {
  std::string j = journal_header(journal_base_of(base));
  for (const auto& e : edits) j += journal_record(e);
  return j;
}

// ---- the format ------------------------------------------------------------------

TEST(DraftJournal, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("caf\xC3\xA9"), 4u);        // é: two bytes, one unit
  EXPECT_EQ(utf16_length("\xE4\xB8\xAD"), 1u);       // 中: three bytes, one unit
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80!"), 3u);  // 😀: four bytes, a surrogate pair
}

// Edits at the start, the end, between multi-byte characters and around a
// surrogate pair, several changes in one record, records that move back.
TEST(DraftJournal, AppliesEditsAsThePageMadeThem) {
  const std::string base =
      "ab\xC3\xA9"
      "cd\xF0\x9F\x98\x80"
      "ef\xE4\xB8\xAD"
      "gh";
  const std::u16string b16 = to_utf16(base);
  struct Case {
    const char* name;
    std::vector<std::vector<TextChange>> records;
  } cases[] = {
      {"insert at start", {{{0, 0, "X"}}}},
      {"insert at end", {{{b16.size(), b16.size(), "Z"}}}},
      {"replace the pair", {{{5, 7, "\xC3\xBC"}}}},
      {"insert after the pair", {{{7, 7, "\xF0\x9F\x98\x81"}}}},
      {"delete a three-byte character", {{{9, 10, ""}}}},
      {"three changes in one record", {{{0, 1, ""}, {3, 5, "--"}, {10, 12, "tail"}}}},
      {"records that move back and forth", {{{12, 12, "1"}}, {{0, 0, "2"}}, {{8, 8, "3"}}, {{1, 3, ""}}}},
      {"everything replaced", {{{0, b16.size(), "new"}}}},
  };
  for (const auto& c : cases) {
    std::u16string expected = b16;
    std::vector<TextEdit> edits;
    for (const auto& changes : c.records) {
      edits.push_back(edit_of(expected, changes));
      expected = applied(expected, edits.back());
    }
    std::string text = base;
    EXPECT_EQ(apply_journal(text, journal_of(base, edits)).applied, edits.size()) << c.name;
    EXPECT_EQ(text, to_utf8(expected)) << c.name;
  }
}

// Many random records on a mixed text, against the model: the gap moves
// forward and back, grows, and crosses characters of every width.
TEST(DraftJournal, RandomEditsMatchTheModel) {
  std::mt19937 rng(44);
  const std::vector<std::string> pieces = {"a", "b", "\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "wxyz1234"};
  auto random_text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  // A unit offset that does not split a pair.
  auto boundary = [&](const std::u16string& t, std::size_t at) {
    if (at > 0 && at < t.size() && t[at] >= 0xDC00 && t[at] <= 0xDFFF) --at;
    return at;
  };
  const std::string base = random_text(3000);
  std::u16string model = to_utf16(base);
  std::vector<TextEdit> edits;
  for (int r = 0; r < 300; ++r) {
    std::vector<std::size_t> cuts;
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < 2 * count; ++i) cuts.push_back(boundary(model, rng() % (model.size() + 1)));
    std::sort(cuts.begin(), cuts.end());
    std::vector<TextChange> changes;
    for (int i = 0; i < count; ++i) changes.push_back({cuts[2 * i], cuts[2 * i + 1], random_text(rng() % 4)});
    edits.push_back(edit_of(model, changes));
    model = applied(model, edits.back());
  }
  std::string text = base;
  EXPECT_EQ(apply_journal(text, journal_of(base, edits)).applied, edits.size());
  EXPECT_EQ(text, to_utf8(model));
}

// A torn or damaged record is dropped with everything after it; the records
// before it still apply.
TEST(DraftJournal, ATornOrDamagedTailLosesOnlyItself) {
  const std::string base = "hello";
  const TextEdit first = edit_of(u"hello", {{5, 5, " world"}});
  const TextEdit second = edit_of(u"hello world", {{0, 1, "J"}});
  const std::string whole = journal_of(base, {first, second});
  const std::size_t second_at = journal_of(base, {first}).size();
  auto read = [&](std::string journal) {
    std::string text = base;
    apply_journal(text, journal);
    return text;
  };
  EXPECT_EQ(read(whole), "Jello world");
  for (std::size_t cut = second_at; cut < whole.size(); ++cut) {
    EXPECT_EQ(read(whole.substr(0, cut)), "hello world") << "cut at " << cut;
  }
  EXPECT_EQ(read(whole + std::string("\x05\x00\x00\x00garbage", 11)), "Jello world");
  std::string flipped = whole;
  flipped[second_at + 12] ^= 0x01;
  EXPECT_EQ(read(flipped), "hello world");
  flipped = whole;
  flipped[kJournalHeaderSize + 9] ^= 0x40;
  EXPECT_EQ(read(flipped), "hello") << "the first record damaged: nothing after it applies";
}

// A record that does not fit the text so far stops the journal there, and
// leaves the text as the records before it made it.
TEST(DraftJournal, ARecordThatDoesNotFitStopsTheJournal) {
  const std::string base = "a\xF0\x9F\x98\x80z";  // a, a pair, z: 4 units
  struct Case {
    const char* name;
    TextEdit edit;
  } cases[] = {
      {"inside the pair", {4, 4, {{2, 2, "x"}}}},
      {"a range ending inside the pair", {4, 3, {{0, 2, ""}}}},
      {"another length before", {5, 6, {{0, 0, "x"}}}},
      {"past the end", {4, 4, {{5, 5, ""}}}},
  };
  for (const auto& c : cases) {
    const TextEdit ok = edit_of(to_utf16(base), {{0, 0, ">"}});
    TextEdit shifted = c.edit;
    shifted.before += 1;
    for (auto& ch : shifted.changes) ch.from += 1, ch.to += 1;
    shifted.after =
        shifted.before - (shifted.changes[0].to - shifted.changes[0].from) + utf16_length(shifted.changes[0].insert);
    std::string text = base;
    EXPECT_EQ(apply_journal(text, journal_of(base, {ok, shifted, ok})).applied, 1u) << c.name;
    EXPECT_EQ(text, ">" + base) << c.name;
  }
}

TEST(DraftJournal, AJournalOnAnotherTextIsNotApplied) {
  const std::string journal = journal_of("abc", {edit_of(u"abc", {{3, 3, "d"}})});
  for (std::string other : {"abd", "abcd", ""}) {
    std::string text = other;
    EXPECT_EQ(apply_journal(text, journal).applied, 0u) << other;
    EXPECT_EQ(text, other);
  }
  std::string text = "abc";
  std::string damaged = journal;
  damaged[9] ^= 0x01;
  EXPECT_EQ(apply_journal(text, damaged).applied, 0u);
  EXPECT_EQ(text, "abc");
}

TEST(DraftJournal, EditsThatCannotBeStored) {
  struct Case {
    const char* name;
    TextEdit edit;
    const char* reason;
  } cases[] = {
      {"out of order", {4, 4, {{2, 3, "x"}, {1, 2, "y"}}}, "changes out of order or outside the text"},
      {"overlapping", {4, 4, {{0, 2, "xy"}, {1, 3, "ab"}}}, "changes out of order or outside the text"},
      {"reversed", {4, 5, {{3, 2, "x"}}}, "changes out of order or outside the text"},
      {"past the end", {4, 5, {{4, 5, "xx"}}}, "changes out of order or outside the text"},
      {"not UTF-8", {4, 5, {{0, 0, "\xE9"}}}, "stream did not contain valid UTF-8"},
      {"wrong length after", {4, 4, {{0, 0, "x"}}}, "the changes do not give the length after them"},
  };
  for (const auto& c : cases) {
    auto why = check_edit(c.edit);
    ASSERT_TRUE(why.has_value()) << c.name;
    EXPECT_EQ(*why, c.reason) << c.name;
  }
  EXPECT_FALSE(check_edit({4, 6, {{0, 0, "x"}, {0, 1, ""}, {4, 4, "\xF0\x9F\x98\x80"}}}).has_value());
}

// ---- the draft commands with a journal ---------------------------------------------

class DraftJournalFiles : public testing::ConfigFolderTest {
 protected:
  std::filesystem::path drafts() const { return *config / "drafts"; }
  std::filesystem::path journal(const char* id) const { return drafts() / (std::string(id) + ".journal"); }

  // Writes `id` whole with a journal, then appends `records`; the journal's size after them.
  std::uint64_t typed(const char* id, const std::string& base, const std::vector<std::vector<TextChange>>& records) {
    auto at = write_draft(config, id, base, {.journal = true});
    EXPECT_TRUE(at.ok()) << at.error();
    std::u16string text = to_utf16(base);
    std::uint64_t where = *at;
    for (const auto& changes : records) {
      const TextEdit e = edit_of(text, changes);
      auto next = append_draft(config, id, where, e);
      EXPECT_TRUE(next.ok()) << next.error();
      where = *next;
      text = applied(text, e);
    }
    return where;
  }
};

TEST_F(DraftJournalFiles, AppendedEditsAreReadBackAndTheFileStaysAsWritten) {
  const std::uint64_t at = typed("t1", "line one\nline two", {{{4, 4, " 1"}}, {{19, 19, "!"}}});
  EXPECT_EQ(std::filesystem::file_size(journal("t1")), at);
  EXPECT_EQ(*read_draft(config, "t1"), "line 1 one\nline two!");
  EXPECT_EQ(slurp(drafts() / "t1.txt"), "line one\nline two");
  EXPECT_EQ(*read_draft_command(config, "t1"), "line 1 one\nline two!");
}

// A whole write compacts: the file holds the text, the journal starts empty
// on it, and a write without a journal leaves none.
TEST_F(DraftJournalFiles, AWholeWriteCompacts) {
  typed("t1", "abc", {{{3, 3, "d"}}});
  auto at = write_draft(config, "t1", "abcd", {.journal = true});
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(*at, kJournalHeaderSize);
  EXPECT_EQ(std::filesystem::file_size(journal("t1")), kJournalHeaderSize);
  EXPECT_EQ(*read_draft(config, "t1"), "abcd");
  ASSERT_TRUE(append_draft(config, "t1", *at, edit_of(u"abcd", {{4, 4, "e"}})).ok());
  EXPECT_EQ(*read_draft(config, "t1"), "abcde");

  EXPECT_EQ(*write_draft_command(config, "t1", "abc", Json(true)), Json(kJournalHeaderSize));
  EXPECT_EQ(*write_draft(config, "t1", "plain"), 0u);
  EXPECT_FALSE(std::filesystem::exists(journal("t1")));
  EXPECT_EQ(*read_draft(config, "t1"), "plain");
}

// An append is refused unless the journal is exactly where the caller left
// it, on the file it was started on; a refused append changes nothing.
TEST_F(DraftJournalFiles, AnAppendThatDoesNotFollowTheLastAnswerIsRefused) {
  const std::uint64_t at = typed("t1", "abc", {{{3, 3, "d"}}});
  const TextEdit next = edit_of(u"abcd", {{4, 4, "e"}});
  EXPECT_EQ(append_draft(config, "t1", at - 1, next).error(), kJournalMovedOn);
  EXPECT_EQ(append_draft(config, "t1", at + 1, next).error(), kJournalMovedOn);
  EXPECT_EQ(append_draft(config, "never", kJournalHeaderSize, next).error(), kJournalMovedOn);
  EXPECT_EQ(append_draft(config, "t1", at, {4, 4, {{5, 5, ""}}}).error(), "changes out of order or outside the text");
  EXPECT_EQ(append_draft(config, "bad id", at, next).error(), "invalid draft id");
  EXPECT_EQ(*read_draft(config, "t1"), "abcd");
  EXPECT_EQ(std::filesystem::file_size(journal("t1")), at);

  // The file replaced behind the journal's back.
  put(drafts() / "t1.txt", "other text");
  EXPECT_EQ(append_draft(config, "t1", at, next).error(), kJournalMovedOn);
  EXPECT_EQ(*read_draft(config, "t1"), "other text");
}

TEST_F(DraftJournalFiles, DeleteTakesBothFilesAndTheListNamesDraftsOnly) {
  typed("t1", "abc", {{{3, 3, "d"}}});
  typed("t2", "xyz", {});
  put(drafts() / "orphan.journal", "");
  auto ids = list_draft_ids(config);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2"}));
  ASSERT_TRUE(delete_draft(config, "t1").ok());
  EXPECT_FALSE(std::filesystem::exists(drafts() / "t1.txt"));
  EXPECT_FALSE(std::filesystem::exists(journal("t1")));
  EXPECT_EQ(list_draft_ids(config), (std::vector<std::string>{"t2"}));
}

TEST_F(DraftJournalFiles, ALaterReadCountsTheJournal) {
  typed("t1", std::string(1000, 'x'), {{{0, 0, std::string(100, 'y')}}});
  const auto journal_size = std::filesystem::file_size(journal("t1"));
  auto later = read_draft_command(config, "t1", Json(true), Json(std::uint64_t{1000}));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ((*later)["size"], 1000 + journal_size);
  EXPECT_EQ(read_draft_command(config, "t1", Json(true), Json(std::uint64_t{2000}))->get<std::string>().size(), 1100u);
}

// ---- going on with a journal after a read ------------------------------------------

// A read tells where the journal goes on, so the first edit after a start is
// appended: the draft then reads back as the text read with that edit.
TEST_F(DraftJournalFiles, AReadTellsWhereTheJournalGoesOn) {
  const std::uint64_t at = typed("t1", "line one\nline two", {{{4, 4, " 1"}}, {{19, 19, "!"}}});
  std::optional<JournalPosition> position;
  auto text = read_draft(config, "t1", nullptr, &position);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "line 1 one\nline two!");
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->at, at);
  // As the page counts a replay: from 0 to 4, and " 1" (2 + 16); from 6 to 19, and "!" (1 + 16).
  EXPECT_EQ(position->replay, 4u + 18u + 13u + 17u);
  EXPECT_EQ(position->last_end, 20u);
  ASSERT_TRUE(append_draft(config, "t1", position->at, edit_of(to_utf16(*text), {{0, 0, ">"}})).ok());
  EXPECT_EQ(*read_draft(config, "t1"), ">line 1 one\nline two!");

  auto answer = read_draft_command(config, "t1", Json(true), Json(nullptr), Json(true));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["text"], ">line 1 one\nline two!");
  EXPECT_EQ((*answer)["journal"]["at"], std::filesystem::file_size(journal("t1")));
  EXPECT_EQ((*answer)["journal"]["lastEnd"], 1u);
}

// A record torn by a kill is applied by no read: a read that is to go on cuts
// it off, and the next edit lands right after the last whole record. A plain
// read leaves the file as it is.
TEST_F(DraftJournalFiles, AReadToGoOnCutsATornTail) {
  const std::uint64_t at = typed("t1", "abc", {{{3, 3, "d"}}});
  const std::string torn = journal_record(edit_of(u"abcd", {{4, 4, "e"}}));
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, torn.size() - 1}) {
    put(journal("t1"), slurp(journal("t1")).substr(0, at) + torn.substr(0, cut));
    EXPECT_EQ(*read_draft(config, "t1"), "abcd");
    EXPECT_EQ(std::filesystem::file_size(journal("t1")), at + cut) << "a plain read changes nothing";
    std::optional<JournalPosition> position;
    EXPECT_EQ(*read_draft(config, "t1", nullptr, &position), "abcd");
    ASSERT_TRUE(position.has_value()) << cut;
    EXPECT_EQ(position->at, at);
    EXPECT_EQ(std::filesystem::file_size(journal("t1")), at);
  }
  ASSERT_TRUE(append_draft(config, "t1", at, edit_of(u"abcd", {{4, 4, "f"}})).ok());
  EXPECT_EQ(*read_draft(config, "t1"), "abcdf");
}

// Where the journal cannot go on from the text read, the read says nothing
// of it (the page then writes the draft whole), and the text is read as ever.
TEST_F(DraftJournalFiles, NoPositionWhereTheJournalCannotGoOn) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* text;
  } cases[] = {
      {"no journal", [&] { ASSERT_TRUE(write_draft(config, "t1", "plain").ok()); }, "plain"},
      {"the file replaced behind the journal",
       [&] {
         typed("t1", "abc", {{{3, 3, "d"}}});
         put(drafts() / "t1.txt", "other");
       },
       "other"},
      {"a damaged header",
       [&] {
         typed("t1", "abc", {{{3, 3, "d"}}});
         std::string j = slurp(journal("t1"));
         j[10] ^= 0x01;
         put(journal("t1"), j);
       },
       "abc"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(delete_draft(config, "t1").ok());
    c.make();
    std::optional<JournalPosition> position{JournalPosition{}};
    EXPECT_EQ(*read_draft(config, "t1", nullptr, &position), c.text) << c.name;
    EXPECT_FALSE(position.has_value()) << c.name;
    auto answer = read_draft_command(config, "t1", Json(true), Json(nullptr), Json(true));
    EXPECT_EQ(*answer, (OrderedJson{{"text", c.text}, {"journal", nullptr}})) << c.name;
  }
}

// A file tab's first draft made by the host from the file the tab read: the
// text as the editor holds it, with a journal that takes the edits since.
TEST_F(DraftJournalFiles, ADraftMadeFromTheFileATabRead) {
  const auto file = home.path() / "notes.txt";
  const std::string bytes =
      "\xEF\xBB\xBF"
      "one\r\ntwo\rthree";
  put(file, bytes);
  const std::string stamp = content_stamp(bytes);
  const std::u16string shown = u"one\ntwo\nthree";
  auto at = write_draft_from_file(config, "f1", file, stamp, shown.size());
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_EQ(*at, kJournalHeaderSize);
  EXPECT_EQ(slurp(drafts() / "f1.txt"), "one\ntwo\nthree");
  ASSERT_TRUE(append_draft(config, "f1", *at, edit_of(shown, {{3, 3, "!"}})).ok());
  EXPECT_EQ(*read_draft(config, "f1"), "one!\ntwo\nthree");

  // Anything but the text the tab holds is refused, and the draft stays as it was.
  struct Case {
    const char* name;
    std::string file_bytes;
    std::string stamp;
    std::uint64_t length;
    const char* id;
    const char* error;
  } cases[] = {
      {"the file changed since it was read", bytes + "x", stamp, shown.size(), "f1", kFileChanged.data()},
      {"another stamp", bytes, content_stamp("other"), shown.size(), "f1", kFileChanged.data()},
      {"another length", bytes, stamp, shown.size() + 1, "f1", kFileChanged.data()},
      {"an invalid id", bytes, stamp, shown.size(), "bad id", "invalid draft id"},
  };
  for (const auto& c : cases) {
    put(file, c.file_bytes);
    EXPECT_EQ(write_draft_from_file(config, c.id, file, c.stamp, c.length).error(), c.error) << c.name;
    EXPECT_EQ(*read_draft(config, "f1"), "one!\ntwo\nthree") << c.name;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(write_draft_from_file(config, "f1", file, stamp, shown.size()).error(), kFileChanged);

  // A save answers the stamp of what it wrote, which names the file as a read of it would.
  auto saved = write_file_command(file.string(), "saved\r\ntext", Json(nullptr), Json(true));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*write_draft_from_file_command(config, "f2", file.string(), *saved, 10u), Json(kJournalHeaderSize));
  EXPECT_EQ(*read_draft(config, "f2"), "saved\ntext");
}

TEST(DraftJournalArguments, Changes) {
  EXPECT_FALSE(check_changes_argument(Json::array()).has_value());
  EXPECT_FALSE(check_changes_argument(Json::parse(R"([[0, 1, "x"], [2, 2, ""]])")).has_value());
  for (const char* bad : {R"({})", R"([[0, 1]])", R"([[0, -1, "x"]])", R"([[0, 1.5, "x"]])", R"([[0, 1, 2]])",
                          R"([["0", 1, "x"]])", R"([[0, 1, "x", 3]])"}) {
    EXPECT_TRUE(check_changes_argument(Json::parse(bad)).has_value()) << bad;
  }
}

// ---- a kill at every step ------------------------------------------------------------

DraftStep stop_at;
void end_process_at(DraftStep step) {
  if (step == stop_at) ::_exit(0);
}

// Runs `write` in a child process that ends the moment it reaches `step`,
// as a kill would; true when it got there.
template <class Write>
bool killed_at(DraftStep step, Write write) {
  const pid_t child = ::fork();
  if (child == 0) {
    stop_at = step;
    watch_draft_steps(end_process_at);
    write();
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whatever step the process ends at, the draft reads back whole: the text
// before the write or the one it wrote, never a mix of the two.
TEST_F(DraftJournalFiles, AKillAtAnyStepLeavesAWholeDraft) {
  struct Case {
    const char* name;
    DraftStep step;
    const char* text_after;
  } cases[] = {
      // The new text replaces one that has a journal of edits.
      {"new file in place, old journal still there", DraftStep::DraftInPlace, "fresh text"},
      {"new journal started", DraftStep::JournalStarted, "fresh text"},
  };
  for (const auto& c : cases) {
    typed("k", "abc", {{{3, 3, "d"}}});
    ASSERT_TRUE(killed_at(c.step, [&] { (void)write_draft(config, "k", "fresh text", {.journal = true}); })) << c.name;
    EXPECT_EQ(*read_draft(config, "k"), c.text_after) << c.name;
  }

  // The typing undone back to the very text the journal was started on: a
  // journal left beside that file would apply to it again.
  for (DraftStep step : {DraftStep::JournalDropped, DraftStep::DraftInPlace, DraftStep::JournalStarted}) {
    typed("u", "abc", {{{3, 3, "d"}}});
    ASSERT_TRUE(killed_at(step, [&] { (void)write_draft(config, "u", "abc", {.journal = true}); }));
    EXPECT_EQ(*read_draft(config, "u"), "abc") << static_cast<int>(step);
  }

  const std::uint64_t at = typed("a", "abc", {});
  ASSERT_TRUE(killed_at(DraftStep::EditAppended, [&] {
    (void)append_draft(config, "a", at, edit_of(u"abc", {{0, 0, "<"}}));
  }));
  EXPECT_EQ(*read_draft(config, "a"), "<abc");
}

}  // namespace
}  // namespace vostrel::documents
