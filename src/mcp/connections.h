#pragma once
// The MCP server's open connections: what each one is doing, the per-peer
// limits on how long it may take, the cap on how many may be open, and the
// sweep that closes the ones past their deadline.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // A fresh connection's whole first header, and any header from its first byte.
  std::chrono::milliseconds header_timeout{5000};
  // A body from the end of its header (2 MiB on loopback takes milliseconds).
  std::chrono::milliseconds body_timeout{10000};
  // A keep-alive connection waiting for its next request.
  std::chrono::milliseconds idle_timeout{30000};
  // An answer the client does not read.
  std::chrono::milliseconds write_timeout{30000};
  // Open connections; beyond it one without a request in hand is closed to
  // make room (the longest stalled in the middle of a request first, then the
  // longest idle), or the new one when every connection is handling a request.
  std::size_t max_connections = 128;
};

// Where a connection stands. Only a connection that is handling a request is
// kept when the cap is reached; the others can be closed to make room.
enum class Phase { Waiting, Reading, Handling };

using Clock = std::chrono::steady_clock;
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

inline std::int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;  // only touched on its own executor
  std::atomic<Phase> phase{Phase::Waiting};
  std::atomic<std::int64_t> since{0};  // when the phase began
  // When the socket operation in progress must have ended; the registry's
  // sweep closes the connection after it. One atomic store per operation
  // keeps the limits off the path of every request.
  std::atomic<std::int64_t> deadline{kNoDeadline};
  bool dropped = false;  // chosen to make room; under the registry's mutex

  void enter(Phase p) {
    since.store(ticks(Clock::now()), std::memory_order_relaxed);
    phase.store(p, std::memory_order_release);
  }
  void arm(Clock::time_point at) { deadline.store(ticks(at), std::memory_order_relaxed); }
  void disarm() { deadline.store(kNoDeadline, std::memory_order_relaxed); }
};

// Closes a connection on its own executor, cutting any operation it waits in.
// `only_if_waiting`: only while it waits for a request; `only_if_late`: only
// when its deadline has passed by then.
void close_on_own_executor(const std::shared_ptr<Connection>& c, bool only_if_waiting, bool only_if_late = false);

// The open connections of one server and whether it is stopping. Its mutex
// also guards the listener's operations (see under_lock), so that an accept
// never overlaps the listener's close.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(const ServerLimits& limits) : limits_(limits) {}

  const ServerLimits& limits() const { return limits_; }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Runs `f(stopping)` under the registry's mutex.
  template <class F>
  auto under_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return f(stopping_);
  }

  enum class Admitted { Yes, Full, Stopping };
  // Counts a new connection in. At the cap one without a request in hand is
  // closed to make room; when every connection is handling a request the new
  // one is refused (Full) and the caller closes it.
  Admitted admit(const std::shared_ptr<Connection>& conn);

  // A connection has closed.
  void remove(Connection& conn);

  // Connections not yet removed, those chosen to make room included: each
  // may still hold its descriptor.
  std::size_t open() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

  // Marks the server stopping and runs `close_listener` under the mutex;
  // connections waiting for a request are closed, the others finish the
  // request in hand. False when it was stopping already.
  template <class F>
  bool stop(F&& close_listener) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      stopping_ = true;
      close_listener();
      for (auto& [key, weak] : connections_) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) close_on_own_executor(c, true);
    return true;
  }

  // Closes the connections whose operation ran past its deadline, a few
  // times per shortest limit, until the server has stopped and drained. The
  // registry must outlive it (the caller's coroutine holds its owner).
  boost::asio::awaitable<void> sweep();

 private:
  std::shared_ptr<Connection> choose_to_drop_locked();

  const ServerLimits limits_;
  std::mutex mutex_;  // the listener's operations, stopping_, connections_ and counted_
  bool stopping_ = false;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  std::size_t counted_ = 0;  // open connections not already chosen to make room
};

}  // namespace vostrel::mcp
