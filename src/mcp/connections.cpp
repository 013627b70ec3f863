#include "mcp/connections.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vostrel::mcp {

namespace asio = boost::asio;
using boost::system::error_code;

void interrupt(const std::shared_ptr<Connection>& c) {
  asio::post(c->socket.get_executor(), [c] {
    if (!c->awaiting_header && !c->late()) return;
    error_code ignored;
    c->socket.cancel(ignored);
  });
}

// The connection that gives its place up to a waiting client: the one
// stalled longest in the middle of a header (a client that works sends a
// whole header at once; one that stalls is what fills the cap), else the
// one idle longest between requests; either only once it has been so for
// the give-way time. None while one asked earlier has not ended yet; then,
// or when no connection has been idle or stalled long enough, `ask_again`
// says when one will have been (never, when none is idle or stalled).
// Under the mutex.
std::shared_ptr<Connection> ConnectionRegistry::ask_to_give_way_locked(Clock::time_point& ask_again) {
  ask_again = Clock::time_point::max();
  if (asked_ > 0) return nullptr;
  const std::int64_t now = ticks(Clock::now());
  const std::int64_t wait = std::chrono::duration_cast<Clock::duration>(limits_.give_way_after).count();
  std::shared_ptr<Connection> best;
  Phase best_phase = Phase::Idle;
  std::int64_t best_since = 0;
  std::int64_t soonest = kNoDeadline;
  for (auto& [key, weak] : connections_) {
    auto c = weak.lock();
    if (!c || c->yielding.load(std::memory_order_relaxed)) continue;
    const Phase p = c->phase.load(std::memory_order_acquire);
    if (p != Phase::Header && p != Phase::Idle) continue;
    const std::int64_t since = c->since.load(std::memory_order_relaxed);
    if (since > now - wait) {
      soonest = std::min(soonest, since + wait);
      continue;
    }
    const bool better =
        !best || (p == Phase::Header && best_phase != Phase::Header) || (p == best_phase && since < best_since);
    if (better) {
      best = c;
      best_phase = p;
      best_since = since;
    }
  }
  if (best) {
    best->asked = true;
    best->yielding.store(true, std::memory_order_release);
    ++asked_;
  } else if (soonest != kNoDeadline) {
    ask_again = Clock::time_point(Clock::duration(soonest));
  }
  return best;
}

ConnectionRegistry::Admitted ConnectionRegistry::admit_locked(const std::shared_ptr<Connection>& conn,
                                                              Clock::time_point& ask_again,
                                                              std::shared_ptr<Connection>& asked) {
  if (stopping()) return Admitted::Stopping;
  if (connections_.size() < limits_.max_connections) {
    connections_[conn.get()] = conn;
    place_wanted_ = false;
    return Admitted::Yes;
  }
  place_wanted_ = true;
  asked = ask_to_give_way_locked(ask_again);
  return Admitted::Full;
}

ConnectionRegistry::Admitted ConnectionRegistry::admit(const std::shared_ptr<Connection>& conn,
                                                       Clock::time_point& ask_again) {
  std::shared_ptr<Connection> asked;
  Admitted admitted;
  {
    std::lock_guard lock(mutex_);
    admitted = admit_locked(conn, ask_again, asked);
  }
  if (asked) interrupt(asked);
  return admitted;
}

bool ConnectionRegistry::answers_first(Connection& conn) {
  std::lock_guard lock(mutex_);
  if (!conn.asked) return false;
  conn.asked = false;
  --asked_;
  return true;
}

bool ConnectionRegistry::gives_place_up(Connection& conn, const std::function<std::size_t()>& clients_queued) {
  if (conn.yielding.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(mutex_);
  const std::size_t free = limits_.max_connections - std::min(connections_.size(), limits_.max_connections);
  const bool wanted = place_wanted_ || (!stopping() && clients_queued() > free);
  if (wanted) conn.yielding.store(true, std::memory_order_release);
  return wanted;
}

void ConnectionRegistry::remove(Connection& conn) {
  std::lock_guard lock(mutex_);
  if (conn.asked) --asked_;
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
    std::vector<std::shared_ptr<Connection>> late;
    {
      std::lock_guard lock(mutex_);
      if (stopping() && connections_.empty()) co_return;
      for (auto& [key, weak] : connections_) {
        auto c = weak.lock();
        if (c && c->late()) late.push_back(std::move(c));
      }
    }
    for (auto& c : late) interrupt(c);
  }
}

}  // namespace vostrel::mcp
