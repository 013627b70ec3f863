// The bridge's turns and the endpoint's numbers against the real server over
// loopback sockets.
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp/server.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kToken = "turns-token";

// One keep-alive connection that posts bodies to /mcp and reads the answers.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  std::string post(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, std::string("Bearer ") + kToken);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket_, buffer, res);
    return res.body();
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

class RealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state.settings->set_token(kToken);
    app.state.settings->set_access_mode(AccessMode::ReadWrite);
    // A port the system has just handed out and taken back; another test
    // may take it meanwhile, so a few are tried.
    Result<StopSender> sender = fail("no port tried");
    for (int attempt = 0; attempt < 20 && !sender; ++attempt) {
      asio::io_context io;
      tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      port = probe.local_endpoint().port();
      probe.close();
      sender = start_server(app, app.state.settings, app.state.bridge, port);
    }
    ASSERT_TRUE(sender) << sender.error();
    app.state.server.shutdown_sender.emplace(std::move(*sender));
  }

  // Answers every request the page is sent from now on, in the order sent,
  // until `count` have been answered.
  void answer_in_turn(std::size_t count, Json data) {
    std::size_t answered = 0;
    while (answered < count) {
      ASSERT_TRUE(eventually([&] { return app.events().size() > answered; }));
      const auto events = app.events();
      for (; answered < events.size() && answered < count; ++answered) {
        bridge_resolve(*app.state.bridge, events[answered].payload.at("id"), data);
      }
    }
  }

  FakeApp app;  // the page answers nothing by itself
  std::uint16_t port = 0;
};

std::string tool_call(int id, const char* name, const char* arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// Sixteen clients at once, four times what the page is sent at once: the
// rest wait their turn, and every one is answered.
TEST_F(RealServer, ManyCallsAtOnceAllWaitTheirTurn) {
  constexpr std::size_t kClients = 16;
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { answers[i] = Connection(port).post(tool_call(static_cast<int>(i), "get_cursor")); });
  }
  ASSERT_TRUE(eventually([&] { return app.state.bridge->pending_count() == kClients; }));
  EXPECT_EQ(app.events().size(), kMaxBridgeAtPage) << "the others wait in the queue";
  answer_in_turn(kClients, Json{{"col", 1}, {"line", 2}});
  for (auto& c : clients) c.join();
  for (std::size_t i = 0; i < kClients; ++i) {
    EXPECT_EQ(
        answers[i],
        R"({"id":)" + std::to_string(i) +
            R"(,"jsonrpc":"2.0","result":{"content":[{"text":"{\"col\":1,\"line\":2}","type":"text"}],"isError":false}})");
  }
}

// One connection works through a batch of slow requests while another asks
// once: the lone request is served after the batch's current one, not
// after the whole batch.
TEST_F(RealServer, OneConnectionsManyRequestsDoNotHoldBackAnother) {
  app.state.bridge->max_at_page = 1;
  std::string batch = "[";
  for (int i = 1; i <= 5; ++i) batch += (i > 1 ? "," : "") + tool_call(i, "read_document");
  batch += "]";
  std::string batch_answer;
  std::thread busy([&] { batch_answer = Connection(port).post(batch); });
  ASSERT_TRUE(eventually([&] { return app.events().size() == 1; }));

  std::string lone_answer;
  std::thread lone([&] { lone_answer = Connection(port).post(tool_call(9, "get_cursor")); });
  ASSERT_TRUE(eventually([&] { return app.state.bridge->queued_count() == 1; }));
  bridge_resolve(*app.state.bridge, 1, Json{{"text", "one"}});
  ASSERT_TRUE(eventually([&] { return app.events().size() == 2; }));
  EXPECT_EQ(app.events()[1].payload.at("op"), "get_cursor") << "the lone request comes before the batch's second";
  bridge_resolve(*app.state.bridge, 2, Json{{"line", 1}});
  lone.join();
  EXPECT_NE(lone_answer.find(R"("isError":false)"), std::string::npos) << lone_answer;
  EXPECT_TRUE(batch_answer.empty()) << "the batch is still at work";

  for (std::uint64_t id = 3; id <= 6; ++id) {
    ASSERT_TRUE(eventually([&] { return app.events().size() == id; }));
    bridge_resolve(*app.state.bridge, id, Json{{"text", "more"}});
  }
  busy.join();
  EXPECT_EQ(batch_answer.substr(0, 2), "[{");
}

