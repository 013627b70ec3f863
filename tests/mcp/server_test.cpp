#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "mcp/http.h"
#include "mcp/server.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "secret-token";

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A plain blocking HTTP/1.1 client with a receive timeout.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  std::optional<Reply> read_reply() {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Reply r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    r.status = std::stoi(head.substr(9, 3));
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      std::size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      r.headers[name] = line.substr(colon + 2);
      pos = next;
    }
    std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buf_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // True when the server has closed the connection (no further bytes).
  bool closed_by_peer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  // Closed either way: a socket closed with bytes it never read resets.
  bool closed_or_reset() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buf_;
};

std::string request(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& extra = std::string("Authorization: Bearer ") + kToken + "\r\n") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state.settings->set_token(kToken);
    app.state.server.port = free_port();
    port = app.state.server.port;
  }
  void TearDown() override { stop_managed_server(app.state); }

  FakeApp app;
  std::uint16_t port = 0;
};

TEST_F(Server, RoundTripOnOneKeepAliveConnection) {
  app.set_page([](const std::string& op, const Json&) -> std::optional<BridgeAnswer> {
    if (op == "get_cursor") return Json{{"line", 2}, {"col", 5}};
    if (op == "get_document") return Json{{"text", "hello"}};
    return Json::object();
  });
  ASSERT_TRUE(start_managed_server(app.state, app));
  EXPECT_TRUE(mcp_config_snapshot(app.state).running);
  ASSERT_TRUE(start_managed_server(app.state, app)) << "a second start is a no-op";

  Client c(port);
  ASSERT_TRUE(c.connected());
  c.send(request("POST", "/mcp",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
  auto r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers["content-type"], "application/json");
  EXPECT_TRUE(r->headers.count("date"));
  EXPECT_EQ(r->headers.size(), 3u) << "only type, length and date";
  EXPECT_EQ(Json::parse(r->body)["result"]["protocolVersion"], "2025-03-26");

  c.send(request("POST", "/mcp?ignored=1", R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["result"]["tools"].size(), 16u);

  c.send(request("POST", "/mcp",
                 R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_cursor","arguments":{}}})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->body,
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"col\":5,\"line\":2}","type":"text"}],"isError":false}})");

  c.send(request("POST", "/mcp",
                 R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"vostrel://document/active"}})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["result"]["contents"][0]["text"], "hello");

  c.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(r->headers.count("content-type"));

  c.send(request("DELETE", "/mcp", ""));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->headers.count("content-type"));

  c.send(request("GET", "/mcp", ""));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->body, R"({"error":"SSE stream not supported"})");
  EXPECT_FALSE(r->headers.count("allow"));

  for (const char* path : {"/mcp/", "/", "/other"}) {
    c.send(request("POST", path, "{}"));
    r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "");
  }

  c.send(request("POST", "/mcp", "{}", "Origin: http://evil.example\r\n"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);

  app.state.settings->set_token("rotated");
  c.send(request("POST", "/mcp", R"({"id":5,"method":"ping"})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401) << "a new token applies to the next request";
}

TEST_F(Server, BodySizeLimit) {
  ASSERT_TRUE(start_managed_server(app.state, app));
  Client c(port);
  ASSERT_TRUE(c.connected());
  const std::string head = R"({"id":1,"method":"ping","pad":")";
  std::string at_limit = head + std::string(sizes::kMaxMcpBody - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 2097152u);
  c.send(request("POST", "/mcp", at_limit));
  auto r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // One byte more is refused before origin and token are looked at.
  c.send(request("POST", "/mcp", at_limit + " ", "Origin: http://evil.example\r\n"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded");

  c.send(request("POST", "/mcp", R"({"id":2,"method":"ping"})"));
  r = c.read_reply();
  ASSERT_TRUE(r) << "the connection stays usable";
  EXPECT_EQ(r->status, 200);

  // A client that waits for "100 Continue" is refused without sending the body.
  Client e(port);
  e.send("POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2097153\r\n\r\n");
  r = e.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);

  // The limit belongs to the route: another path is not found, however large its body.
  Client other(port);
  other.send("POST /other HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2097153\r\n\r\n");
  r = other.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 100);
  other.send(std::string(2097153, 'x'));
  r = other.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "");

  Client small(port);
  small.send(std::string("POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nAuthorization: Bearer ") + kToken +
             "\r\nContent-Length: 24\r\n\r\n");
  r = small.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 100);
  small.send(R"({"id":3,"method":"ping"})");
  r = small.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Server, StopLetsARequestInFlightFinishAndFreesThePortAtOnce) {
  ASSERT_TRUE(start_managed_server(app.state, app));
  Client busy(port), idle(port);
  ASSERT_TRUE(busy.connected() && idle.connected());
  busy.send(request("POST", "/mcp", R"({"id":9,"method":"tools/call","params":{"name":"get_cursor"}})"));
  for (int i = 0; i < 500 && app.state.bridge->pending_count() == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.state.bridge->pending_count(), 1u);

  stop_managed_server(app.state);
  EXPECT_FALSE(mcp_config_snapshot(app.state).running);
  EXPECT_FALSE(Client(port).connected()) << "the listener is closed at once";
  // One the accept loop had not taken yet when the listener closed is reset.
  EXPECT_TRUE(idle.closed_or_reset()) << "idle connections close";

  // The same port can be taken again while the old server still drains.
  ASSERT_TRUE(start_managed_server(app.state, app));
  EXPECT_TRUE(Client(port).connected());

  bridge_resolve(*app.state.bridge, app.events().back().payload.at("id"), Json{{"line", 1}, {"col", 1}});
  auto r = busy.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body)["result"]["content"][0]["text"], R"({"col":1,"line":1})");
  EXPECT_EQ(r->headers["connection"], "close");
  EXPECT_TRUE(busy.closed_by_peer());
}

