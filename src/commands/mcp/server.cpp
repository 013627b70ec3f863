#include "commands/mcp/server.h"

#include <fcntl.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
#include <algorithm>
#include <map>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "commands/mcp/http.h"
#include "common/os_error.h"

namespace vostrel::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Requests that moved at least this many bytes hand their memory back to the system.
constexpr std::size_t kTrimAfterBytes = sizes::kMcpTrimFrom;

// A request body kept in memory up to the limit; beyond it the bytes are
// still read (so the connection stays usable) but dropped.
struct LimitedBody {
  struct value_type {
    std::string data;
    bool overflow = false;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (length && *length > kMaxBodyBytes) {
        body_.overflow = true;
      } else if (length) {
        body_.data.reserve(static_cast<std::size_t>(*length));
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      if (body_.overflow) return n;
      if (body_.data.size() + n > kMaxBodyBytes) {
        body_.overflow = true;
        std::string().swap(body_.data);
        return n;
      }
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b = *it;
        body_.data.append(static_cast<const char*>(b.data()), b.size());
      }
      return n;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Parser = http::request_parser<LimitedBody>;
using Response = http::response<http::string_body>;

std::string http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string system_error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool is_disconnect(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == asio::error::broken_pipe ||
         ec == asio::error::bad_descriptor;
}

bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::try_again ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

// Where a connection stands. Only a connection that is handling a request is
// kept when the cap is reached; the others can be closed to make room.
enum class Phase { Waiting, Reading, Handling };

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;  // only touched on its own strand
  std::atomic<Phase> phase{Phase::Waiting};
  std::atomic<std::int64_t> since{0};  // when the phase began
  // When the socket operation in progress must have ended; the server's
  // sweep closes the connection after it. One atomic store per operation
  // keeps the limits off the path of every request.
  std::atomic<std::int64_t> deadline{kNoDeadline};
  bool dropped = false;  // chosen to make room; under the server's mutex

  void enter(Phase p) {
    since.store(ticks(Clock::now()), std::memory_order_relaxed);
    phase.store(p, std::memory_order_release);
  }
  void arm(Clock::time_point at) { deadline.store(ticks(at), std::memory_order_relaxed); }
  void disarm() { deadline.store(kNoDeadline, std::memory_order_relaxed); }
};

// Closes a connection on its own strand, cutting any operation it waits in.
// `only_if_waiting`: only while it waits for a request; `only_if_late`: only
// when its deadline has passed by then.
void close_on_strand(const std::shared_ptr<Connection>& c, bool only_if_waiting, bool only_if_late = false) {
  asio::post(c->socket.get_executor(), [c, only_if_waiting, only_if_late] {
    if (only_if_waiting && c->phase.load(std::memory_order_acquire) != Phase::Waiting) return;
    if (only_if_late && c->deadline.load(std::memory_order_relaxed) > ticks(Clock::now())) return;
    error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  });
}

// The raw value of the first header field named `name` (case-insensitive):
// the bytes after the colon and the blanks that follow it, up to the line
// end, with nothing trimmed at its end. A folded continuation is kept with
// its line break, so such a value never passes a visible-text check.
std::optional<std::string> raw_field(std::string_view head, std::string_view name) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' && beast::iequals(line.substr(0, name.size()), name)) {
      std::size_t v = name.size() + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      std::size_t stop = end;
      while (stop + 2 < head.size() && (head[stop + 2] == ' ' || head[stop + 2] == '\t')) {
        std::size_t next = head.find("\r\n", stop + 2);
        stop = next == std::string_view::npos ? head.size() : next;
      }
      return std::string(head.substr(start + v, stop - start - v));
    }
    pos = end;
  }
  return std::nullopt;
}

class Server : public StopSignal, public std::enable_shared_from_this<Server> {
 public:
  Server(ServerContext ctx, asio::any_io_executor io, ServerLimits limits)
      : ctx_(std::move(ctx)), io_(io), limits_(limits), strand_(asio::make_strand(io)), acceptor_(strand_) {}

