#include "mcp/connections.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vostrel::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void close_on_own_executor(const std::shared_ptr<Connection>& c, bool only_if_waiting, bool only_if_late) {
  asio::post(c->socket.get_executor(), [c, only_if_waiting, only_if_late] {
    if (only_if_waiting && c->phase.load(std::memory_order_acquire) != Phase::Waiting) return;
    if (only_if_late && c->deadline.load(std::memory_order_relaxed) > ticks(Clock::now())) return;
    error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  });
}

// At the cap, a connection without a request in hand makes room: first the
// one that has sent part of a request for longest (a client that works
// sends a whole header at once, one that stalls is what fills the cap),
// then the one that has waited longest for a request. None when every
// connection is handling one. Under the mutex.
std::shared_ptr<Connection> ConnectionRegistry::choose_to_drop_locked() {
  std::shared_ptr<Connection> best;
  Phase best_phase = Phase::Handling;
  std::int64_t best_since = 0;
  for (auto& [key, weak] : connections_) {
    auto c = weak.lock();
    if (!c || c->dropped) continue;
    const Phase p = c->phase.load(std::memory_order_acquire);
    if (p == Phase::Handling) continue;
    const std::int64_t since = c->since.load(std::memory_order_relaxed);
    const bool better =
        !best || (p == Phase::Reading && best_phase != Phase::Reading) || (p == best_phase && since < best_since);
    if (better) {
      best = c;
      best_phase = p;
      best_since = since;
    }
  }
  return best;
}

ConnectionRegistry::Admitted ConnectionRegistry::admit(const std::shared_ptr<Connection>& conn) {
  std::shared_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return Admitted::Stopping;
    if (counted_ >= limits_.max_connections) {
      dropped = choose_to_drop_locked();
      if (!dropped) return Admitted::Full;
      dropped->dropped = true;
      --counted_;
    }
    connections_[conn.get()] = conn;
    ++counted_;
  }
  if (dropped) close_on_own_executor(dropped, false);
  return Admitted::Yes;
}

void ConnectionRegistry::remove(Connection& conn) {
  std::lock_guard lock(mutex_);
  if (!conn.dropped) --counted_;
  connections_.erase(&conn);
}

asio::awaitable<void> ConnectionRegistry::sweep() {
  const auto shortest =
      std::min({limits_.header_timeout, limits_.body_timeout, limits_.idle_timeout, limits_.write_timeout});
  const auto period = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                            std::chrono::milliseconds(500));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const std::int64_t now = ticks(Clock::now());
    std::vector<std::shared_ptr<Connection>> late;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && connections_.empty()) co_return;
      for (auto& [key, weak] : connections_) {
        auto c = weak.lock();
        if (c && c->deadline.load(std::memory_order_relaxed) <= now) late.push_back(std::move(c));
      }
    }
    for (auto& c : late) close_on_own_executor(c, false, true);
  }
}

}  // namespace vostrel::mcp
