/*
 * Tests the JSON reader and writers: a reader that keeps the last of repeated keys and lists where
 * each repeat was, a strict reader that refuses repeats and raw NULs, and pretty and compact
 * writers. The compact writer is checked byte for byte against the library's own dump over awkward
 * strings. The listing and strict readers share the other rules: no byte order mark, no trailing
 * text, finite numbers, and nesting up to 128 levels.
 */
#include <gtest/gtest.h>

#include "common/json_io.h"

namespace vostrel {
namespace {

TEST(JsonRepeats, ListsEachRepeatWithTheObjectItIsIn) {
  std::vector<RepeatedKey> repeats;
  auto v = parse_json_listing_repeats(R"({"a":1,"t":[{"x":1},{"y":1,"y":2}],"a":3,"o":{"k":[],"k":{}}})", repeats);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["a"], 3);  // the last value wins
  ASSERT_EQ(repeats.size(), 3u);
  // Repeats are listed in the order the parser meets them, each with the pointer of its object:
  // the second element of "t" comes before the root's "a", whose pointer is empty, and then "/o".
  EXPECT_EQ(repeats[0].object.to_string(), "/t/1");
  EXPECT_EQ(repeats[0].key, "y");
  EXPECT_EQ(repeats[1].object.to_string(), "");
  EXPECT_EQ(repeats[1].key, "a");
  EXPECT_EQ(repeats[2].object.to_string(), "/o");
}

TEST(JsonRepeats, KeepsTheOtherStrictRules) {
  std::vector<RepeatedKey> repeats;
  // Refused: a leading byte order mark, text after the value, an unfinished object, and a number
  // beyond the range of a double.
  for (const char* text : {"\xEF\xBB\xBF{}", "{} x", "{", "1e400"}) {
    EXPECT_FALSE(parse_json_listing_repeats(text, repeats).ok()) << text;
  }
  // Whitespace after the value is still accepted.
  EXPECT_TRUE(parse_json_listing_repeats("{}\r\n\t ", repeats).ok());
  // 128 nested arrays parse and 129 are refused, which pins the depth limit exactly.
  std::string deep128(128, '['), deep129(129, '[');
  EXPECT_TRUE(parse_json_listing_repeats(deep128 + std::string(128, ']'), repeats).ok());
  EXPECT_FALSE(parse_json_listing_repeats(deep129 + std::string(129, ']'), repeats).ok());
}

TEST(JsonStrict, RefusesRepeatedKeys) {
  auto v = parse_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().find("duplicate key `a`"), std::string::npos) << v.error();
}

TEST(JsonWriter, StoredAndCompactForms) {
  OrderedJson o;
  o["b"] = 0.0;
  o["a"] = OrderedJson::array();
  o["s"] = "\"\\/\x01\n\xC3\xA9";
  EXPECT_EQ(to_pretty_text(o), "{\n  \"b\": 0.0,\n  \"a\": [],\n  \"s\": \"\\\"\\\\/\\u0001\\n\xC3\xA9\"\n}");
  EXPECT_EQ(to_compact_text(o), "{\"b\":0.0,\"a\":[],\"s\":\"\\\"\\\\/\\u0001\\n\xC3\xA9\"}");
}

// The compact writer copies plain runs itself; it must give what the library gives.
TEST(JsonWriter, CompactFormMatchesTheLibrary) {
  std::string every_byte;
  // Every ASCII byte except NUL, so every escape rule is met once.
  for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
  // A long plain run, then bytes that need escapes, then a four-byte character, so the copied run
  // ends at each kind of boundary.
  const std::string long_text = std::string(1000, 'x') + "\"tail\\\t" + std::string(13, 'y') + "\xF0\x9F\x98\x80";
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          every_byte,
                                          long_text,
                                          std::string("nul\0inside", 10),
                                          "\xE2\x82\xAC \xC3\xA9 \xF4\x8F\xBF\xBF",
                                          "bad \xFF byte",
                                          "cut \xE2\x82",
                                          "surrogate \xED\xA0\x80",
                                          "overlong \xC0\xAF",
                                          "\x7F\x1F\x1F\x1F\x1F\x1F\x1F\x1F\x1F"};
  for (const auto& text : texts) {
    const Json plain(text);
    OrderedJson nested{{"ok", true}, {"value", {{text, text}, {"n", {1, -2.5, nullptr, false, text}}}}};
    // Indent -1 gives one line, false keeps non-ASCII unescaped, and replace swaps invalid UTF-8
    // for the replacement character, so the writer must treat bad bytes the same way.
    EXPECT_EQ(to_compact_text(plain), plain.dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
    EXPECT_EQ(to_compact_text(nested), nested.dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

TEST(JsonStrict, RefusesARawNulAnywhere) {
  using namespace std::string_literals;
  // A raw NUL after the value, before it, and inside a string are all refused, each with a
  // position in the message.
  for (const std::string& text : {R"({"a":1})"s + '\0' + " not json", "\0{}"s, R"(["x)"s + '\0' + R"("])"}) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_NE(r.error().find("invalid character at line 1 column"), std::string::npos) << r.error();
  }
  // An escaped NUL is accepted and decodes to a string holding a NUL byte.
  EXPECT_EQ(*parse_json_strict(R"(["a\u0000b"])"), Json::array({std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace vostrel
