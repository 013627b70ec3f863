#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "commands/mcp/http.h"
#include "commands/mcp/server.h"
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
  c.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"));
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

  c.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_cursor","arguments":{}}})"));
  r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body,
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"col\":5,\"line\":2}","type":"text"}],"isError":false}})");

  c.send(request("POST", "/mcp", R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"vostrel://document/active"}})"));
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
  std::string at_limit = head + std::string(kMaxBodyBytes - head.size() - 2, 'x') + "\"}";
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
  EXPECT_TRUE(idle.closed_by_peer()) << "idle connections close";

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
  EXPECT_EQ(second.error(), "ポート " + std::to_string(port) + " を開けませんでした: Address already in use (os error 98)");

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

}  // namespace
}  // namespace vostrel::mcp::test
