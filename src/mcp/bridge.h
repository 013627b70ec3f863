#pragma once
// Host side of the editor bridge: a tool asks the page to run one editor
// operation and waits a bounded time for the answer, matched by number.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/settings.h"
#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::mcp {

inline constexpr const char* kBridgeEvent = "mcp://bridge-request";
inline constexpr std::chrono::seconds kBridgeTimeout{10};
// Requests that may wait for the page at once, queued ones included. Every
// operation runs on the page's only thread, where typing runs too; more
// waiting requests only make each answer later and the editor slower, so
// beyond this the tool is answered at once with kBridgeBusyText. The page
// runs whatever it is sent: this is the bridge's only cap.
inline constexpr std::size_t kMaxBridgeInFlight = 4;
// Heavy operations take turns with typing. After an operation that carried
// at least kBridgeHeavyBytes of text either way and took d, the next request
// is emitted no sooner than 4d later (at most kMaxBridgePause) and alone:
// the ones queued behind it follow one by one, each after the pause its own
// answer earns. So the main threads of the host and the page, which carry
// every byte, keep most of their time for typing while clients read a 1 MB
// document back to back; small operations run side by side and are never
// paused.
inline constexpr std::size_t kBridgeHeavyBytes = sizes::kBridgeHeavyFrom;
inline constexpr int kBridgePauseFactor = 4;
inline constexpr std::chrono::milliseconds kMaxBridgePause{250};
inline constexpr const char* kBridgeBusyText =
    "エディタが他の要求を処理中です。しばらくしてから再試行してください (busy)";

// A request's place in the queue to emit. `wake` is called, under no lock of
// the bridge, when it may be due to leave the queue.
struct PaceTicket {
  std::function<void()> wake;
};

// Answer data on success, the failure text otherwise.
using BridgeAnswer = Result<Json>;

struct AnswerSlot;

class BridgeState {
 public:
  BridgeState() = default;
  ~BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  // Takes the next request number (the first is 1).
  std::uint64_t take_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t peek_next_id() const { return next_id_.load(std::memory_order_relaxed); }
  // Number of requests waiting for their answer.
  std::size_t pending_count() const;

  // How long a request waits after its event has been emitted. Only tests change it.
  std::chrono::steady_clock::duration timeout = kBridgeTimeout;
  std::size_t max_in_flight = kMaxBridgeInFlight;
  // The clock that times operations and pauses. Only tests change it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  // Requests emit in the order they joined the queue.
  void join_queue(const std::shared_ptr<PaceTicket>& ticket);
  // True when the ticket is due to emit now: it leaves the queue, and `alone`
  // says whether the others wait until it ends. Otherwise `until` is when
  // the pause in force ends, or time_point::max() when it waits for a
  // request ahead of it or for one that went alone to end; the ticket is
  // woken when that changes.
  bool dequeue_if_due(const std::shared_ptr<PaceTicket>& ticket, std::chrono::steady_clock::time_point now, bool& alone,
                      std::chrono::steady_clock::time_point& until);
  // A queued request gives up.
  void leave_queue(const std::shared_ptr<PaceTicket>& ticket);
  // An emitted request has ended at `now`; `took` when it was a heavy one that was answered.
  void emitted_ended(std::optional<std::chrono::steady_clock::duration> took, bool alone,
                     std::chrono::steady_clock::time_point now);

 private:
  friend struct BridgeAccess;
  std::atomic<std::uint64_t> next_id_{1};
  std::mutex pace_mutex_;
  std::chrono::steady_clock::time_point next_emit_{};
  bool after_pause_ = false;  // a heavy answer set next_emit_; the next request goes alone
  bool alone_out_ = false;    // a request that went alone has not ended yet
  std::deque<std::shared_ptr<PaceTicket>> queue_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> pending_;
};

// What every request of one running server carries into the dispatch, the
// tools and the bridge. The application handle outlives every server.
struct ServerContext {
  AppHandle* app = nullptr;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<BridgeState> bridge;
};

// The event payload {id, op, args}, members in that order.
OrderedJson bridge_request_payload(std::uint64_t id, std::string_view op, const Json& args);

// Emits the operation to the page and waits for its answer, at most the
// bridge timeout after the emit. Every way out of the wait removes the slot.
boost::asio::awaitable<BridgeAnswer> bridge_request(ServerContext ctx, std::string op, Json args);

// Hands an answer to the request waiting under `id`; an id nobody waits for
// (never issued, answered before, timed out) is ignored. Any thread.
void bridge_resolve(BridgeState& bridge, std::uint64_t id, BridgeAnswer answer);

// The answer format of mcp_bridge_respond: with ok, `data` (null when null or
// absent); otherwise `error`, or "unknown error" when it is not a text.
BridgeAnswer bridge_answer_from(bool ok, const Json& data, const Json& error);
void bridge_resolve(BridgeState& bridge, std::uint64_t id, bool ok, const Json& data, const Json& error);

}  // namespace vostrel::mcp