// A change is answered by the page's word, however late within its grace:
// made after all, not made because the page reached it past its deadline,
// or no word at all. A read keeps the plain deadline.
TEST_F(RealServer, AChangeIsAnsweredByThePagesWord) {
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    const char* what;
    const char* tool;
    std::chrono::milliseconds grace;
    std::optional<BridgeAnswer> word;  // given once the request's deadline has passed; none: no word
    std::string text;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"made just in time, told late", "insert_text", 60s, Json::object(), "挿入しました", false},
      {"reached past its deadline", "insert_text", 60s, BridgeAnswer(fail(kBridgeExpiredText)), kBridgeTimeoutText,
       true},
      {"no word", "insert_text", 300ms, std::nullopt, kBridgeUnknownText, true},
      {"a read without a word", "get_cursor", 60s, std::nullopt, kBridgeTimeoutText, true},
  };
  app.state.bridge->timeout = 2s;
  Connection conn(port);
  int id = 0;
  for (const auto& c : cases) {
    app.state.bridge->change_grace = c.grace;
    const std::size_t sent = app.events().size();
    std::string answer;
    std::thread client([&] { answer = conn.post(tool_call(++id, c.tool, R"({"text":"x"})")); });
    ASSERT_TRUE(eventually([&] { return app.events().size() == sent + 1; })) << c.what;
    const Json payload = app.events().back().payload;
    const auto deadline = payload.at("deadline").get<std::int64_t>();
    if (c.word) {
      ASSERT_TRUE(eventually([&] { return wall_ms() > deadline; })) << c.what;
      bridge_resolve(*app.state.bridge, payload.at("id"), *c.word);
    }
    client.join();
    const Json result = Json::parse(answer)["result"];
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.what;
    EXPECT_EQ(result["isError"], c.is_error) << c.what;
  }
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

// JSON sets no range on numbers: huge ones anywhere in a body are read, an
// id comes back exactly as written, and a tool refuses one as an argument
// with its own text.
TEST_F(RealServer, NumbersBeyondADoubleAreAccepted) {
  const std::string digits310 = "1" + std::string(309, '0');
  const std::string ok_empty = R"(,"jsonrpc":"2.0","result":{}})";
  struct Case {
    std::string body, answer;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", R"({"id":1e400)" + ok_empty},
      {R"({"id":-1E+400,"method":"ping"})", R"({"id":-1E+400)" + ok_empty},
      {R"({"id":)" + digits310 + R"(,"method":"ping"})", R"({"id":)" + digits310 + ok_empty},
      {R"({"id":-)" + digits310 + R"(.5e3,"method":"ping"})", R"({"id":-)" + digits310 + ".5e3" + ok_empty},
      {R"({"id":1e-400,"method":"ping"})", R"({"id":1e-400)" + ok_empty},
      {R"({"id":"1e400","method":"ping","params":{"n":[1e999,-1e999,)" + digits310 + "]}}",
       R"({"id":"1e400")" + ok_empty},
      {R"([{"id":1e400,"method":"ping"},{"method":"ping","params":1e400},{"id":2,"method":"ping"}])",
       R"([{"id":1e400)" + ok_empty + R"(,{"id":2)" + ok_empty + "]"},
      {tool_call(3, "set_cursor", R"({"line":1e400})"),
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"引数 'line' (整数) が必要です","type":"text"}],"isError":true}})"},
      {tool_call(4, "replace_range", (R"({"from":)" + digits310 + R"(,"to":1,"text":""})").c_str()),
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"引数 'from' (整数) が必要です","type":"text"}],"isError":true}})"},
      {R"({"id":1e400,"method":"ping")",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1e400,"method":"ping"} x)",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
  };
  Connection conn(port);
  for (const auto& c : cases) EXPECT_EQ(conn.post(c.body), c.answer) << c.body.substr(0, 80);
  EXPECT_TRUE(app.events().empty()) << "no argument out of range reaches the page";
}

// Files large enough that their disk work leaves the connection's loop
// come back whole, and a small one is still served on the loop.
TEST_F(RealServer, LargeFilesWrittenAndReadBack) {
  TempDir workspace;
  app.state.settings->set_workspace(workspace.path());
  Connection conn(port);
  for (const std::size_t size : {std::size_t{100}, sizes::kMinMcpOffLoopFileWork, 3 * sizes::kMinMcpOffLoopFileWork}) {
    std::string content(size, 'a');
    for (std::size_t i = 0; i < size; i += 97) content[i] = '\n';
    const Json write = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "write_file"}, {"arguments", {{"path", "big.txt"}, {"content", content}}}}}};
    const Json wrote = Json::parse(conn.post(write.dump()));
    EXPECT_EQ(wrote["result"]["isError"], false) << size;
    const Json read = Json::parse(conn.post(tool_call(2, "read_file", R"({"path":"big.txt"})")));
    EXPECT_EQ(read["result"]["content"][0]["text"], content) << size;
  }
}

}  // namespace
}  // namespace vostrel::mcp::test
