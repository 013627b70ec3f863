#include "mcp/bridge.h"

#include <algorithm>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vostrel::mcp {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// One request at the bridge. Its coroutine runs on a strand of the executor
// the request came on; the timer, the answer and the wake flag are touched
// only there, so a wake that comes before a sleep starts is never lost. Its
// place in the queue and its turn are the bridge's, under the bridge's mutex.
class BridgeWaiter : public std::enable_shared_from_this<BridgeWaiter> {
 public:
  explicit BridgeWaiter(const asio::any_io_executor& strand) : timer_(strand) {}

  // Any thread: the next sleep ends at once, or the current one now; the
  // waiter then looks again at its turn or its answer.
  void wake() {
    asio::post(timer_.get_executor(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->woken_here();
    });
  }
  void deliver(BridgeAnswer answer) {
    asio::post(timer_.get_executor(), [weak = weak_from_this(), answer = std::move(answer)]() mutable {
      if (auto self = weak.lock()) {
        if (!self->answer_) self->answer_ = std::move(answer);
        self->woken_here();
      }
    });
  }

  // On the strand: until woken or `until`.
  asio::awaitable<void> sleep_until(Clock::time_point until) {
    if (!woken_) {
      timer_.expires_at(until);
      boost::system::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    woken_ = false;
  }
  std::optional<BridgeAnswer>& answer() { return answer_; }

  // Joins the end of the queue, unless it is full.
  static bool join(BridgeState& b, const std::shared_ptr<BridgeWaiter>& w) {
    {
      std::lock_guard lock(b.mutex_);
      if (b.queue_.size() >= b.max_queued) return false;
      b.queue_.push_back(w);
    }
    b.grant_turns();
    return true;
  }

  // Whether its turn has come; otherwise when it should ask again (a pause
  // it is first in line for ends then), or never, if nothing but a wake
  // changes its place.
  static bool has_turn(BridgeState& b, BridgeWaiter& w, Clock::time_point& ask_again) {
    std::lock_guard lock(b.mutex_);
    ask_again = w.retry_at_;
    return w.turn_granted_;
  }

  static void grant_turns(BridgeState& b) { b.grant_turns(); }

  // Counts the waiter in while it waits for an answer. Everything that
  // touches its answer runs on its strand after the wait has begun.
  static void awaiting(BridgeState& b, bool now) {
    std::lock_guard lock(b.mutex_);
    now ? ++b.awaiting_ : --b.awaiting_;
  }

  static void sent(BridgeState& b, const std::shared_ptr<BridgeWaiter>& w, std::uint64_t id) {
    std::lock_guard lock(b.mutex_);
    w->id_ = id;
    b.sent_[id] = w;
  }

  // Every way out: a waiter leaves the queue, or ends its turn and, when it
  // was a heavy one that was answered (`took`), sets the pause.
  static void end_turn(BridgeState& b, const std::shared_ptr<BridgeWaiter>& w, std::optional<Clock::duration> took) {
    {
      std::lock_guard lock(b.mutex_);
      if (!w->turn_granted_) {
        std::erase_if(b.queue_,
                      [&w](const std::weak_ptr<BridgeWaiter>& q) { return !q.owner_before(w) && !w.owner_before(q); });
      } else {
        --b.at_page_;
        if (w->alone_) b.alone_out_ = false;
        if (took) {
          b.next_send_ = std::max(b.next_send_, Clock::now() + bridge_pause(*took));
          b.after_pause_ = true;
        }
        if (auto it = b.sent_.find(w->id_); w->id_ && it != b.sent_.end()) b.sent_.erase(it);
      }
    }
    b.grant_turns();
  }

 private:
  friend class BridgeState;

  void woken_here() {
    woken_ = true;
    timer_.cancel();
  }

  asio::steady_timer timer_;
  bool woken_ = false;
  std::optional<BridgeAnswer> answer_;
  // Under the bridge's mutex.
  bool turn_granted_ = false;
  bool alone_ = false;
  std::uint64_t id_ = 0;  // once sent
  Clock::time_point retry_at_ = Clock::time_point::max();
};

Clock::duration bridge_pause(Clock::duration took) {
  return std::min<Clock::duration>(took * kBridgePauseFactor, kMaxBridgePause);
}

void BridgeState::grant_turns() {
  std::vector<std::shared_ptr<BridgeWaiter>> woken;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!queue_.empty()) {
      auto w = queue_.front().lock();
      if (!w) {
        queue_.pop_front();
        continue;
      }
      if (alone_out_ || at_page_ >= max_at_page) {
        w->retry_at_ = Clock::time_point::max();  // woken when one ends
        break;
      }
      if (now < next_send_) {
        if (w->retry_at_ != next_send_) {
          w->retry_at_ = next_send_;
          woken.push_back(std::move(w));
        }
        break;
      }
      queue_.pop_front();
      ++at_page_;
      // The first request after a pause goes alone; the ones queued behind
      // it follow when it ends.
      w->turn_granted_ = true;
      w->alone_ = std::exchange(after_pause_, false);
      alone_out_ = w->alone_;
      woken.push_back(std::move(w));
    }
  }
  for (auto& w : woken) w->wake();
}