TEST_F(Server, PortErrors) {
  auto first = start_server(app, app.state.settings, app.state.bridge, port);
  ASSERT_TRUE(first);
  auto second = start_server(app, app.state.settings, app.state.bridge, port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "ポート " + std::to_string(port) + " を開けませんでした: Address already in use (os error 98)");

  // The managed start reports the same text and stays stopped.
  auto managed = start_managed_server(app.state, app);
  ASSERT_FALSE(managed);
  EXPECT_EQ(managed.error(), second.error());
  EXPECT_FALSE(mcp_config_snapshot(app.state).running);

  first->send();
  EXPECT_FALSE(Client(port).connected());

  auto zero = start_server(app, app.state.settings, app.state.bridge, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "ポート 0 を開けませんでした: ポート 0 は使用できません");
}

TEST_F(Server, DroppingTheSenderStopsTheServer) {
  {
    auto sender = start_server(app, app.state.settings, app.state.bridge, port);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(Client(port).connected());
  }
  EXPECT_FALSE(Client(port).connected());
}

TEST_F(Server, Http10AndMalformedRequests) {
  ASSERT_TRUE(start_managed_server(app.state, app));
  Client old(port);
  const std::string body = R"({"id":1,"method":"ping"})";
  old.send(std::string("POST /mcp HTTP/1.0\r\nAuthorization: Bearer ") + kToken +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto r = old.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(old.closed_by_peer());

  Client bad(port);
  bad.send("NOT HTTP AT ALL\r\n\r\n");
  r = bad.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// Framing that parsers could read two ways is refused with 400 as soon as it
// is seen. The header limit is far beyond the client's receive bound, so an
// answer can only come from the framing check, not from the header deadline.
TEST_F(Server, AmbiguousFramingIsRefusedAtOnce) {
  ServerLimits limits;
  limits.header_timeout = std::chrono::minutes(10);
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server) << server.error();
  const std::string auth = std::string("Authorization: Bearer ") + kToken;
  const std::string chunk = "18\r\n{\"id\":1,\"method\":\"ping\"}\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"chunked alone", "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, 200},
      {"chunked in capitals", "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: CHUNKED\r\n\r\n" + chunk, 200},
      {"unknown coding", "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: xchunked\r\n\r\n" + chunk, 400},
      {"chunked not last", "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: chunked, identity\r\n\r\n" + chunk,
       400},
      {"another coding first", "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + chunk,
       400},
      {"split over two fields",
       "POST /mcp HTTP/1.1\r\n" + auth + "\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       400},
      {"bare LF everywhere", "POST /mcp HTTP/1.1\n" + auth + "\nContent-Length: 0\n\n", 400},
      {"one bare LF", "POST /mcp HTTP/1.1\r\n" + auth + "\nContent-Length: 0\r\n\r\n", 400},
      {"bare LF line, no end yet", "GET /mcp HTTP/1.1\nHost: x", 400},
  };
  for (const auto& c : cases) {
    Client client(port);
    ASSERT_TRUE(client.connected()) << c.what;
    client.send(c.bytes);
    auto r = client.read_reply();
    ASSERT_TRUE(r) << c.what << ": no answer";
    EXPECT_EQ(r->status, c.status) << c.what;
    if (c.status == 400) {
      EXPECT_TRUE(client.closed_or_reset()) << c.what;
    }
  }
}

