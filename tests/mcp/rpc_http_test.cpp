/*
 * Tests the JSON-RPC dispatcher and the HTTP request handling of the MCP endpoint without a
 * socket. The Endpoint fixture sets a bearer token and a page that counts its calls and echoes the
 * op and args. post wraps a body in an authorised POST and runs handle_mcp_request. dispatch runs
 * dispatch_rpc on one parsed message. The tables pin exact answer texts, ids as written,
 * notifications, access-mode gating, bridge failures, body parsing and batches; the Gates tests
 * call check_gates, check_origin, check_bearer and target_path directly.
 */
#include "mcp/http.h"
#include "mcp/rpc.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

// The token is 16 characters; AuthorizationTable builds near misses from it, such as its first 15
// characters plus "F".
constexpr const char* kToken = "0123456789abcdef";
const std::string kBearer = std::string("Bearer ") + kToken;

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state.settings->set_token(kToken);
    // Counting page calls lets tests prove a tool ran, or was stopped before it reached the page.
    app.set_page([this](const std::string& op, const Json& args) -> std::optional<BridgeAnswer> {
      ++page_calls;
      // get_document answers with text "doc", which resources/read turns into the contents text of
      // the active document.
      if (op == "get_document") return Json{{"text", "doc"}, {"path", nullptr}};
      // Other ops are echoed, so the answer shows what reached the page; get_cursor without
      // arguments gives the text {"args":{},"op":"get_cursor"}.
      return Json{{"op", op}, {"args", args}};
    });
  }

  // The whole body handling of an authorised POST.
  HttpAnswer post(std::string body) {
    RequestView v;
    v.method = "POST";
    v.authorization = kBearer;
    v.body = body;
    // run waits at most 30 s and aborts the test binary if the coroutine does not finish.
    return run(app, handle_mcp_request(app.context(), v));
  }

  std::optional<std::string> dispatch(const std::string& message) {
    return run(app, dispatch_rpc(app.context(), Json::parse(message)));
  }

  FakeApp app;
  std::atomic<int> page_calls{0};
};

TEST_F(Endpoint, DispatchAnswersExactly) {
  const std::string instructions =
      "vostrel（デザイン特化テキストエディタ）の編集中ドキュメントを読み書きするツールを提供します。単一ドキュメント構"
      "成です。";
  // A nullopt answer means dispatch_rpc writes nothing, as for notifications and messages that are
  // not objects.
  struct Case {
    const char* message;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", std::nullopt},
      {R"({"id":null,"method":"ping","jsonrpc":"1.0"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":7,"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":8,"method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt},
      {R"({"id":2})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":{"b":1,"a":[2]},"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":{"a":[2],"b":1},"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":5})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":"a","method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"tool name is required"},"id":"a","jsonrpc":"2.0"})"},
      {R"({"id":"b","method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"tool name is required"},"id":"b","jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-99-99"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},"instructions":")" +
           instructions + R"(","protocolVersion":"1999-99-99","serverInfo":{"name":"vostrel","version":"0.5.0"}}})"},
      {R"({"id":1,"method":"prompts/list","params":{"cursor":"x"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":1,"method":"resources/list"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"resources":[{"description":"vostrel で現在編集中のドキュメント","mimeType":"text/plain","name":"アクティブドキュメント","uri":"vostrel://document/active"}]}})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":"vostrel://document/active"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"text/plain","text":"doc","uri":"vostrel://document/active"}]}})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":"vostrel://document/active/"}})",
       R"({"error":{"code":-32602,"message":"unknown resource: vostrel://document/active/"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"resources/read","params":{"uri":7}})",
       R"({"error":{"code":-32602,"message":"unknown resource: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"get_cursor"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"args\":{},\"op\":\"get_cursor\"}","type":"text"}],"isError":false}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"insert_text","arguments":null}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"引数 'text' (文字列) が必要です","type":"text"}],"isError":true}})"},
      {R"(5)", std::nullopt},
      {R"([{"id":1,"method":"ping"}])", std::nullopt},  // a nested batch is a message that is not an object
  };
  // Each expected text is compared whole, so any change of key order, escaping or wording fails
  // here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(dispatch(c.message), c.answer);
  }
  // A non-string protocolVersion, null params or array params all fall back to the default version
  // 2025-06-18, while a string version is echoed as given.
  for (const char* params : {R"({"protocolVersion":5})", "null", "[]"}) {
    auto a = Json::parse(*dispatch(std::string(R"({"id":1,"method":"initialize","params":)") + params + "}"));
    EXPECT_EQ(a["result"]["protocolVersion"], "2025-06-18") << params;
  }
}

