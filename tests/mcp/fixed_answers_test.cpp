/*
 * Checks that fixed_answer_text produces byte for byte the same answer as the general path through
 * dispatch_rpc, for requests of a small set of methods. The fixed path is given the client's id
 * text as a separate argument. slow_answer rebuilds the general answer by running dispatch_rpc on
 * the fake app's runtime and writing out the response tree key by key, with the raw id text put in
 * place of the parsed id. The tests cover both access modes and many id spellings. They also cover
 * which messages fixed_answer_text declines, and whether the HTTP endpoint keeps the id spelling
 * in single messages and in mixed batches.
 */
#include "mcp/http.h"
#include "mcp/rpc.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

// The answer built the slow way: the method run through dispatch_rpc, the
// response tree written out whole, the id written as the client wrote it.
std::string slow_answer(FakeApp& app, const std::string& message, const std::string& id_text) {
  // run blocks until the coroutine finishes on the fake's runtime, and aborts after 30 s; an
  // absent answer means dispatch_rpc chose not to reply.
  auto answer = run(app, dispatch_rpc(app.context(), Json::parse(message)));
  EXPECT_TRUE(answer);
  // Returning an empty string after the recorded failure makes the caller's comparison fail
  // visibly instead of dereferencing nothing.
  if (!answer) return {};
  std::string out = "{";
  bool first = true;
  // Keys come out in the Json iteration order, which the expected texts elsewhere show as
  // alphabetical: error, id, jsonrpc, result.
  for (auto it = answer->begin(); it != answer->end(); ++it) {
    if (!first) out += ',';
    first = false;
    // The key goes through Json so it is quoted and escaped the way the serializer would write it.
    out += to_compact_text(Json(it.key())) + ":";
    // The id is spliced as raw text rather than re-rendered from the parsed value, so spellings
    // such as 1e2, -0 or -7.50 survive unchanged.
    out += it.key() == "id" ? id_text : to_compact_text(it.value());
  }
  return out + "}";
}

TEST(FixedAnswers, SameBytesAsTheSlowWayForEveryModeAndIdKind) {
  FakeApp app;
  // The ids cover plain, negative-zero, exponent, trailing-zero and beyond-64-bit numbers, escaped
  // and raw UTF-8 strings, the empty string, null, a boolean, an object with unsorted keys and a
  // blank, and an empty array with a blank.
  const std::vector<std::string> ids = {"1",
                                        "0",
                                        "-0",
                                        "1e2",
                                        "-7.50",
                                        "123456789012345678901234567890",
                                        R"("a")",
                                        R"("")",
                                        R"("\u00e9\n\"")",
                                        "\"\xE3\x81\x82\"",
                                        "null",
                                        "true",
                                        R"({"b":1, "a":[2]})",
                                        "[ ]"};
  // The params variants include a cursor, a string protocolVersion with escapes or raw UTF-8, a
  // non-string protocolVersion, and params given as an array.
  const std::vector<std::string> methods = {
      R"("method":"tools/list")",
      R"("method":"tools/list","params":{"cursor":"x"})",
      R"("method":"resources/list")",
      R"("method":"prompts/list")",
      R"("method":"ping")",
      R"("method":"initialize")",
      R"("method":"initialize","params":{"protocolVersion":"2024-11-05"})",
      R"("method":"initialize","params":{"protocolVersion":"v\u00e9\t\"\u0001"})",
      "\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"\xE7\x89\x88\"}",
      R"("method":"initialize","params":{"protocolVersion":5})",
      R"("method":"initialize","params":[1])",
  };
  // Both modes are run because the tools/list answer depends on the access mode.
  for (const AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite}) {
    app.state.settings->set_access_mode(mode);
    for (const auto& method : methods) {
      for (const auto& id : ids) {
        // The id is concatenated into the message so that the request carries exactly the text
        // handed to fixed_answer_text.
        const std::string message = "{\"jsonrpc\":\"2.0\",\"id\":" + id + "," + method + "}";
        SCOPED_TRACE(message);
        auto fixed = fixed_answer_text(app.context(), Json::parse(message), id);
        // Every combination of mode, method and id in these tables is expected to take the fixed
        // path.
        ASSERT_TRUE(fixed);
        EXPECT_EQ(*fixed, slow_answer(app, message, id));
      }
    }
  }
}

// The same context is used for both calls, so the 7 and 16 tool counts show that the mode is read
// at each call rather than fixed when the context is built.
TEST(FixedAnswers, ToolListFollowsTheAccessModeOfEachCall) {
  FakeApp app;
  const Json message = Json::parse(R"({"id":1,"method":"tools/list"})");
  app.state.settings->set_access_mode(AccessMode::ReadOnly);
  const auto read_only = Json::parse(*fixed_answer_text(app.context(), message, "1"));
  app.state.settings->set_access_mode(AccessMode::ReadWrite);
  const auto read_write = Json::parse(*fixed_answer_text(app.context(), message, "1"));
  EXPECT_EQ(read_only["result"]["tools"].size(), 7u);
  EXPECT_EQ(read_write["result"]["tools"].size(), 16u);
}

TEST(FixedAnswers, OnlyRequestsOfTheFixedMethods) {
  FakeApp app;
  // The declined cases are a notification without an id, tools/call, a method in other letter
  // case, a non-string method, a missing method, resources/read, a batch array and a bare number.
  for (const char* message :
       {R"({"method":"tools/list"})", R"({"id":1,"method":"tools/call","params":{"name":"get_cursor"}})",
        R"({"id":1,"method":"Ping"})", R"({"id":1,"method":5})", R"({"id":1})", R"({"id":1,"method":"resources/read"})",
        R"([{"id":1,"method":"ping"}])", "1"}) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(fixed_answer_text(app.context(), Json::parse(message), "1"));
  }
}

// Through the endpoint: the id keeps its spelling in single messages and in
// batches mixed with methods that run.
TEST(FixedAnswers, EndpointSplicesTheIdTextInSingleMessagesAndBatches) {
  FakeApp app;
  app.state.settings->set_token("0123456789abcdef");
  // The page answers every bridge request with {"line":1}, which becomes the escaped text of the
  // tools/call result in the expected batch.
  app.set_page([](const std::string&, const Json&) -> std::optional<BridgeAnswer> { return Json{{"line", 1}}; });
  auto post = [&](const std::string& body) {
    RequestView v;
    v.method = "POST";
    v.authorization = "Bearer 0123456789abcdef";
    v.body = body;
    return run(app, handle_mcp_request(app.context(), v));
  };
  const std::string resources = slow_answer(app, R"({"id":1e2,"method":"resources/list"})", "1e2");
  // The body has blanks around the colon, yet the answer matches the slow one built from "1e2", so
  // only the id's own text is carried over.
  EXPECT_EQ(post(R"({"id" : 1e2, "method":"resources/list"})").body, resources);
  // The message without an id is a notification and gets no entry in the answer; the -0 id must
  // come back as -0, not 0.
  const auto batch = post(
      R"([{"id":1e2,"method":"resources/list"},{"id":"c","method":"tools/call","params":{"name":"get_cursor"}},{"method":"ping"},{"id":-0,"method":"ping"}])");
  EXPECT_EQ(batch.status, 200u);
  EXPECT_EQ(
      batch.body,
      "[" + resources +
          R"(,{"id":"c","jsonrpc":"2.0","result":{"content":[{"text":"{\"line\":1}","type":"text"}],"isError":false}},{"id":-0,"jsonrpc":"2.0","result":{}}])");
}

}  // namespace
}  // namespace vostrel::mcp::test