// The token and the ids as the client sent them, through the real parser.
TEST_F(Server, RawAuthorizationAndIdsAsSent) {
  ASSERT_TRUE(start_managed_server(app.state, app));
  Client c(port);
  ASSERT_TRUE(c.connected());
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string t = kToken;
  struct AuthCase {
    std::string line;
    int status;
  };
  const AuthCase auth[] = {
      {"Authorization: Bearer " + t, 200},
      {"authorization:Bearer " + t, 200},  // name in any case; blanks after the colon are no part of the value
      {"Authorization: \t Bearer " + t, 200},
      {"Authorization: Bearer " + t + " ", 401},
      {"Authorization: Bearer " + t + "\t", 401},
      {"Authorization: Bearer " + t + " \t ", 401},
      {"Authorization: Bearer  " + t, 401},
      {"Authorization: Bearer " + t + "\r\n folded", 401},
  };
  for (const auto& a : auth) {
    c.send(request("POST", "/mcp", ping, a.line + "\r\n"));
    auto r = c.read_reply();
    ASSERT_TRUE(r) << a.line;
    EXPECT_EQ(r->status, a.status) << a.line;
  }

  struct IdCase {
    std::string body;
    std::string answer;
  };
  const std::string pong = R"("jsonrpc":"2.0","result":{}})";
  const IdCase ids[] = {
      {R"({"id":1e2,"method":"ping"})", R"({"id":1e2,)" + pong},
      {R"({"id":123456789012345678901234567890,"method":"ping"})", R"({"id":123456789012345678901234567890,)" + pong},
      {R"({"id":-0,"method":"ping"})", R"({"id":-0,)" + pong},
      {R"({"id":1.50,"method":"ping"})", R"({"id":1.50,)" + pong},
      {R"({"id": "\u0041" ,"method":"ping"})", R"({"id":"\u0041",)" + pong},
      {R"({"id":{"b":1, "a":[2]},"method":"ping"})", R"({"id":{"b":1, "a":[2]},)" + pong},
      {R"({"id":1,"id":2E0,"method":"ping"})", R"({"id":2E0,)" + pong},  // the last one counts, as parsed
      {R"({"\u0069d":7.0,"method":"ping"})", R"({"id":7.0,)" + pong},
      {R"({"id":-1E-2,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":-1E-2,"jsonrpc":"2.0"})"},
      {R"([{"id":1e2,"method":"ping"},5,{"method":"ping"},{"x":"}","id":-0,"method":"nope"}])",
       R"([{"id":1e2,)" + pong +
           R"(,{"error":{"code":-32601,"message":"Method not found: nope"},"id":-0,"jsonrpc":"2.0"}])"},
  };
  for (const auto& i : ids) {
    c.send(request("POST", "/mcp", i.body));
    auto r = c.read_reply();
    ASSERT_TRUE(r) << i.body;
    EXPECT_EQ(r->body, i.answer) << i.body;
  }
}

TEST_F(Server, BatchesAreBounded) {
  ASSERT_TRUE(start_managed_server(app.state, app));
  Client c(port);
  ASSERT_TRUE(c.connected());
  auto batch = [](std::size_t n, const std::string& message) {
    std::string b = "[";
    for (std::size_t i = 0; i < n; ++i) b += (i ? "," : "") + message;
    return b + "]";
  };
  c.send(request("POST", "/mcp", batch(kMaxBatchLength, R"({"id":1,"method":"tools/list"})")));
  auto r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body).size(), kMaxBatchLength);

  c.send(request("POST", "/mcp", batch(kMaxBatchLength + 1, R"({"id":1,"method":"ping"})")));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            R"({"error":{"code":-32600,"message":"Batch too large: at most 100 messages"},"id":null,"jsonrpc":"2.0"})");

  // Answers that grow past the bound: the rest of the batch is not run.
  const std::string big(3 * 1024 * 1024, 'd');
  app.set_page([&](const std::string&, const Json&) -> std::optional<BridgeAnswer> { return Json{{"text", big}}; });
  c.send(request("POST", "/mcp", batch(8, R"({"id":"r","method":"tools/call","params":{"name":"read_document"}})")));
  r = c.read_reply();
  ASSERT_TRUE(r);
  const Json answers = Json::parse(r->body);
  ASSERT_EQ(answers.size(), 8u);
  const std::size_t run =
      std::count_if(answers.begin(), answers.end(), [](const Json& a) { return a.contains("result"); });
  EXPECT_EQ(run, sizes::kMaxMcpBatchAnswer / big.size() + 1);
  EXPECT_EQ(
      answers.back(),
      Json::parse(
          R"({"error":{"code":-32000,"message":"Batch answer too large: message not run"},"id":"r","jsonrpc":"2.0"})"));
  EXPECT_EQ(app.events().size(), run) << "messages past the bound never reach the page";
}