// Every answer carries the id exactly as the client wrote it, whatever its
// kind, in single messages and in batches, for results written once and
// for those built per call.
TEST_F(Endpoint, IdsComeBackAsWritten) {
  // The same id spellings as the fixed-answer test are used, here checked through the whole POST
  // handling.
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
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // The request lists method before id, yet the answer starts with the id, spliced verbatim.
    EXPECT_EQ(post(R"({"method":"ping","id":)" + id + "}").body, R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
    // The blanks around the id inside the batch element are not part of the id text in the answer.
    EXPECT_EQ(post(R"([{"id": )" + id + R"( ,"method":"prompts/list"}])").body,
              R"([{"id":)" + id + R"(,"jsonrpc":"2.0","result":{"prompts":[]}}])");
    EXPECT_EQ(post(R"({"id":)" + id + R"(,"method":"nope"})").body,
              R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":)" + id + R"(,"jsonrpc":"2.0"})");
    const std::string call = post(R"({"id":)" + id + R"(,"method":"tools/call","params":{"name":"get_cursor"}})").body;
    // A tools/call answer is built per call, so only the prefix is checked: 6 characters of {"id":
    // plus the id text.
    EXPECT_EQ(call.substr(0, 6 + id.size()), R"({"id":)" + id);
  }
}

// A message without an id is a notification: nothing is answered, yet the page call count shows
// the tool still ran once.
TEST_F(Endpoint, NotificationStillRunsItsTool) {
  EXPECT_EQ(dispatch(R"({"method":"tools/call","params":{"name":"set_document_content","arguments":{"text":"t"}}})"),
            std::nullopt);
  EXPECT_EQ(page_calls.load(), 1);
}

// The default mode lists 16 tools and read-only lists 7. A gated tool answers with
// kReadOnlyGateText as an error result, and page_calls stays 0, so it never reaches the page.
TEST_F(Endpoint, AccessModeGatesAndListsTools) {
  auto count = [&] { return Json::parse(*dispatch(R"({"id":1,"method":"tools/list"})"))["result"]["tools"].size(); };
  EXPECT_EQ(count(), 16u);
  app.state.settings->set_access_mode(AccessMode::ReadOnly);
  EXPECT_EQ(count(), 7u);
  EXPECT_EQ(dispatch(R"({"id":1,"method":"tools/call","params":{"name":"insert_text","arguments":{"text":"x"}}})"),
            std::string(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":")") + kReadOnlyGateText +
                R"(","type":"text"}],"isError":true}})");
  EXPECT_EQ(page_calls.load(), 0);
  // An unknown tool is a tool error result with isError true, not an RPC error.
  EXPECT_EQ(
      dispatch(R"({"id":1,"method":"tools/call","params":{"name":"nope"}})"),
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"未知のツール: nope","type":"text"}],"isError":true}})");
  // get_cursor is still allowed in read-only mode.
  EXPECT_EQ(
      Json::parse(*dispatch(R"({"id":1,"method":"tools/call","params":{"name":"get_cursor"}})"))["result"]["isError"],
      false);
}

TEST_F(Endpoint, ResourceReadBridgeFailureIsInternalError) {
  // The emit failure text "gone" is carried into the -32603 message.
  app.set_emit_failure("gone");
  EXPECT_EQ(dispatch(R"({"id":4,"method":"resources/read","params":{"uri":"vostrel://document/active"}})"),
            R"({"error":{"code":-32603,"message":"ブリッジ要求の送信に失敗しました: gone"},"id":4,"jsonrpc":"2.0"})");
}

TEST_F(Endpoint, BodiesBatchesAndParseErrors) {
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;
  };
  // Empty, incomplete, trailing-garbage, invalid UTF-8 and BOM-prefixed bodies all give a parse
  // error with a null id and status 200. Nesting of 129 levels is refused while 128 parses, and as
  // a message that is not an object it gets no answer, hence 202. With a duplicate id key, the
  // last one wins.
  const std::vector<Case> cases = {
      {"", 200, parse_error},
      {"{", 200, parse_error},
      {R"({"id":1,"method":"ping"} x)", 200, parse_error},
      {"\"\xff\"", 200, parse_error},
      {"\xEF\xBB\xBF{}", 200, parse_error},
      {std::string(129, '[') + std::string(129, ']'), 200, parse_error},
      {std::string(128, '[') + std::string(128, ']'), 202, ""},
      {"[]", 202, ""},
      {R"({"method":"notifications/initialized"})", 202, ""},
      {" \n{\"id\":1,\"method\":\"ping\"}\n", 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1,"id":2,"method":"ping"})", 200, R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},{"id":2,"method":"nope"}])", 200,
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"error":{"code":-32601,"message":"Method not found: nope"},"id":2,"jsonrpc":"2.0"}])"},
      {R"([1,"x"])", 202, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    auto a = post(c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    // A 202 has an empty body and no content type; every other answer here is JSON.
    if (c.status == 202) {
      EXPECT_FALSE(a.content_type);
    } else {
      EXPECT_EQ(a.content_type, "application/json");
    }
  }
}

