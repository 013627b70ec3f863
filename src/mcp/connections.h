#pragma once
// The MCP server's open connections: what each one is doing, the per-peer
// limits on how long it may take, the cap on how many may be open, the turn
// a client beyond the cap waits for, and the sweep that interrupts the ones
// past their deadline. A connection is only ever interrupted: its own
// coroutine looks at why and ends itself where it holds no request.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vostrel::mcp {

// What one client may hold. A loopback client sends a request header in
// microseconds, so seconds are generous; without these limits a client that
// sends part of a request and then nothing holds a descriptor forever, and
// enough of them starve the whole editor of descriptors. The cap stays far
// below the usual 1024 descriptors a process may open.
struct ServerLimits {
  // A fresh connection's whole first header from its admission, and any
  // header from its first byte.
  std::chrono::milliseconds header_timeout{5000};
  // A body from the end of its header (2 MiB on loopback takes milliseconds).
  std::chrono::milliseconds body_timeout{10000};
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{30000};
  // An answer the client does not read.
  std::chrono::milliseconds write_timeout{30000};
  // Open connections. A client beyond them waits for a place: the server
  // takes one such connection and leaves the rest in the listener's queue
  // until a connection ends. To end one soon, any connection that answers a
  // request meanwhile closes after that answer, and one without a request in
  // hand for the give-way time is asked to give its place up (the one
  // stalled longest in the middle of a header first, then the one idle
  // longest).
  std::size_t max_connections = 128;
  // How long a connection must have been idle, or stalled in the middle of a
  // header, before it is asked to give its place up. A keep-alive client
  // that works sends its next request within it, and the rest of a header
  // at once; one whose connection closed at the moment it sent a request
  // would see a reset.
  std::chrono::milliseconds give_way_after{1000};
  // The listener's queue of connections not yet taken, which the system
  // bounds further (net.core.somaxconn); a client beyond it retries its
  // connect by itself.
  int listen_queue = 4096;
};

// Where a connection stands. Fresh: taken, nothing read yet (its client may
// be sending its request right now). Idle: between two requests. Header:
// part of a header read. Body: a whole header read, its body coming.
// Handling: a whole request in hand, until its answer is written. Only Idle
// and Header connections are asked to give their place up.
enum class Phase { Fresh, Idle, Header, Body, Handling };

using Clock = std::chrono::steady_clock;
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

inline std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;  // only touched on its own executor
  std::atomic<Phase> phase{Phase::Fresh};
  std::atomic<std::int64_t> since{0};  // when the phase began
  // When the socket operation in progress must have ended; the registry's
  // sweep interrupts the connection after it. One atomic store per operation
  // keeps the limits off the path of every request.
  std::atomic<std::int64_t> deadline{kNoDeadline};
  // Asked to give its place up to a client beyond the cap, or closing after
  // its answer for one; set under the registry's mutex.
  std::atomic<bool> yielding{false};
  bool asked = false;  // asked while Idle or Header and still without a request; under the registry's mutex
  // Waits in a read for the header of a request; only on its own executor.
  bool awaiting_header = false;

  void enter(Phase p) {
    since.store(ticks(Clock::now()), std::memory_order_relaxed);
    phase.store(p, std::memory_order_release);
  }
  void arm(Clock::time_point at) { deadline.store(ticks(at), std::memory_order_relaxed); }
  void disarm() { deadline.store(kNoDeadline, std::memory_order_relaxed); }
  bool late() const { return deadline.load(std::memory_order_relaxed) <= ticks(Clock::now()); }
};

// Cuts, on the connection's own executor, the header read it waits in, or
// any operation of it that is past its deadline by then. An answer being
// written in time is never cut; the coroutine decides what an interruption
// means at its next safe point.
void interrupt(const std::shared_ptr<Connection>& c);

// The open connections of one server, whether it is stopping and whether a
// client waits for a place. Its mutex also guards the listener's operations
// (see under_lock), so that an accept never overlaps the listener's close.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(const ServerLimits& limits) : limits_(limits) {}

  const ServerLimits& limits() const { return limits_; }

  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // Runs `f(stopping)` under the registry's mutex.
  template <class F>
  auto under_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return f(stopping());
  }

  enum class Admitted { Yes, Full, Stopping };

  // Counts a new connection in while a place is free. Full: every place is
  // taken; from now until a call admits it, the connection waits for a
  // place, and one connection without a request in hand for the give-way
  // time is asked to give its place up. The caller waits for a connection
  // to end, or until `ask_again` when none could be asked yet, and asks again.
  Admitted admit(const std::shared_ptr<Connection>& conn, Clock::time_point& ask_again);

  // Takes the next client from the listener's queue with `accept` (which
  // answers the connection, or null when there was none to take) and admits
  // it, in one step under the mutex. A client is so always either in the
  // listener's queue or known here, and `gives_place_up` never misses one
  // that is between the two.
  template <class F>
  std::shared_ptr<Connection> take(F&& accept, Admitted& admitted, Clock::time_point& ask_again) {
    std::shared_ptr<Connection> conn;
    std::shared_ptr<Connection> asked;
    {
      std::lock_guard lock(mutex_);
      if (stopping()) {
        admitted = Admitted::Stopping;
        return nullptr;
      }
      conn = accept();
      if (!conn) return nullptr;
      admitted = admit_locked(conn, ask_again, asked);
    }
    if (asked) interrupt(asked);
    return conn;
  }

  // A connection asked to give its place up has a whole request in hand
  // after all: it gives its place up only after answering it, and from then
  // on the ask of another connection goes ahead. True when it had been asked.
  bool answers_first(Connection& conn);

  // Asked of a connection about to answer a request it may keep alive:
  // whether it closes after this answer instead, because it was asked to
  // give its place up or a client waits for one: one refused a place, or
  // more in the listener's queue (`clients_queued`, called under the mutex
  // that guards the listener) than there are free places. Without the last,
  // the first clients of a crowd would answer and keep their places idle
  // before the server has taken the next one.
  bool gives_place_up(Connection& conn, const std::function<std::size_t()>& clients_queued);

  // A connection has closed.
  void remove(Connection& conn);

  // Marks the server stopping and runs `close_listener` under the mutex,
  // then interrupts every connection: one with nothing of a request closes,
  // the others finish the request in hand. False when it was stopping already.
  template <class F>
  bool stop(F&& close_listener) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      if (stopping()) return false;
      stopping_.store(true, std::memory_order_release);
      close_listener();
      for (auto& [key, weak] : connections_) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) interrupt(c);
    return true;
  }

  // Interrupts the connections whose operation ran past its deadline, a few
  // times per shortest limit, until the server has stopped and drained. The
  // registry must outlive it (the caller's coroutine holds its owner).
  boost::asio::awaitable<void> sweep();

 private:
  std::shared_ptr<Connection> ask_to_give_way_locked(Clock::time_point& ask_again);
  Admitted admit_locked(const std::shared_ptr<Connection>& conn, Clock::time_point& ask_again,
                        std::shared_ptr<Connection>& asked);

  const ServerLimits limits_;
  std::mutex mutex_;  // the listener's operations, connections_, asked_, place_wanted_ and the writes of the flags
  std::atomic<bool> stopping_{false};
  bool place_wanted_ = false;  // the connection taken last waits for a place
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  std::size_t asked_ = 0;  // connections asked while Idle or Header that have neither ended nor taken a request
};

}  // namespace vostrel::mcp
