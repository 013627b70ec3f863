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
  EXPECT_EQ(repeats[0].object.to_string(), "/t/1");
  EXPECT_EQ(repeats[0].key, "y");
  EXPECT_EQ(repeats[1].object.to_string(), "");
  EXPECT_EQ(repeats[1].key, "a");
  EXPECT_EQ(repeats[2].object.to_string(), "/o");
}

TEST(JsonRepeats, KeepsTheOtherStrictRules) {
  std::vector<RepeatedKey> repeats;
  for (const char* text : {"\xEF\xBB\xBF{}", "{} x", "{", "1e400"}) {
    EXPECT_FALSE(parse_json_listing_repeats(text, repeats).ok()) << text;
  }
  EXPECT_TRUE(parse_json_listing_repeats("{}\r\n\t ", repeats).ok());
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

}  // namespace
}  // namespace vostrel
