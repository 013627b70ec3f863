#include "mcp/bridge.h"

#include <algorithm>
#include <functional>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

enum class WaitKind { Answered, TimedOut, Closed };

struct WaitEnd {
  WaitKind kind;
  std::optional<BridgeAnswer> answer;
};

}  // namespace

// One-shot answer slot: the answer may arrive before the wait is armed (the
// page can answer while the emit is still returning), so it is kept until then.
// The slot refers to the waiting side only weakly: the runtime owns it through
// the deadline timer, so a runtime that ends drops the waiting request.
struct AnswerSlot {
  std::mutex mutex;
  std::optional<BridgeAnswer> answer;
  bool closed = false;
  // Gives the completion of the armed wait, holding the waiting side, or an
  // empty one when the runtime has dropped it.
  std::function<std::function<void(WaitEnd)>()> waiter;
  std::weak_ptr<asio::steady_timer> timer;

  // Takes the armed waiter, if any, and cancels its timer. The waiting side is
  // held before the cancel can release the timer's hold on it.
  std::function<void(WaitEnd)> take_waiter_locked() {
    std::function<void(WaitEnd)> w;
    if (waiter) w = waiter();
    waiter = nullptr;
    if (auto t = timer.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
    timer.reset();
    return w;
  }

  void deliver(BridgeAnswer a) {
    std::unique_lock lock(mutex);
    if (closed || answer) return;
    if (auto w = take_waiter_locked()) {
      lock.unlock();
      w(WaitEnd{WaitKind::Answered, std::move(a)});
      return;
    }
    answer = std::move(a);
  }

  void close() {
    std::unique_lock lock(mutex);
    if (closed) return;
    closed = true;
    if (auto w = take_waiter_locked()) {
      lock.unlock();
      w(WaitEnd{WaitKind::Closed, std::nullopt});
    }
  }

  void expire() {
    std::unique_lock lock(mutex);
    if (auto w = take_waiter_locked()) {
      lock.unlock();
      w(WaitEnd{WaitKind::TimedOut, std::nullopt});
    }
  }
};

struct BridgeAccess {
  // Stores the slot unless the bridge already has its most requests waiting.
  static bool store(BridgeState& b, std::uint64_t id, std::shared_ptr<AnswerSlot> slot) {
    std::shared_ptr<AnswerSlot> replaced;
    {
      std::lock_guard lock(b.mutex_);
      if (b.pending_.size() >= b.max_in_flight && !b.pending_.contains(id)) return false;
      auto& entry = b.pending_[id];
      replaced = std::move(entry);
      entry = std::move(slot);
    }
    if (replaced) replaced->close();
    return true;
  }
  static void remove_if(BridgeState& b, std::uint64_t id, const std::shared_ptr<AnswerSlot>& slot) {
    std::lock_guard lock(b.mutex_);
    auto it = b.pending_.find(id);
    if (it != b.pending_.end() && it->second == slot) b.pending_.erase(it);
  }
  static std::shared_ptr<AnswerSlot> take(BridgeState& b, std::uint64_t id) {
    std::lock_guard lock(b.mutex_);
    auto it = b.pending_.find(id);
    if (it == b.pending_.end()) return nullptr;
    auto slot = std::move(it->second);
    b.pending_.erase(it);
    return slot;
  }
  static std::map<std::uint64_t, std::shared_ptr<AnswerSlot>> take_all(BridgeState& b) {
    std::lock_guard lock(b.mutex_);
    return std::exchange(b.pending_, {});
  }
};

BridgeState::~BridgeState() {
  for (auto& [id, slot] : BridgeAccess::take_all(*this)) slot->close();
}

void BridgeState::join_queue(const std::shared_ptr<PaceTicket>& ticket) {
  std::lock_guard lock(pace_mutex_);
  queue_.push_back(ticket);
}

bool BridgeState::dequeue_if_due(const std::shared_ptr<PaceTicket>& ticket, std::chrono::steady_clock::time_point now,
                                 bool& alone, std::chrono::steady_clock::time_point& until) {
  std::shared_ptr<PaceTicket> next;
  {
    std::lock_guard lock(pace_mutex_);
    until = std::chrono::steady_clock::time_point::max();
    if (queue_.empty() || queue_.front() != ticket || alone_out_) return false;
    if (now < next_emit_) {
      until = next_emit_;
      return false;
    }
    queue_.pop_front();
    // The first request after a pause goes alone; the ones queued behind it
    // follow one by one, each after the pause its own answer earns.
    alone = after_pause_;
    alone_out_ = after_pause_;
    after_pause_ = false;
    if (!alone && !queue_.empty()) next = queue_.front();  // may go side by side
  }
  if (next && next->wake) next->wake();
  return true;
}

void BridgeState::leave_queue(const std::shared_ptr<PaceTicket>& ticket) {
  std::shared_ptr<PaceTicket> next;
  {
    std::lock_guard lock(pace_mutex_);
    const bool was_first = !queue_.empty() && queue_.front() == ticket;
    std::erase(queue_, ticket);
    if (was_first && !queue_.empty()) next = queue_.front();
  }
  if (next && next->wake) next->wake();
}

void BridgeState::emitted_ended(std::optional<std::chrono::steady_clock::duration> took, bool alone,
                                std::chrono::steady_clock::time_point now) {
  std::shared_ptr<PaceTicket> next;
  {
    std::lock_guard lock(pace_mutex_);
    if (!alone && !took) return;  // nothing a queued request waits for has changed
    if (alone) alone_out_ = false;
    if (took) {
      const auto pause = std::min<std::chrono::steady_clock::duration>(*took * kBridgePauseFactor, kMaxBridgePause);
      next_emit_ = std::max(next_emit_, now + pause);
      after_pause_ = true;
    }
    if (!queue_.empty()) next = queue_.front();
  }
  if (next && next->wake) next->wake();
}

std::size_t BridgeState::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

namespace {

// Waits for the slot's answer, its closing or the deadline, whichever comes first.
template <class Token>
auto async_wait_slot(std::shared_ptr<AnswerSlot> slot, asio::any_io_executor io,
                     std::chrono::steady_clock::time_point deadline, Token&& token) {
  return asio::async_initiate<Token, void(WaitEnd)>(
      [slot, io, deadline](auto handler) {
        using Handler = std::decay_t<decltype(handler)>;
        auto ex = asio::get_associated_executor(handler, io);
        auto held = std::make_shared<Handler>(std::move(handler));
        auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(io), deadline);
        // Every use of the timer runs on its strand; the wait is started before the
        // waiter is visible, so a cancel always comes after it. The wait owns the
        // timer and the waiting side until it completes or is cancelled.
        asio::post(timer->get_executor(), [timer, slot, held] {
          timer->async_wait([timer, slot, held](const boost::system::error_code& ec) {
            if (!ec) slot->expire();
          });
        });
        std::unique_lock lock(slot->mutex);
        if (slot->answer || slot->closed) {
          WaitEnd end{slot->answer ? WaitKind::Answered : WaitKind::Closed, std::move(slot->answer)};
          slot->answer.reset();
          lock.unlock();
          asio::post(timer->get_executor(), [timer] { timer->cancel(); });
          asio::post(ex, [held, end = std::move(end)]() mutable { std::move (*held)(std::move(end)); });
          return;
        }
        std::weak_ptr<Handler> weak = held;
        slot->waiter = [weak, ex]() -> std::function<void(WaitEnd)> {
          auto h = weak.lock();
          if (!h) return nullptr;
          return [h, ex](WaitEnd end) {
            asio::post(ex, [h, end = std::move(end)]() mutable { std::move (*h)(std::move(end)); });
          };
        };
        slot->timer = timer;
      },
      token);
}

// A queued request's wait to leave the queue: until `until`, or until woken. A wake
// that comes before the wait has started ends the next wait at once, so none
// is lost. Every use of the timer runs on its strand.
struct QueueWait : std::enable_shared_from_this<QueueWait> {
  explicit QueueWait(asio::any_io_executor io) : timer(asio::make_strand(io)) {}
  asio::steady_timer timer;
  std::atomic<bool> woken{false};