TEST(Gates, OrderOfTheGates) {
  struct Case {
    const char* method;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> authorization;
    bool too_large;
    // check_gates gives no answer for status 0, and the request goes on to the body.
    unsigned status;  // 0: goes on to the body
    const char* body;
  };
  const std::string good = kBearer;
  // The table fixes the order. An oversized body is refused first, even with a foreign origin and
  // no token. Then the origin is checked, then the bearer token, even for GET, DELETE and OPTIONS.
  // Last the method: GET gets the SSE message, DELETE an empty 200, and any other method,
  // including lowercase post, gets 405.
  const std::vector<Case> cases = {
      {"POST", std::nullopt, good, false, 0, ""},
      {"POST", "http://localhost:3000", good, false, 0, ""},
      {"POST", "https://evil.example", std::nullopt, false, 403, R"({"error":"origin not allowed"})"},
      {"POST", "https://evil.example", good, false, 403, R"({"error":"origin not allowed"})"},
      {"POST", "http://localhost", std::nullopt, false, 401, R"({"error":"invalid or missing bearer token"})"},
      {"GET", std::nullopt, good, false, 405, R"({"error":"SSE stream not supported"})"},
      {"GET", std::nullopt, std::nullopt, false, 401, R"({"error":"invalid or missing bearer token"})"},
      {"DELETE", std::nullopt, good, false, 200, ""},
      {"DELETE", std::nullopt, std::nullopt, false, 401, R"({"error":"invalid or missing bearer token"})"},
      {"OPTIONS", std::nullopt, std::nullopt, false, 401, R"({"error":"invalid or missing bearer token"})"},
      {"OPTIONS", "http://evil", std::nullopt, false, 403, R"({"error":"origin not allowed"})"},
      {"OPTIONS", std::nullopt, good, false, 405, R"({"error":"method not allowed"})"},
      {"PUT", std::nullopt, good, false, 405, R"({"error":"method not allowed"})"},
      {"post", std::nullopt, good, false, 405, R"({"error":"method not allowed"})"},
      {"POST", "http://evil", std::nullopt, true, 413, "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.origin.value_or("-")) + " " +
                 std::string(c.authorization.value_or("-")));
    RequestView v;
    v.method = c.method;
    v.origin = c.origin;
    v.authorization = c.authorization;
    v.body_too_large = c.too_large;
    auto a = check_gates(v, kToken);
    if (c.status == 0) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.body);
    // The 413 text is plain text, a non-empty body is JSON, and an empty body (the DELETE 200) has
    // no content type.
    if (c.status == 413) {
      EXPECT_EQ(a->content_type, "text/plain; charset=utf-8");
    } else if (*c.body) {
      EXPECT_EQ(a->content_type, "application/json");
    } else {
      EXPECT_FALSE(a->content_type);
    }
  }
}

TEST(Gates, OriginTable) {
  for (const char* allowed :
       {"http://localhost", "http://localhost:5173", "https://127.0.0.1", "http://127.0.0.1:80", "http://[::1]:8080",
        "http://[::1]", "localhost", "localhost:1", "x://localhost://evil", "http://\xC3\xA9vil.example"}) {
    EXPECT_TRUE(check_origin(std::string_view(allowed))) << allowed;
  }
  EXPECT_TRUE(check_origin(std::nullopt));
  for (const char* refused :
       {"http://localhost.evil.com", "null", "file://", "http://LOCALHOST", "http://127.0.0.2", "https://example.com",
        "http://evil.com://localhost", "http://[::2]:80", "http://::1", "http://[::1", "", "http://localhost/"}) {
    EXPECT_FALSE(check_origin(std::string_view(refused))) << refused;
  }
}

TEST(Gates, AuthorizationTable) {
  const std::string t = kToken;
  // The scheme must be "Bearer" in that case, followed by exactly one space and the exact token,
  // with nothing after it.
  for (auto [value, ok] : std::vector<std::pair<std::string, bool>>{
           {"Bearer " + t, true},
           {"bearer " + t, false},
           {"Bearer  " + t, false},
           {"Bearer " + t + " ", false},
           {"Bearer " + t.substr(1), false},
           {"Bearer " + t + "0", false},
           {"Bearer\t" + t, false},
           {"Basic " + t, false},
           {"Bearer", false},
           {"", false},
           {"Bearer " + t.substr(0, 15) + "F", false},
       }) {
    EXPECT_EQ(check_bearer(std::string_view(value), t), ok) << value;
  }
  EXPECT_FALSE(check_bearer(std::nullopt, t));
  EXPECT_FALSE(check_bearer(std::string_view("Bearer "), "")) << "an empty token refuses every request";
  // A tab inside the token is accepted when it matches, but a DEL character refuses the request
  // even when it matches.
  EXPECT_TRUE(check_bearer(std::string_view("Bearer a\tb"), "a\tb"));
  EXPECT_FALSE(check_bearer(std::string_view("Bearer a\x7f"), "a\x7f"));
}

TEST(Gates, TargetPath) {
  // Only the query is stripped; a trailing slash is kept, so /mcp/ is a different path from /mcp.
  EXPECT_EQ(target_path("/mcp?session=1"), "/mcp");
  EXPECT_EQ(target_path("/mcp/"), "/mcp/");
}

}  // namespace
}  // namespace vostrel::mcp::test
