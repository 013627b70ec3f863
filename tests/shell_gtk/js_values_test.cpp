// Page messages and answers as JavaScript values, in a context of their own
// (no window needed): a value arrives as the page's JSON.stringify and the
// host's JSON reader would make it.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk.values.h"

namespace vostrel::shell {
namespace {

using namespace std::string_literals;

class JsValues : public ::testing::Test {
 protected:
  // Each test gets a fresh JavaScriptCore context, released in the destructor, so globals set by
  // one test cannot reach another.
  JsValues() : js_(jsc_context_new()) {}
  ~JsValues() override { g_object_unref(js_); }

  JSCValue* eval(const std::string& script) { return jsc_context_evaluate(js_, script.c_str(), -1); }

  Result<Json> read(const std::string& script, int max_depth = 256) {
    // The parentheses make an object literal such as {a: 1} an expression rather than a block; the
    // value's reference is dropped once converted.
    JSCValue* v = eval("(" + script + ")");
    auto r = json_from_js(v, max_depth);
    g_object_unref(v);
    return r;
  }

  // Stores the built value under `name` and evaluates `check` against it.
  bool holds(JSCValue* built, const std::string& check) {
    // The context keeps the value under the global name "built", so the test drops its own
    // reference right after; callers pass a new value they give up.
    jsc_context_set_value(js_, "built", built);
    g_object_unref(built);
    JSCValue* r = eval(check);
    const bool ok = jsc_value_to_boolean(r);
    g_object_unref(r);
    return ok;
  }

  JSCContext* js_;
};

TEST_F(JsValues, PageValuesReadAsTheJsonReaderWouldHaveTakenThem) {
  struct Case {
    const char* script;
    Json expected;
  };
  // Whole non-negative numbers read as unsigned and negative ones as signed, -0 as unsigned 0; a
  // value too large for 64 bits reads as a double, NaN and Infinity as null, and undefined members
  // and methods are left out of objects.
  const Case cases[] = {
      {"null", nullptr},
      {"undefined", nullptr},
      {"true", true},
      {"4123", Json(std::uint64_t{4123})},
      {"-1", Json(std::int64_t{-1})},
      {"-0", Json(std::uint64_t{0})},
      {"4123.5", Json(4123.5)},
      {"70000", Json(std::uint64_t{70000})},
      {"18446744073709551615", Json(18446744073709551616.0)},
      {"1e21", Json(1e21)},
      {"NaN", nullptr},
      {"Infinity", nullptr},
      {"'caf\\u00e9 \\ud83d\\ude00'", Json("caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"'a\\u0000b'", Json("a\0b"s)},
      {"'lone \\ud800 high, lone \\udc00 low'", Json("lone \xEF\xBF\xBD high, lone \xEF\xBF\xBD low")},
      {"[1, 'x', null, undefined, [true]]", Json::array({1, "x", nullptr, nullptr, Json::array({true})})},
      {"{a: 1, skipped: undefined, f() {}, nested: {b: [2]}}", Json{{"a", 1}, {"nested", {{"b", {2}}}}}},
      {"{id: 7, ok: true, data: {line: 1, text: null}, error: null}",
       Json{{"id", 7}, {"ok", true}, {"data", {{"line", 1}, {"text", nullptr}}}, {"error", nullptr}}},
  };
  for (const auto& c : cases) {
    auto r = read(c.script);
    ASSERT_TRUE(r.ok()) << c.script << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.script;
    // Equality alone would let 4123 as unsigned match 4123 as a double, so the type is compared
    // too.
    EXPECT_EQ(r->type(), c.expected.type()) << c.script;
  }
}

TEST_F(JsValues, DeepNestingAndFunctionsAreRefused) {
  // With a depth limit of 3, three nested arrays pass and a fourth is refused.
  EXPECT_FALSE(read("[[[[1]]]]", 3).ok());
  EXPECT_TRUE(read("[[[1]]]", 3).ok());
  EXPECT_FALSE(read("function () {}").ok());
}

TEST_F(JsValues, AnswersAreValuesWithTheirMembersInOrder) {
  OrderedJson value = OrderedJson::object();
  value["zeta"] = "first";
  value["alpha"] = OrderedJson::array({1, 2.5, nullptr, false});
  value["__proto__"] = OrderedJson{{"polluted", true}};
  // Quotes, a line separator and a NUL byte must arrive as text, never as script; the check
  // confirms globalThis.ran stays unset.
  value["text"] = "\"); globalThis.ran = 1; (\"\xE2\x80\xA8\0end"s;
  JSCValue* answer = js_answer(js_, Result<OrderedJson>(value));
  // Members keep their insertion order, and "__proto__" arrives as an own data member, leaving
  // Object.prototype untouched.
  EXPECT_TRUE(holds(answer,
                    "built.ok === true && Object.keys(built.value).join() === 'zeta,alpha,__proto__,text'"
                    " && built.value.alpha[1] === 2.5 && built.value.alpha[2] === null"
                    " && Object.getPrototypeOf(built.value) === Object.prototype"
                    " && built.value.__proto__.polluted === true && ({}).polluted === undefined"
                    " && built.value.text === '\"); globalThis.ran = 1; (\"\\u2028\\u0000end'"
                    " && globalThis.ran === undefined"));
  EXPECT_TRUE(holds(js_answer(js_, Result<OrderedJson>(fail("invalid draft id"))),
                    "built.ok === false && built.error === 'invalid draft id' && !('value' in built)"));
}

TEST_F(JsValues, LongTextsMakeTheRoundTripWhole) {
  std::string text;
  // About 200000 lines, each ending in a multi-byte character, must survive JSON to JavaScript and
  // back byte for byte; a depth of 4 is plenty for a single string.
  for (int i = 0; i < 200000; i++) text += "line " + std::to_string(i) + " \xC3\xBC\n";
  JSCValue* built = js_from_json(js_, OrderedJson(text));
  auto back = json_from_js(built, 4);
  g_object_unref(built);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->get_ref<const std::string&>(), text);
}

}  // namespace
}  // namespace vostrel::shell