// Clients that send part of a request and then nothing are closed by the
// time limits, and at the cap they make room for a client that works.
TEST_F(Server, SlowClientsAreClosedAndMakeRoom) {
  ServerLimits limits;
  limits.header_timeout = 300ms;
  limits.body_timeout = 300ms;
  limits.idle_timeout = 600ms;
  limits.max_connections = 4;
  limits.give_way_after = 100ms;
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server);

  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("POST /mcp HTTP/1.1\r\nHost: x\r\n");  // and never the rest
  }
  // A working client still gets in, beyond the cap: the stalled ones give way.
  Client ok(port);
  ok.send(request("POST", "/mcp", R"({"id":1,"method":"ping"})"));
  auto r = ok.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (auto& c : slow) EXPECT_TRUE(c->closed_or_reset()) << "made room, or closed by the header limit";

  // A body that stops coming is closed by its limit, also after a stop.
  // The interim answer says the server has the header and waits for the body.
  Client half(port);
  half.send(std::string("POST /mcp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nAuthorization: Bearer ") + kToken +
            "\r\nContent-Length: 24\r\n\r\n");
  r = half.read_reply();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 100);
  half.send(R"({"id":1,)");
  server->send();
  EXPECT_TRUE(half.closed_or_reset());
  EXPECT_TRUE(ok.closed_by_peer()) << "an idle keep-alive connection closes at the stop";
}

std::string tool_call(int id, const char* name, const char* arguments = "{}") {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}

// Answers every request the page has been sent, and those it is sent
// later, until `count` have been answered.
void answer_in_turn(FakeApp& app, std::size_t count, const Json& data) {
  for (std::size_t answered = 0; answered < count;) {
    ASSERT_TRUE(eventually([&] { return app.events().size() > answered; }));
    const auto events = app.events();
    for (; answered < events.size() && answered < count; ++answered) {
      bridge_resolve(*app.state.bridge, events[answered].payload.at("id"), data);
    }
  }
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A client's first request on its connection, answered and kept alive.
bool pinged_and_kept_alive(Client& client) {
  client.send(request("POST", "/mcp", R"({"id":1,"method":"ping"})"));
  auto r = client.read_reply();
  return r && r->status == 200 && r->headers.count("connection") == 0;
}

// Connections to `port` whose handshake the server has not finished yet. A
// client's connect may return before the system has taken the server's last
// step and put the connection in the listener's queue; until then the
// server cannot know of it.
std::size_t handshakes_in_flight(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    row >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    constexpr const char* kSynReceived = "03";
    if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
        state == kSynReceived) {
      ++count;
    }
  }
  return count;
}

// Ten times the cap of clients at once, each with its request sent: the
// ones beyond the cap wait their turn, none is reset, each gets its answer.
// The clients keep their connections open after their answers, and no idle
// one is asked to give way: while clients are queued, each connection hands
// its place on by closing after its answer, also when the server answers at
// once, before it has taken the next queued client.
TEST_F(Server, ClientsBeyondTheCapWaitTheirTurn) {
  app.serve_on_one_loop();
  ServerLimits limits;
  limits.max_connections = 4;
  limits.give_way_after = std::chrono::minutes(10);
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server);
  constexpr int kClients = 40;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->send(request("POST", "/mcp", tool_call(i, "get_cursor")));
  }
  ASSERT_TRUE(eventually([&] { return handshakes_in_flight(port) == 0; }));
  // The page answers nothing yet: the four with a place hold it.
  ASSERT_TRUE(eventually([&] { return app.events().size() == limits.max_connections; }));
  EXPECT_EQ(app.state.bridge->pending_count(), limits.max_connections) << "no fifth connection has a place";

  answer_in_turn(app, kClients, Json{{"col", 1}, {"line", 2}});
  for (int i = 0; i < kClients; ++i) {
    auto r = clients[i]->read_reply();
    ASSERT_TRUE(r) << "client " << i << " got no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(
        r->body,
        R"({"id":)" + std::to_string(i) +
            R"(,"jsonrpc":"2.0","result":{"content":[{"text":"{\"col\":1,\"line\":2}","type":"text"}],"isError":false}})");
  }

  clients.clear();
  {
    // The server answers a ping itself: its connections wait until every
    // client is there, or the first would answer before the last came.
    auto held = app.hold_connections();
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(clients.back()->connected());
      clients.back()->send(
          request("POST", "/mcp", R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})"));
    }
    ASSERT_TRUE(eventually([&] { return handshakes_in_flight(port) == 0; }));
  }
  for (int i = 0; i < kClients; ++i) {
    auto r = clients[i]->read_reply();
    ASSERT_TRUE(r) << "ping " << i << " got no answer";
    EXPECT_EQ(r->body, R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})");
  }
}