std::size_t BridgeState::pending_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + at_page_;
}

std::size_t BridgeState::awaiting_answer_count() const {
  std::lock_guard lock(mutex_);
  return awaiting_;
}

std::size_t BridgeState::queued_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

namespace {

// About how many bytes a value takes as text: its strings, and a few per
// other item. Enough to tell a whole document from a cursor.
template <class J>
std::size_t text_bytes(const J& value) {
  switch (value.type()) {
    case J::value_t::string: return value.template get_ref<const std::string&>().size() + 2;
    case J::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + text_bytes(it.value());
      return n;
    }
    case J::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += text_bytes(item) + 1;
      return n;
    }
    default: return 8;
  }
}

// The steady deadline on the wall clock the page reads, in milliseconds
// since the Unix epoch.
std::int64_t wall_clock_ms(Clock::time_point deadline) {
  const auto at = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - Clock::now());
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The request on its own strand, from joining the queue to the answer.
asio::awaitable<std::optional<BridgeAnswer>> take_turn_and_ask(ServerContext ctx, std::string op, OrderedJson args) {
  BridgeState& bridge = *ctx.bridge;
  const auto deadline = Clock::now() + bridge.timeout;
  auto waiter = std::make_shared<BridgeWaiter>(co_await asio::this_coro::executor);
  if (!BridgeWaiter::join(bridge, waiter)) co_return fail(kBridgeBusyText);
  struct Turn {
    BridgeState& bridge;
    std::shared_ptr<BridgeWaiter> waiter;
    std::optional<Clock::duration> took;
    ~Turn() { BridgeWaiter::end_turn(bridge, waiter, took); }
  } turn{bridge, waiter, std::nullopt};

  for (;;) {
    Clock::time_point ask_again;
    if (BridgeWaiter::has_turn(bridge, *waiter, ask_again)) break;
    if (Clock::now() >= deadline) co_return fail(kBridgeTimeoutText);
    if (ask_again <= Clock::now()) {
      BridgeWaiter::grant_turns(bridge);
      continue;
    }
    co_await waiter->sleep_until(std::min(deadline, ask_again));
  }

  const bool heavy_args = text_bytes(args) >= sizes::kMinHeavyBridgeText;
  const std::uint64_t id = bridge.take_id();
  // Known before it is sent: the page may answer before emit returns.
  BridgeWaiter::sent(bridge, waiter, id);
  Result<void> emitted = fail("no window");
  try {
    emitted = ctx.app->emit(kBridgeEvent, bridge_request_payload(id, op, std::move(args), wall_clock_ms(deadline)));
  } catch (const std::exception& e) {
    emitted = fail(e.what());
  }
  if (!emitted) co_return fail("ブリッジ要求の送信に失敗しました: " + emitted.error());

  const auto sent_at = Clock::now();
  const bool read = is_read_op(op);
  const auto give_up = read ? deadline : deadline + bridge.change_grace;
  while (!waiter->answer()) {
    if (Clock::now() >= give_up) co_return fail(read ? kBridgeTimeoutText : kBridgeUnknownText);
    struct Awaiting {
      BridgeState& bridge;
      explicit Awaiting(BridgeState& b) : bridge(b) { BridgeWaiter::awaiting(bridge, true); }
      ~Awaiting() { BridgeWaiter::awaiting(bridge, false); }
    } awaiting(bridge);
    co_await waiter->sleep_until(give_up);
  }
  BridgeAnswer answer = std::move(*waiter->answer());
  if (!answer && answer.error() == kBridgeExpiredText) co_return fail(kBridgeTimeoutText);
  if (heavy_args || (answer && text_bytes(*answer) >= sizes::kMinHeavyBridgeText)) turn.took = Clock::now() - sent_at;
  co_return answer;
}

}  // namespace

OrderedJson bridge_request_payload(std::uint64_t id, std::string_view op, OrderedJson args, std::int64_t deadline_ms) {
  OrderedJson payload = OrderedJson::object();
  payload["id"] = id;
  payload["op"] = std::string(op);
  payload["args"] = std::move(args);
  payload["deadline"] = deadline_ms;
  return payload;
}

bool is_read_op(std::string_view op) {
  return op == "get_document" || op == "get_selection" || op == "get_cursor" || op == "search";
}

asio::awaitable<BridgeAnswer> bridge_request(ServerContext ctx, std::string op, OrderedJson args) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return *co_await asio::co_spawn(strand, take_turn_and_ask(std::move(ctx), std::move(op), std::move(args)),
                                     asio::use_awaitable);
}

void bridge_resolve(BridgeState& bridge, std::uint64_t id, BridgeAnswer answer) {
  std::shared_ptr<BridgeWaiter> waiter;
  {
    std::lock_guard lock(bridge.mutex_);
    auto it = bridge.sent_.find(id);
    if (it == bridge.sent_.end()) return;
    waiter = it->second.lock();
    bridge.sent_.erase(it);
  }
  if (waiter) waiter->deliver(std::move(answer));
}

BridgeAnswer bridge_answer_from(bool ok, Json data, const Json& error) {
  if (ok) return data;
  if (error.is_string()) return fail(error.get<std::string>());
  return fail("unknown error");
}

}  // namespace vostrel::mcp
