/*
 * Runs a loopback HTTP server that answers every request with one shared body. The constructor
 * binds port 0 so the system picks a free port, records it, spawns the accept loop on the
 * io_context and starts the given number of threads running that context. Each accepted socket
 * gets a strand of its own, on which a session coroutine reads requests and writes answers until
 * the client stops keeping alive or leaves. The destructor stops the context and joins the
 * threads.
 */
#include "bare_server.h"

#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// gmtime_r rather than gmtime because several io threads call this at once; the 29-character
// result fits the buffer.
std::string http_date() {
  char buf[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

asio::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<const std::string> body) {
  // Kept across requests so bytes read past one request stay for the next.
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json");
      res.set(http::field::date, http_date());
      res.keep_alive(req.keep_alive());
      res.body() = *body;
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::use_awaitable);
      if (!res.keep_alive()) break;
    }
  } catch (const boost::system::system_error&) {
    // the client went away
  }
  // The error is ignored, since the peer may already have closed.
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> listen(tcp::acceptor& acceptor, std::shared_ptr<const std::string> body) {
  for (;;) {
    tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(beast::tcp_stream(std::move(socket)), body), asio::detached);
  }
}

}  // namespace

BareServer::BareServer(std::string body, unsigned threads)
    : body_(std::make_shared<const std::string>(std::move(body))), io_(static_cast<int>(threads)), acceptor_(io_) {
  beast::error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // On any failure port_ stays 0 and no threads start.
  if (ec) return;
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(
      io_, [this]() { return listen(acceptor_, body_); }, [](std::exception_ptr) {});
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

BareServer::~BareServer() {
  // Makes each run() return so the joins finish.
  io_.stop();
  for (auto& t : threads_) t.join();
}