// A keep-alive connection is idle when a client beyond the cap comes, and
// asked for its place; its own next request is already on the way. That
// request is served and answered, its edit made once, and the place goes to
// the waiting client after the answer. The test sees b accepted, not a
// asked, so a's answer may still say keep-alive: only that a closes is checked.
TEST_F(Server, AConnectionAskedForItsPlaceAnswersTheRequestItWasSent) {
  app.serve_on_one_loop();
  std::atomic<int> inserts = 0;
  app.set_page([&](const std::string& op, const Json&) -> std::optional<BridgeAnswer> {
    if (op == "insert_text") ++inserts;
    return op == "get_cursor" ? Json{{"col", 1}, {"line", 1}} : Json::object();
  });
  ServerLimits limits;
  limits.max_connections = 1;
  limits.give_way_after = 0ms;
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server);
  Client a(port);
  ASSERT_TRUE(pinged_and_kept_alive(a));
  std::optional<Reply> r;

  {
    // Nothing of the connections runs until the held loop goes on: a's
    // request lies unread while b is taken in and a is asked to give way.
    auto held = app.hold_connections();
    a.send(request("POST", "/mcp", tool_call(2, "insert_text", R"({"text":"once"})")));
    const std::size_t before = open_descriptors();
    Client b(port);
    ASSERT_TRUE(b.connected());
    b.send(request("POST", "/mcp", tool_call(3, "get_cursor")));
    ASSERT_TRUE(eventually([&] { return open_descriptors() >= before + 2; })) << "b's own and the server's end";
    held.reset();

    r = a.read_reply();
    ASSERT_TRUE(r) << "a's request was answered";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["result"]["content"][0]["text"], "挿入しました");
    EXPECT_TRUE(a.closed_by_peer()) << "the place goes to b";
    r = b.read_reply();
    ASSERT_TRUE(r) << "b got its turn";
    EXPECT_EQ(Json::parse(r->body)["result"]["isError"], false);
  }
  EXPECT_EQ(inserts, 1);
}

// A keep-alive client sends its next request soon after an answer: its
// connection is not asked for its place before the give-way time, or a
// request sent as it closed would be reset. A client beyond the cap gets the
// place when that connection has answered its next request.
TEST_F(Server, AConnectionIdleBrieflyKeepsItsPlace) {
  app.serve_on_one_loop();
  app.set_page([](const std::string&, const Json&) -> std::optional<BridgeAnswer> { return Json{{"col", 1}}; });
  ServerLimits limits;
  limits.max_connections = 1;
  limits.give_way_after = std::chrono::minutes(10);
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server);
  Client a(port);
  ASSERT_TRUE(pinged_and_kept_alive(a));
  std::optional<Reply> r;

  std::optional<Client> b;
  {
    // b is taken in while a's loop is held, and a's loop has acted on
    // whatever the server asked of a for b before a's next request comes.
    auto held = app.hold_connections();
    const std::size_t before = open_descriptors();
    b.emplace(port);
    ASSERT_TRUE(b->connected());
    b->send(request("POST", "/mcp", tool_call(2, "get_cursor")));
    ASSERT_TRUE(eventually([&] { return open_descriptors() >= before + 2; })) << "b's own and the server's end";
  }
  app.settle_connections();
  a.send(request("POST", "/mcp", tool_call(3, "get_cursor")));
  r = a.read_reply();
  ASSERT_TRUE(r) << "a kept its place for its next request";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers["connection"], "close") << "b waits for the place";
  EXPECT_TRUE(a.closed_by_peer());
  r = b->read_reply();
  ASSERT_TRUE(r) << "b got its turn";
  EXPECT_EQ(Json::parse(r->body)["result"]["isError"], false);
}

TEST_F(Server, IdleKeepAliveConnectionsClose) {
  ServerLimits limits;
  limits.idle_timeout = 300ms;
  auto server = start_server(app, app.state.settings, app.state.bridge, port, limits);
  ASSERT_TRUE(server);
  Client c(port);
  c.send(request("POST", "/mcp", R"({"id":1,"method":"ping"})"));
  auto r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(c.closed_by_peer());
}

}  // namespace
}  // namespace vostrel::mcp::test