  void wake() {
    woken.store(true, std::memory_order_release);
    asio::post(timer.get_executor(), [self = shared_from_this()] {
      if (self->timer.cancel() > 0) self->woken.store(false, std::memory_order_release);
    });
  }

  template <class Token>
  auto async_wait_until(std::chrono::steady_clock::time_point until, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this(), until](auto handler) {
          asio::post(self->timer.get_executor(), [self, until, h = std::move(handler)]() mutable {
            if (self->woken.exchange(false, std::memory_order_acq_rel)) {
              auto ex = asio::get_associated_executor(h, self->timer.get_executor());
              asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(boost::system::error_code{}); });
              return;
            }
            self->timer.expires_at(until);
            self->timer.async_wait(std::move(h));
          });
        },
        token);
  }
};

// Removes the request's own slot on every way out of the wait.
struct SlotGuard {
  std::shared_ptr<BridgeState> bridge;
  std::uint64_t id;
  std::shared_ptr<AnswerSlot> slot;
  ~SlotGuard() { BridgeAccess::remove_if(*bridge, id, slot); }
};

}  // namespace

namespace {

// About how many bytes a value takes as text: its strings, and a few per
// other item. Enough to tell a whole document from a cursor.
std::size_t text_bytes(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += it.key().size() + 4 + text_bytes(it.value());
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += text_bytes(item) + 1;
      return n;
    }
    default: return 8;
  }
}

}  // namespace