  Result<void> listen(std::uint16_t port) {
    error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) set_cloexec(acceptor_.native_handle());
    // Reuse of the address lets a restart take the port again at once; the port
    // is never shared (no SO_REUSEPORT).
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error_code ignored;
      acceptor_.close(ignored);
      return fail(system_error_text(ec));
    }
    return {};
  }

  void run() {
    asio::co_spawn(strand_, accept_loop(shared_from_this()), asio::detached);
    asio::co_spawn(strand_, sweep(shared_from_this()), asio::detached);
  }

  // Closes the listener at once, so the port is free when this returns, and
  // lets connections finish the request they are handling. Never waits.
  // A connection still reading a request is left to its time limit.
  void trigger() override {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      error_code ignored;
      acceptor_.close(ignored);
      for (auto& [key, weak] : connections_) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) close_on_strand(c, true);
  }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // One accept, started under the lock so that it never overlaps a close.
  auto async_accept_one() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(error_code, tcp::socket)>(
        [this](auto handler) {
          std::lock_guard lock(mutex_);
          if (stopping_) {
            auto ex = asio::get_associated_executor(handler, strand_);
            asio::post(ex, [h = std::move(handler), io = io_]() mutable {
              std::move(h)(asio::error::operation_aborted, tcp::socket(io));
            });
            return;
          }
          acceptor_.async_accept(asio::make_strand(io_), std::move(handler));
        },
        asio::use_awaitable);
  }

  // At the cap, a connection without a request in hand makes room: first the
  // one that has sent part of a request for longest (a client that works
  // sends a whole header at once, one that stalls is what fills the cap),
  // then the one that has waited longest for a request. None when every
  // connection is handling one. Under the mutex.
  std::shared_ptr<Connection> choose_to_drop_locked() {
    std::shared_ptr<Connection> best;
    Phase best_phase = Phase::Handling;
    std::int64_t best_since = 0;
    for (auto& [key, weak] : connections_) {
      auto c = weak.lock();
      if (!c || c->dropped) continue;
      const Phase p = c->phase.load(std::memory_order_acquire);
      if (p == Phase::Handling) continue;
      const std::int64_t since = c->since.load(std::memory_order_relaxed);
      const bool better = !best || (p == Phase::Reading && best_phase != Phase::Reading) ||
                          (p == best_phase && since < best_since);
      if (better) {
        best = c;
        best_phase = p;
        best_since = since;
      }
    }
    return best;
  }

  // Closes the connections whose operation ran past its deadline, a few
  // times per shortest limit, until the server has stopped and drained.
  static asio::awaitable<void> sweep(std::shared_ptr<Server> self) {
    const auto shortest = std::min({self->limits_.header_timeout, self->limits_.body_timeout,
                                    self->limits_.idle_timeout, self->limits_.write_timeout});
    const auto period = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                              std::chrono::milliseconds(500));
    asio::steady_timer timer(self->strand_);
    for (;;) {
      timer.expires_after(period);
      error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      const std::int64_t now = ticks(Clock::now());
      std::vector<std::shared_ptr<Connection>> late;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopping_ && self->connections_.empty()) co_return;
        for (auto& [key, weak] : self->connections_) {
          auto c = weak.lock();
          if (c && c->deadline.load(std::memory_order_relaxed) <= now) late.push_back(std::move(c));
        }
      }
      for (auto& c : late) close_on_strand(c, false, true);
    }
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    for (;;) {
      error_code ec;
      tcp::socket socket(self->io_);
      try {
        socket = co_await self->async_accept_one();
      } catch (const boost::system::system_error& e) {
        ec = e.code();
      }
      if (self->stopping()) break;
      if (ec) {
        if (is_transient_accept_error(ec)) {
          asio::steady_timer pause(self->strand_, std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          continue;
        }
        std::cerr << "[mcp] server error: " << system_error_text(ec) << std::endl;
        break;
      }
      set_cloexec(socket.native_handle());
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto conn = std::make_shared<Connection>(std::move(socket));
      conn->enter(Phase::Waiting);
      conn->arm(Clock::now() + self->limits_.header_timeout);
      std::shared_ptr<Connection> dropped;
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopping_) break;
        if (self->counted_ >= self->limits_.max_connections) {
          dropped = self->choose_to_drop_locked();
          if (!dropped) {
            // Every slot is serving a request: this one is closed at once.
            conn->socket.close(ignored);
            continue;
          }
          dropped->dropped = true;
          --self->counted_;
        }
        self->connections_[conn.get()] = conn;
        ++self->counted_;
      }
      if (dropped) close_on_strand(dropped, false);
      asio::co_spawn(conn->socket.get_executor(), serve(self, conn), asio::detached);
    }
  }

  static Response make_response(unsigned version, bool head, bool keep_alive, HttpAnswer answer) {
    Response res{static_cast<http::status>(answer.status), version};
    if (answer.content_type) res.set(http::field::content_type, *answer.content_type);
    res.set(http::field::date, http_date());
    res.body() = std::move(answer.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    if (head) res.body().clear();
    return res;
  }

  static asio::awaitable<void> serve(std::shared_ptr<Server> self, std::shared_ptr<Connection> conn) {
    try {
      co_await serve_requests(*self, *conn);
    } catch (const std::exception&) {
      // A broken connection never takes the server down.
    }
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    std::lock_guard lock(self->mutex_);
    if (!conn->dropped) --self->counted_;
    self->connections_.erase(conn.get());
  }

  // Reads up to the blank line that ends a request header. The first byte
  // must come within the idle limit, the whole header within the header
  // limit after it; a fresh connection has the header limit from its accept.
  // Answers the header's length with its blank line, or 0 on a broken or
  // timed-out connection (ec set) or an oversized header (ec clear).
  static asio::awaitable<std::size_t> read_header(Server& self, Connection& conn, beast::flat_buffer& buffer,
                                                  bool first, error_code& ec) {
    constexpr std::size_t kHeaderLimit = sizes::kMcpHeaderMost;
    std::optional<Clock::time_point> deadline;
    for (;;) {
      std::string_view have(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::size_t skip = 0;  // blank lines before a request are allowed
      while (have.substr(skip, 2) == "\r\n") skip += 2;
      if (skip) {
        buffer.consume(skip);
        have.remove_prefix(skip);
      }
      if (auto end = have.find("\r\n\r\n"); end != std::string_view::npos) co_return end + 4;
      if (have.size() >= kHeaderLimit) co_return 0;
      if (!have.empty() && !deadline) {
        // A fresh connection keeps the limit armed at its accept, so a slow
        // first byte does not buy a second header limit.
        const std::int64_t armed = conn.deadline.load(std::memory_order_relaxed);
        deadline = first && armed != kNoDeadline ? Clock::time_point(Clock::duration(armed))
                                                 : Clock::now() + self.limits_.header_timeout;
        if (conn.phase.load(std::memory_order_relaxed) == Phase::Waiting) conn.enter(Phase::Reading);
      }
      if (deadline) {
        conn.arm(*deadline);
      } else if (!first) {
        conn.arm(Clock::now() + self.limits_.idle_timeout);
      }  // a fresh connection's limit runs from its accept
      const std::size_t n = co_await conn.socket.async_read_some(buffer.prepare(16 * 1024),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
      buffer.commit(n);
      if (ec) co_return 0;
    }
  }

  static asio::awaitable<void> write(Server& self, Connection& conn, Response& res, error_code& ec) {
    conn.arm(Clock::now() + self.limits_.write_timeout);
    co_await http::async_write(conn.socket, res, asio::redirect_error(asio::use_awaitable, ec));
    conn.disarm();
  }

  static asio::awaitable<void> serve_requests(Server& self, Connection& conn) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      if (self.stopping()) co_return;
      error_code ec;
      conn.enter(Phase::Waiting);
      if (self.stopping()) co_return;  // a stop that looked before the phase was set
      const std::size_t header_size = co_await read_header(self, conn, buffer, first, ec);
      if (ec) co_return;
      Parser parser;
      parser.header_limit(sizes::kMcpHeaderMost);
      parser.body_limit(boost::none);  // the body type caps what it keeps
      std::optional<std::string> authorization;
      if (header_size) {
        const std::string_view head(static_cast<const char*>(buffer.data().data()), header_size);
        // The library trims field values; the token check wants them as sent.
        authorization = raw_field(head, "authorization");
        const std::size_t used = parser.put(asio::buffer(head.data(), head.size()), ec);
        buffer.consume(used);
        if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
      }
      if (!header_size || ec) {
        conn.enter(Phase::Handling);
        Response res = make_response(11, false, false, HttpAnswer{400, std::nullopt, {}});
        co_await write(self, conn, res, ec);
        co_return;
      }
      conn.enter(Phase::Reading);
      const auto& header = parser.get();
      const unsigned version = header.version();
      const bool head = header.method() == http::verb::head;

      const bool on_route =
          target_path(std::string_view(header.target().data(), header.target().size())) == kMcpRoute;
      conn.arm(Clock::now() + self.limits_.body_timeout);  // the body's whole time, 100 Continue included
      auto expect = header.find(http::field::expect);
      if (expect != header.end() && beast::iequals(expect->value(), "100-continue") && !parser.is_done()) {
        // Only the route has a size limit; any other path is answered 404 whatever its body.
        if (on_route && parser.content_length() && *parser.content_length() > kMaxBodyBytes) {
          // The client waits for our word before sending; it gets the refusal instead.
          conn.enter(Phase::Handling);
          Response res = make_response(version, head, false,
                                       HttpAnswer{413, std::string("text/plain; charset=utf-8"),
                                                  "Failed to buffer the request body: length limit exceeded"});
          co_await write(self, conn, res, ec);
          co_return;
        }
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(conn.socket, asio::buffer(kContinue, sizeof kContinue - 1),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      if (!parser.is_done()) {
        co_await http::async_read(conn.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
          // A body that stopped coming is closed without an answer: nobody waits for one.
          if (!is_disconnect(ec)) {
            conn.enter(Phase::Handling);
            Response res = make_response(version, head, false,
                                         HttpAnswer{400, std::string("text/plain; charset=utf-8"),
                                                    "Failed to buffer the request body: " + ec.message()});
            co_await write(self, conn, res, ec);
          }
          co_return;
        }
      }
      conn.enter(Phase::Handling);
      conn.disarm();

      auto& req = parser.get();
      HttpAnswer answer;
      if (!on_route) {
        answer = not_found_response();
      } else {
        RequestView view;
        view.method = std::string_view(req.method_string().data(), req.method_string().size());
        if (auto o = req.find(http::field::origin); o != req.end()) {
          view.origin = std::string_view(o->value().data(), o->value().size());
        }
        if (authorization) view.authorization = std::string_view(*authorization);
        view.body = req.body().data;
        view.body_too_large = req.body().overflow;
        answer = co_await handle_mcp_request(self.ctx_, view);
      }
      // The request is done with: its memory goes back before the answer is sent.
      const bool large = req.body().data.size() + answer.body.size() >= kTrimAfterBytes;
      std::string().swap(req.body().data);
      const bool keep_alive = req.keep_alive() && !self.stopping();
      {
        Response res = make_response(version, head, keep_alive, std::move(answer));
        co_await write(self, conn, res, ec);
      }
      // Freed blocks of a large request stay with the allocator's per-thread
      // arenas otherwise, and each worker thread keeps its own.
      if (large) ::malloc_trim(0);
      if (ec || !keep_alive) co_return;
    }
  }

  ServerContext ctx_;
  asio::any_io_executor io_;
  const ServerLimits limits_;
  asio::strand<asio::any_io_executor> strand_;
  std::mutex mutex_;  // the acceptor's operations, stopping_, connections_ and counted_
  tcp::acceptor acceptor_;
  bool stopping_ = false;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  std::size_t counted_ = 0;  // open connections not already chosen to make room
};

}  // namespace

Result<StopSender> start_server(AppHandle& app, std::shared_ptr<SharedSettings> settings,
                                std::shared_ptr<BridgeState> bridge, std::uint16_t port, ServerLimits limits) {
  const std::string prefix = "ポート " + std::to_string(port) + " を開けませんでした: ";
  if (port == 0) return fail(prefix + "ポート 0 は使用できません");
  auto server = std::make_shared<Server>(ServerContext{&app, std::move(settings), std::move(bridge)}, app.executor(), limits);
  if (auto r = server->listen(port); !r) return fail(prefix + r.error());
  server->run();
  return StopSender(server);
}

void stop_managed_server_locked(ServerState& server) {
  if (server.shutdown_sender) {
    server.shutdown_sender->send();
    server.shutdown_sender.reset();
  }
  server.running = false;
  ++server.generation;
}

void stop_managed_server(McpState& state) {
  std::lock_guard lock(state.server.mutex);
  stop_managed_server_locked(state.server);
}

Result<void> start_managed_server(McpState& state, AppHandle& app) {
  std::uint16_t port;
  std::uint64_t generation;
  {
    std::lock_guard lock(state.server.mutex);
    if (state.server.running) return {};
    port = state.server.port;
    generation = state.server.generation;
  }
  auto sender = start_server(app, state.settings, state.bridge, port);
  if (!sender) return fail(sender.error());
  std::optional<StopSender> replaced;
  {
    std::lock_guard lock(state.server.mutex);
    if (state.server.generation != generation) {
      sender->send();  // a stop came in while the port was being opened
      return {};
    }
    replaced = std::move(state.server.shutdown_sender);
    state.server.shutdown_sender.emplace(std::move(*sender));
    state.server.running = true;
  }
  return {};
}

}  // namespace vostrel::mcp
