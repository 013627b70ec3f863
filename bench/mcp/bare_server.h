#pragma once
// The anchor of the MCP benchmark: a bare HTTP server in the plain awaitable
// style of the HTTP library, answering every request with one fixed body
// and the headers our server sends (Content-Type, Date, Content-Length),
// keep-alive, several threads on one io_context. It reads and writes each
// request the library's ordinary way and does nothing else.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

class BareServer {
 public:
  BareServer(std::string body, unsigned threads);
  ~BareServer();
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  // The loopback port it listens on, 0 when it could not listen.
  std::uint16_t port() const { return port_; }

 private:
  std::shared_ptr<const std::string> body_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};