OrderedJson bridge_request_payload(std::uint64_t id, std::string_view op, const Json& args) {
  OrderedJson payload = OrderedJson::object();
  payload["id"] = id;
  payload["op"] = std::string(op);
  payload["args"] = OrderedJson::parse(args.dump());
  return payload;
}

asio::awaitable<BridgeAnswer> bridge_request(ServerContext ctx, std::string op, Json args) {
  const std::uint64_t id = ctx.bridge->take_id();
  auto slot = std::make_shared<AnswerSlot>();
  if (!BridgeAccess::store(*ctx.bridge, id, slot)) co_return fail(kBridgeBusyText);
  SlotGuard guard{ctx.bridge, id, slot};

  // Waiting in the queue counts as in flight, so the cap bounds it too.
  BridgeState& bridge = *ctx.bridge;
  // The waits run where the request runs, so nothing of it is left on
  // another executor that may end later.
  const asio::any_io_executor io = co_await asio::this_coro::executor;
  const auto give_up = bridge.now() + bridge.timeout;
  bool alone = false;
  {
    auto wait = std::make_shared<QueueWait>(io);
    auto ticket = std::make_shared<PaceTicket>();
    ticket->wake = [weak = std::weak_ptr<QueueWait>(wait)] {
      if (auto w = weak.lock()) w->wake();
    };
    bridge.join_queue(ticket);
    for (;;) {
      const auto now = bridge.now();
      std::chrono::steady_clock::time_point until;
      if (bridge.dequeue_if_due(ticket, now, alone, until)) break;
      if (now >= give_up) {
        bridge.leave_queue(ticket);
        co_return fail(kBridgeBusyText);
      }
      // The clock may be a test's own: the timer waits the same span on the real one.
      const auto span = std::min(until, give_up) - now;
      boost::system::error_code ignored;
      co_await wait->async_wait_until(std::chrono::steady_clock::now() + span,
                                      asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  struct EmitGuard {
    BridgeState& bridge;
    bool alone;
    std::optional<std::chrono::steady_clock::duration> took;
    ~EmitGuard() { bridge.emitted_ended(took, alone, bridge.now()); }
  } emitting{bridge, alone, std::nullopt};

  const OrderedJson payload = bridge_request_payload(id, op, args);
  Result<void> emitted = fail("no window");
  try {
    emitted = ctx.app->emit(kBridgeEvent, payload);
  } catch (const std::exception& e) {
    emitted = fail(e.what());
  }
  if (!emitted) co_return fail("ブリッジ要求の送信に失敗しました: " + emitted.error());

  const auto emitted_at = bridge.now();
  const auto deadline = std::chrono::steady_clock::now() + bridge.timeout;
  WaitEnd end = co_await async_wait_slot(slot, io, deadline, asio::use_awaitable);
  switch (end.kind) {
    case WaitKind::Answered:
      if (text_bytes(args) >= kBridgeHeavyBytes ||
          (end.answer->ok() && text_bytes(end.answer->value()) >= kBridgeHeavyBytes)) {
        emitting.took = bridge.now() - emitted_at;
      }
      co_return std::move(*end.answer);
    case WaitKind::TimedOut: co_return fail("エディタが応答しませんでした (timeout)");
    case WaitKind::Closed: break;
  }
  co_return fail("ブリッジ応答チャネルが閉じられました");
}

void bridge_resolve(BridgeState& bridge, std::uint64_t id, BridgeAnswer answer) {
  if (auto slot = BridgeAccess::take(bridge, id)) slot->deliver(std::move(answer));
}

BridgeAnswer bridge_answer_from(bool ok, const Json& data, const Json& error) {
  if (ok) return data;
  if (error.is_string()) return fail(error.get<std::string>());
  return fail("unknown error");
}

void bridge_resolve(BridgeState& bridge, std::uint64_t id, bool ok, const Json& data, const Json& error) {
  bridge_resolve(bridge, id, bridge_answer_from(ok, data, error));
}

}  // namespace vostrel::mcp
