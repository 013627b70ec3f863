/*
 * Tests the UTF-8 helpers: strict validation, replacement of invalid bytes, cutting text into
 * pieces of bounded size, and the page form of file paths. Validation takes long ASCII runs a word
 * at a time, so some cases put faults at and around word edges. The page form turns each byte that
 * is not valid UTF-8 into a NUL followed by two hex digits. It decodes back to the same bytes, and
 * a NUL already in the path is escaped as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"

namespace vostrel {
namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
};

TEST(Utf8, StrictValidation) {
  // The byte order mark is ordinary valid text here, while overlong forms, surrogates, values
  // above the largest scalar and truncated sequences are all refused.
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii with NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"largest scalar", "\xF4\x8F\xBF\xBF", true},
      {"BOM", "\xEF\xBB\xBFx", true},
      {"Latin-1 byte", "caf\xE9", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"lone continuation", "\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      // Long ASCII runs are checked a word at a time: faults at and around word edges.
      {"sequence across a word edge", std::string(7, 'a') + "\xE2\x82\xAC" + std::string(9, 'b'), true},
      {"fault just after a whole word", std::string(8, 'a') + "\xE9", false},
      {"fault inside the second word", std::string(13, 'a') + "\xE9" + std::string(8, 'b'), false},
      {"truncated after long runs", std::string(16, 'a') + "\xC3\xA9" + std::string(16, 'c') + "\xE2\x82", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
}

TEST(Utf8, ReplacementKeepsValidText) {
  // Each invalid byte becomes the three-byte replacement character, and valid multi-byte
  // characters next to it are kept.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b\xC3\xA9"),
            "a\xEF\xBF\xBD"
            "b\xC3\xA9");
  // Twenty-byte runs on both sides push the fault and the valid character past word edges.
  const std::string run(20, 'x');
  EXPECT_EQ(to_valid_utf8(run + "\xFF" + run + "\xC3\xA9" + run), run + "\xEF\xBF\xBD" + run + "\xC3\xA9" + run);
}

TEST(Utf8, CutsFallBetweenCharacters) {
  struct Case {
    const char* label;
    std::string text;
    // The largest piece in bytes, and cuts is the list of end offsets. For example, in "abc" plus
    // a two-byte character plus "def" with a limit of 4, a cut at 4 would split the character at
    // 3..5, so the cuts are 3, then 7, then 8.
    std::size_t most;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"empty", "", 4, {}},
      {"ASCII in whole pieces", "abcdefgh", 4, {4, 8}},
      {"short last piece", "abcdefghij", 4, {4, 8, 10}},
      {"two-byte character at the edge",
       "abc\xC3\xA9"
       "def",
       4,
       {3, 7, 8}},
      {"four-byte character across the edge",
       "ab\xF0\x9F\x98\x80"
       "cd",
       4,
       {2, 6, 8}},
      {"four-byte characters only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5, {4, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_cuts(c.text, c.most), c.cuts) << c.label;
}

TEST(PagePath, AnyFileNameRoundTripsAndUtf8NamesStayAsTheyAre) {
  struct Case {
    std::string bytes;
    std::string page;
  } cases[] = {
      {"/home/me/caf\xC3\xA9.txt", "/home/me/caf\xC3\xA9.txt"},
      {"/tmp/caf\xE9.txt", std::string("/tmp/caf\0E9.txt", 15)},
      {"/d/\xFF\xFE/\xC3", std::string("/d/\0FF\0FE/\0C3", 13)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_page_text(c.bytes), c.page);
    // Whatever the path bytes are, the page form is always valid UTF-8.
    EXPECT_TRUE(is_valid_utf8(c.page));
    EXPECT_EQ(path_from_page_text(c.page), c.bytes);
  }
  // A NUL that starts no escape stays, for the file functions to refuse.
  EXPECT_EQ(path_from_page_text(std::string("/a\0zz", 5)), std::string("/a\0zz", 5));
  // A NUL followed by non-hex letters, or by only one hex digit, is kept as a NUL.
  EXPECT_EQ(path_from_page_text(std::string("/a\0F", 4)), std::string("/a\0F", 4));
}

// A NUL in the bytes (no file name holds one, but a path given from outside
// may) is escaped too, so the page's format never decodes to another path: the
// path checked is the path used, and the file functions refuse it.
TEST(PagePath, NulInTheBytesComesBackAsNul) {
  // The first case holds NUL "2F" in the bytes; unescaped, it would decode to "/" and make a
  // different path, so it must come back as a NUL.
  for (const std::string& bytes : {std::string("/w/a\0"
                                               "2F..\0"
                                               "2Fetc",
                                               15),
                                   std::string("/w/a\0"
                                               "E9",
                                               7),
                                   std::string("\0", 1),
                                   std::string("/w/\xE9\0"
                                               "00",
                                               7)}) {
    const std::string page = path_to_page_text(bytes);
    EXPECT_TRUE(is_valid_utf8(page));
    EXPECT_EQ(path_from_page_text(page), bytes);
  }
}

}  // namespace
}  // namespace vostrel
