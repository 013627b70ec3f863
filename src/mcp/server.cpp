#include "mcp/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>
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

#include "common/os_error.h"
#include "mcp/http.h"

namespace vostrel::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Requests that moved at least this many bytes hand their memory back to the system.
constexpr std::size_t kTrimAfterBytes = sizes::kMinMcpTrim;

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
      if (length && *length > sizes::kMaxMcpBody) {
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
      if (body_.data.size() + n > sizes::kMaxMcpBody) {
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
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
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
         ec == asio::error::operation_aborted || ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::try_again ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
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
      : ctx_(std::move(ctx)),
        io_(io),
        registry_(limits),
        strand_(asio::make_strand(io)),
        acceptor_(strand_),
        slot_freed_(strand_) {}

  Result<void> listen(std::uint16_t port) {
    error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) set_cloexec(acceptor_.native_handle());
    // Reuse of the address lets a restart take the port again at once; the port
    // is never shared (no SO_REUSEPORT).
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    // Clients beyond the connection cap wait in this queue for their turn.
    if (!ec) acceptor_.listen(registry_.limits().listen_queue, ec);
    // Clients are taken off the queue only when it is readable (take_client).
    if (!ec) acceptor_.non_blocking(true, ec);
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
    registry_.stop([this] {
      error_code ignored;
      acceptor_.close(ignored);
    });
    wake_accept_loop();
  }

 private:
  bool stopping() { return registry_.stopping(); }

  // Waits until a client is in the listener's queue; the wait is started
  // under the lock so that it never overlaps a close.
  template <class Token>
  auto async_wait_for_client(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler) {
          registry_.under_lock([&](bool stopping) {
            if (stopping) {
              auto ex = asio::get_associated_executor(handler, strand_);
              asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(error_code(asio::error::operation_aborted)); });
              return;
            }
            acceptor_.async_wait(tcp::acceptor::wait_read, std::move(handler));
          });
        },
        token);
  }

  // Takes the next client off the listener's queue (non-blocking, under the
  // registry's mutex) and admits it in the same step. Null with `ec` set
  // when none could be taken.
  std::shared_ptr<Connection> take_client(ConnectionRegistry::Admitted& admitted, Clock::time_point& ask_again,
                                          error_code& ec) {
    return registry_.take(
        [&]() -> std::shared_ptr<Connection> {
          // Each connection lives on one single-threaded loop: a request never
          // hops between threads, and the loops share the connections.
          tcp::socket socket = acceptor_.accept(ctx_.app->connection_executor(), ec);
          if (ec) return nullptr;
          set_cloexec(socket.native_handle());
          error_code ignored;
          socket.set_option(tcp::no_delay(true), ignored);
          auto conn = std::make_shared<Connection>(std::move(socket));
          conn->enter(Phase::Fresh);
          return conn;
        },
        admitted, ask_again);
  }

  // How many connections wait in the listener's queue (for a listening
  // socket the system gives its accept queue's length as tcpi_unacked); under
  // the registry's mutex, so the listener is open or closed for the whole look.
  std::size_t clients_queued() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_unacked;
  }

  // Holds the server until the registry's sweep ends.
  static asio::awaitable<void> sweep(std::shared_ptr<Server> self) { co_await self->registry_.sweep(); }

  // Waits until the connection has a place under the cap; false when the
  // server stops first, and the connection is then closed. Meanwhile no
  // other connection is taken: the clients behind it wait in the listener's
  // queue, so the descriptors held never pass the cap by more than one.
  static asio::awaitable<bool> take_place(Server& self, const std::shared_ptr<Connection>& conn,
                                          ConnectionRegistry::Admitted admitted, Clock::time_point ask_again) {
    for (;;) {
      switch (admitted) {
        case ConnectionRegistry::Admitted::Yes: co_return true;
        case ConnectionRegistry::Admitted::Stopping: {
          error_code ignored;
          conn->socket.close(ignored);
          co_return false;
        }
        case ConnectionRegistry::Admitted::Full: break;
      }
      // Woken (wake_accept_loop) when a connection ends, when one asked to
      // give way answers a request first, or when the server stops, and at
      // `ask_again` when a connection will have been idle long enough to be
      // asked; the wake is posted to this strand, so one between the look
      // above and this wait is never lost.
      error_code woken;
      self.slot_freed_.expires_at(ask_again);
      co_await self.slot_freed_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
      admitted = self.registry_.admit(conn, ask_again);
    }
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self) {
    for (;;) {
      error_code ec;
      co_await self->async_wait_for_client(asio::redirect_error(asio::use_awaitable, ec));
      if (self->stopping()) break;
      std::shared_ptr<Connection> conn;
      ConnectionRegistry::Admitted admitted = ConnectionRegistry::Admitted::Stopping;
      Clock::time_point ask_again;
      if (!ec) conn = self->take_client(admitted, ask_again, ec);
      if (self->stopping()) break;
      if (!conn) {
        // Readable, yet the client left before it was taken.
        if (ec == asio::error::would_block) continue;
        if (is_transient_accept_error(ec)) {
          asio::steady_timer pause(self->strand_, std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          continue;
        }
        std::cerr << "[mcp] server error: " << system_error_text(ec) << std::endl;
        break;
      }
      if (!co_await take_place(*self, conn, admitted, ask_again)) break;
      // The header limit runs from here: the turn waited for is not the client's.
      conn->arm(Clock::now() + self->limits().header_timeout);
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
    self->registry_.remove(*conn);
    self->wake_accept_loop();
  }

  // The accept loop looks again whether the connection it holds has a place.
  void wake_accept_loop() {
    asio::post(strand_, [self = shared_from_this()] { self->slot_freed_.cancel(); });
  }

  // Whether a connection with no whole request in hand ends here rather
  // than wait for more: it was asked to give its place up, or the server
  // stops and nothing of a request has come. A client that has sent more
  // meanwhile keeps its place; its request is read and answered.
  static bool leaves(Server& self, Connection& conn, bool nothing_received) {
    const bool asked = conn.yielding.load(std::memory_order_acquire) || (nothing_received && self.stopping());
    if (!asked) return false;
    error_code ec;
    return conn.socket.available(ec) == 0 || ec;
  }

  // Reads up to the blank line that ends a request header. The first byte
  // must come within the idle limit, the whole header within the header
  // limit after it; a fresh connection has the header limit from its
  // admission. Answers the header's length with its blank line, or 0 on a
  // connection that ends here (ec set: broken, past its limit, or leaving)
  // or an oversized or malformed header (ec clear).
  static asio::awaitable<std::size_t> read_header(Server& self, Connection& conn, beast::flat_buffer& buffer,
                                                  bool first, error_code& ec) {
    constexpr std::size_t kHeaderLimit = sizes::kMaxMcpHeader;
    if (!first) conn.arm(Clock::now() + self.limits().idle_timeout);
    bool started = false;  // a byte of the header has come
    for (;;) {
      std::string_view have(static_cast<const char*>(buffer.data().data()), buffer.size());
      std::size_t skip = 0;  // blank lines before a request are allowed
      while (have.substr(skip, 2) == "\r\n") skip += 2;
      if (skip) {
        buffer.consume(skip);
        have.remove_prefix(skip);
      }
      if (const std::size_t end = request_head_end(have); end != kHeadIncomplete) {
        co_return end == kHeadMalformed ? 0 : end;  // 0: answered 400 at once
      }
      if (have.size() >= kHeaderLimit) co_return 0;
      if (!have.empty() && !started) {
        started = true;
        // A fresh connection keeps the limit armed at its admission, so a
        // slow first byte does not buy a second header limit.
        if (!first) conn.arm(Clock::now() + self.limits().header_timeout);
        conn.enter(Phase::Header);
      }
      // An interruption lands here: past the limit, or asked to leave.
      if (conn.late()) {
        ec = asio::error::timed_out;
        co_return 0;
      }
      if (leaves(self, conn, have.empty())) {
        ec = asio::error::operation_aborted;
        co_return 0;
      }
      conn.awaiting_header = true;
      const std::size_t n = co_await conn.socket.async_read_some(buffer.prepare(sizes::kMcpReadChunk),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
      conn.awaiting_header = false;
      buffer.commit(n);
      if (ec == asio::error::operation_aborted) {
        ec = {};
        continue;
      }
      if (ec) co_return 0;
    }
  }

  static asio::awaitable<void> write(Server& self, Connection& conn, Response& res, error_code& ec) {
    conn.arm(Clock::now() + self.limits().write_timeout);
    co_await http::async_write(conn.socket, res, asio::redirect_error(asio::use_awaitable, ec));
    conn.disarm();
  }

  static asio::awaitable<void> serve_requests(Server& self, Connection& conn) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      error_code ec;
      if (!first) conn.enter(Phase::Idle);
      const std::size_t header_size = co_await read_header(self, conn, buffer, first, ec);
      if (ec) co_return;
      // Asked to give way as this request came: it is answered first, and
      // another connection is asked in its stead meanwhile.
      if (conn.yielding.load(std::memory_order_acquire) && self.registry_.answers_first(conn)) {
        self.wake_accept_loop();
      }
      Parser parser;
      parser.header_limit(sizes::kMaxMcpHeader);
      parser.body_limit(boost::none);  // the body type caps what it keeps
      std::optional<std::string> authorization;
      if (header_size) {
        const std::string_view head(static_cast<const char*>(buffer.data().data()), header_size);
        // The library trims field values; the token check wants them as sent.
        authorization = raw_field(head, "authorization");
        const std::size_t used = parser.put(asio::buffer(head.data(), head.size()), ec);
        buffer.consume(used);
        if (!ec && !parser.is_header_done()) ec = http::error::partial_message;
        if (!ec && !transfer_encoding_acceptable(head)) ec = http::error::bad_transfer_encoding;
      }
      if (!header_size || ec) {
        conn.enter(Phase::Handling);
        Response res = make_response(11, false, false, HttpAnswer{400, std::nullopt, {}});
        co_await write(self, conn, res, ec);
        co_return;
      }
      conn.enter(Phase::Body);
      const auto& header = parser.get();
      const unsigned version = header.version();
      const bool head = header.method() == http::verb::head;

      const bool on_route = target_path(std::string_view(header.target().data(), header.target().size())) == kMcpRoute;
      conn.arm(Clock::now() + self.limits().body_timeout);  // the body's whole time, 100 Continue included
      auto expect = header.find(http::field::expect);
      if (expect != header.end() && beast::iequals(expect->value(), "100-continue") && !parser.is_done()) {
        // Only the route has a size limit; any other path is answered 404 whatever its body.
        if (on_route && parser.content_length() && *parser.content_length() > sizes::kMaxMcpBody) {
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
      // A client waiting for a place takes this one's after the answer.
      const bool keep_alive = req.keep_alive() && !self.stopping() &&
                              !self.registry_.gives_place_up(conn, [&self] { return self.clients_queued(); });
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

  const ServerLimits& limits() const { return registry_.limits(); }

  ServerContext ctx_;
  asio::any_io_executor io_;
  ConnectionRegistry registry_;  // its mutex also guards the acceptor's operations
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer slot_freed_;  // the accept loop waits on it for a connection to end; on the strand
};

}  // namespace

Result<StopSender> start_server(AppHandle& app, std::shared_ptr<SharedSettings> settings,
                                std::shared_ptr<BridgeState> bridge, std::uint16_t port, ServerLimits limits) {
  const std::string prefix = "ポート " + std::to_string(port) + " を開けませんでした: ";
  if (port == 0) return fail(prefix + "ポート 0 は使用できません");
  auto server =
      std::make_shared<Server>(ServerContext{&app, std::move(settings), std::move(bridge)}, app.executor(), limits);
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
