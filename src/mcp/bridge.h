#pragma once
// Host side of the editor bridge: a tool asks the page to run one editor
// operation and waits a bounded time for the answer, matched by number.
// Requests take turns: a few are at the page at once, the others wait in
// one queue in the order they came, each with its own timer on the
// executor it runs on. Each request carries its deadline to the page, which
// runs an operation only before it and says so when it did not. A change
// sent to the page is answered by the page's word; with no word by the end
// of its grace, the answer says its outcome is unknown.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/result.h"
#include "mcp/settings.h"

namespace vostrel::mcp {

inline constexpr const char* kBridgeEvent = "mcp://bridge-request";
// A request's whole wait: its turn in the queue and the page's answer.
inline constexpr std::chrono::seconds kBridgeTimeout{10};
// How long past its deadline a change sent to the page waits for the page's
// word. The page answers as soon as it reaches the change, either way (run,
// or not run because its deadline had passed), so this covers a page and a
// main thread busy with a long document; a page that says nothing by then
// runs no script.
inline constexpr std::chrono::seconds kBridgeChangeGrace{10};
// Operations sent to the page and not yet answered. Every operation runs on
// the page's only thread, where typing runs too: more at once only make
// each answer later and the editor slower, so the rest wait their turn.
inline constexpr std::size_t kMaxBridgeAtPage = 4;
// Requests that may wait for their turn. A connection has at most one
// request at the bridge, so this is far above what the connection cap lets
// in; beyond it a request is answered at once with kBridgeBusyText.
inline constexpr std::size_t kMaxBridgeQueued = 512;
// Heavy operations take turns with typing. After an operation that carried
// at least sizes::kMinHeavyBridgeText of text either way and took d, the next request
// is sent no sooner than 4d later (at most kMaxBridgePause) and alone: the
// ones queued behind it follow when it ends, each after the pause its own
// answer earns. So the main threads of the host and the page, which carry
// every byte, keep most of their time for typing while clients read a 1 MB
// document back to back; small operations run side by side and are never
// paused.
inline constexpr int kBridgePauseFactor = 4;
inline constexpr std::chrono::milliseconds kMaxBridgePause{250};
inline constexpr const char* kBridgeBusyText =
    "エディタが他の要求を処理中です。しばらくしてから再試行してください (busy)";
// The operation was not run: it waited past its deadline, in the queue or at the page.
inline constexpr const char* kBridgeTimeoutText = "エディタが応答しませんでした (timeout)";
// A change was sent and the page gave no word by the end of its grace: it
// may have been made just before its deadline, so a retry could make it twice.
inline constexpr const char* kBridgeUnknownText =
    "エディタが応答しませんでした。変更が適用されたかどうかは分かりません。再試行の前にドキュメントを確認してください "
    "(unknown)";
// The page's failure text for an operation it did not run because it
// reached it after its deadline.
inline constexpr const char* kBridgeExpiredText = "deadline passed";

// The pause after a heavy operation that took `took`.
std::chrono::steady_clock::duration bridge_pause(std::chrono::steady_clock::duration took);

// Answer data on success, the failure text otherwise.
using BridgeAnswer = Result<Json>;

class BridgeWaiter;

class BridgeState {
 public:
  BridgeState() = default;
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  // Takes the next request number (the first is 1).
  std::uint64_t take_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }
  // Requests waiting: for their turn, or for the page's answer.
  std::size_t pending_count() const;
  // Requests waiting for their turn.
  std::size_t queued_count() const;
  // Requests sent to the page that wait for its answer, from the moment
  // they are suspended: an answer that comes now finds them waiting.
  std::size_t awaiting_answer_count() const;

  // Only tests change these.
  std::chrono::steady_clock::duration timeout = kBridgeTimeout;
  std::chrono::steady_clock::duration change_grace = kBridgeChangeGrace;
  std::size_t max_at_page = kMaxBridgeAtPage;
  std::size_t max_queued = kMaxBridgeQueued;

 private:
  friend class BridgeWaiter;
  friend void bridge_resolve(BridgeState& bridge, std::uint64_t id, Result<Json> answer);

  // Grants a turn to each request whose turn has come, and tells the first in the queue
  // when a pause ends. Takes the mutex; wakes nobody under it.
  void grant_turns();

  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  // Weak: a request belongs to the coroutine that waits, which the runtime
  // may drop at its end.
  std::deque<std::weak_ptr<BridgeWaiter>> queue_;
  std::map<std::uint64_t, std::weak_ptr<BridgeWaiter>> sent_;
  std::size_t at_page_ = 0;  // granted a turn and not yet ended
  std::size_t awaiting_ = 0;
  std::chrono::steady_clock::time_point next_send_{};
  bool after_pause_ = false;  // a heavy answer set next_send_; the next request goes alone
  bool alone_out_ = false;    // a request that went alone has not ended yet
};

// What every request of one running server carries into the dispatch, the
// tools and the bridge. The application handle outlives every server.
struct ServerContext {
  AppHandle* app = nullptr;
  std::shared_ptr<SharedSettings> settings;
  std::shared_ptr<BridgeState> bridge;
};

// The event payload {id, op, args, deadline}, members in that order; the
// deadline in milliseconds since the Unix epoch, the page's Date.now()
// scale. Takes the arguments as they are: a whole document's text is
// moved, never copied.
OrderedJson bridge_request_payload(std::uint64_t id, std::string_view op, OrderedJson args, std::int64_t deadline_ms);

// Whether the page's operation only reads: nothing is left to tell once its
// deadline has passed, so it keeps the plain timeout. Every other operation,
// an unknown one included, waits for the page's word.
bool is_read_op(std::string_view op);

// Waits for the request's turn, sends the operation to the page and waits
// for its answer, all within the bridge timeout; busy when the queue is
// full. A change that was sent waits for the page's word up to its grace:
// done, not done (kBridgeTimeoutText), or no word at all (kBridgeUnknownText).
boost::asio::awaitable<BridgeAnswer> bridge_request(ServerContext ctx, std::string op, OrderedJson args);

// Hands an answer to the request waiting under `id`; an id nobody waits for
// (never issued, answered before, timed out) is ignored. Any thread.
void bridge_resolve(BridgeState& bridge, std::uint64_t id, BridgeAnswer answer);

// The answer format of mcp_bridge_respond: with ok, `data` (null when null or
// absent); otherwise `error`, or "unknown error" when it is not a text.
BridgeAnswer bridge_answer_from(bool ok, Json data, const Json& error);

}  // namespace vostrel::mcp
