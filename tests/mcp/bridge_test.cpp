#include <thread>

#include "mcp/bridge.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

using namespace std::chrono_literals;

TEST(Bridge, NumbersGrowFromOneAndPayloadKeepsItsOrder) {
  FakeApp app;
  app.set_page([](const std::string& op, const Json&) -> std::optional<BridgeAnswer> { return Json{{"op", op}}; });
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    auto answer = run(app, bridge_request(app.context(), "get_cursor", Json::object()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("op"), "get_cursor");
    EXPECT_EQ(app.events().back().payload.at("id"), expected);
  }
  const auto ev = app.events().front();
  EXPECT_EQ(ev.event, "mcp://bridge-request");
  EXPECT_EQ(ev.payload, (Json{{"id", 1}, {"op", "get_cursor"}, {"args", Json::object()}}));
  EXPECT_EQ(to_compact_text(bridge_request_payload(7, "search", Json{{"regex", false}, {"query", "a"}})),
            R"({"id":7,"op":"search","args":{"query":"a","regex":false}})");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, TimeoutRemovesTheSlotAndALateAnswerIsDropped) {
  FakeApp app;
  app.state.bridge->timeout = 100ms;
  const auto started = std::chrono::steady_clock::now();
  auto answer = run(app, bridge_request(app.context(), "get_document", Json::object()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "エディタが応答しませんでした (timeout)");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
  bridge_resolve(*app.state.bridge, 1, Json("late"));  // nobody waits: ignored
  bridge_resolve(*app.state.bridge, 99, Json("never issued"));
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, FailedEmitRemovesTheSlot) {
  FakeApp app;
  app.set_emit_failure("window closed");
  auto answer = run(app, bridge_request(app.context(), "save", Json::object()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "ブリッジ要求の送信に失敗しました: window closed");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, AnswerFormsOfTheRespondCommand) {
  EXPECT_EQ(*bridge_answer_from(true, nullptr, "ignored"), Json(nullptr));
  EXPECT_EQ(*bridge_answer_from(true, Json{{"count", 2}}, nullptr), (Json{{"count", 2}}));
  EXPECT_EQ(bridge_answer_from(false, Json{{"x", 1}}, nullptr).error(), "unknown error");
  EXPECT_EQ(bridge_answer_from(false, nullptr, "save failed").error(), "save failed");
}

TEST(Bridge, ParallelRequestsAnsweredOutOfOrder) {
  FakeApp app;  // the page answers nothing by itself
  auto ctx = app.context();
  std::vector<std::future<std::optional<BridgeAnswer>>> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.push_back(spawn(app, bridge_request(ctx, "op" + std::to_string(i), Json::object())));
  // A slot is stored before its event goes out: wait for both.
  for (int spin = 0; spin < 500 && (app.state.bridge->pending_count() < 3 || app.events().size() < 3); ++spin) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(app.state.bridge->pending_count(), 3u);
  ASSERT_EQ(app.events().size(), 3u);
  std::map<std::string, std::uint64_t> id_of;
  for (const auto& ev : app.events()) id_of[ev.payload.at("op")] = ev.payload.at("id");
  bridge_resolve(*app.state.bridge, id_of["op2"], Json("two"));
  bridge_resolve(*app.state.bridge, id_of["op0"], bridge_answer_from(false, nullptr, "zero failed"));
  bridge_resolve(*app.state.bridge, id_of["op1"], Json("one"));
  bridge_resolve(*app.state.bridge, id_of["op1"], Json("twice"));  // answered before: ignored
  EXPECT_EQ(waiting[0].get()->error(), "zero failed");
  EXPECT_EQ(**waiting[1].get(), "one");
  EXPECT_EQ(**waiting[2].get(), "two");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, BeyondItsCapARequestIsBusyAtOnce) {
  FakeApp app;  // the page answers nothing by itself
  app.state.bridge->max_in_flight = 2;
  auto ctx = app.context();
  auto first = spawn(app, bridge_request(ctx, "a", Json::object()));
  auto second = spawn(app, bridge_request(ctx, "b", Json::object()));
  for (int spin = 0; spin < 500 && app.events().size() < 2; ++spin) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(run(app, bridge_request(ctx, "c", Json::object())).error(), kBridgeBusyText);
  EXPECT_EQ(app.events().size(), 2u) << "a busy request never reaches the page";
  for (const auto& ev : app.events()) bridge_resolve(*app.state.bridge, ev.payload.at("id"), Json(1));
  EXPECT_TRUE(*first.get());
  EXPECT_TRUE(*second.get());
  auto fourth = spawn(app, bridge_request(ctx, "d", Json::object()));
  for (int spin = 0; spin < 500 && app.events().size() < 3; ++spin) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.events().size(), 3u) << "room again once answered";
  bridge_resolve(*app.state.bridge, app.events().back().payload.at("id"), Json(2));
  EXPECT_EQ(**fourth.get(), Json(2));
}

TEST(Bridge, AnswerFromAnotherThreadWhileWaiting) {
  FakeApp app;
  std::vector<std::thread> pages;
  std::mutex m;
  app.set_page([&](const std::string&, const Json&) -> std::optional<BridgeAnswer> {
    auto bridge = app.state.bridge;
    std::uint64_t id = bridge->peek_next_id() - 1;
    std::lock_guard lock(m);
    pages.emplace_back([bridge, id] {
      std::this_thread::sleep_for(20ms);
      bridge_resolve(*bridge, id, Json{{"line", 3}});
    });
    return std::nullopt;
  });
  auto answer = run(app, bridge_request(app.context(), "get_cursor", Json::object()));
  for (auto& t : pages) t.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("line"), 3);
}

// The pacing on its own, on a clock the test moves: a heavy answer that took
// d holds the next emit for 4d (at most the cap), the first after the pause
// goes alone, and the queue behind it is woken when that one ends.
TEST(BridgePacing, PauseAfterAHeavyOperationOnAnInjectedClock) {
  using TP = std::chrono::steady_clock::time_point;
  struct Case {
    std::chrono::milliseconds took, pause;
  };
  for (const Case c : {Case{1ms, 4ms}, Case{10ms, 40ms}, Case{62ms, 248ms}, Case{63ms, 250ms}, Case{2s, 250ms}}) {
    SCOPED_TRACE(c.took.count());
    BridgeState bridge;
    const TP t0 = TP() + 1h;
    int woken_b = 0, woken_c = 0;
    auto a = std::make_shared<PaceTicket>();
    auto b = std::make_shared<PaceTicket>();
    b->wake = [&] { ++woken_b; };
    auto c3 = std::make_shared<PaceTicket>();
    c3->wake = [&] { ++woken_c; };
    bool alone = true;
    TP until;
    bridge.join_queue(a);
    ASSERT_TRUE(bridge.dequeue_if_due(a, t0, alone, until));
    EXPECT_FALSE(alone) << "nothing heavy yet: side by side";

    bridge.join_queue(b);
    bridge.join_queue(c3);
    bridge.emitted_ended(c.took, false, t0 + c.took);
    const TP end = t0 + c.took + c.pause;
    EXPECT_EQ(woken_b, 1) << "the head of the queue learns of the pause";
    EXPECT_FALSE(bridge.dequeue_if_due(c3, end, alone, until)) << "behind b";
    EXPECT_EQ(until, TP::max());
    EXPECT_FALSE(bridge.dequeue_if_due(b, end - 1ns, alone, until));
    EXPECT_EQ(until, end);
    ASSERT_TRUE(bridge.dequeue_if_due(b, end, alone, until));
    EXPECT_TRUE(alone) << "the first after a pause goes alone";
    EXPECT_EQ(woken_c, 0) << "the rest waits for it to end";
    EXPECT_FALSE(bridge.dequeue_if_due(c3, end + 1h, alone, until));
    EXPECT_EQ(until, TP::max());

    bridge.emitted_ended(std::nullopt, true, end + 1ms);  // b was not heavy
    EXPECT_EQ(woken_c, 1) << "woken when the one that went alone ends";
    ASSERT_TRUE(bridge.dequeue_if_due(c3, end + 1ms, alone, until));
    EXPECT_FALSE(alone);
  }
}

TEST(BridgePacing, SmallOperationsGoSideBySideAndTheQueueKeepsItsOrder) {
  using TP = std::chrono::steady_clock::time_point;
  BridgeState bridge;
  const TP t0 = TP() + 1h;
  std::vector<std::shared_ptr<PaceTicket>> t;
  std::vector<int> woken(4, 0);
  for (int i = 0; i < 4; ++i) {
    t.push_back(std::make_shared<PaceTicket>());
    t.back()->wake = [&woken, i] { ++woken[i]; };
  }
  bool alone = false;
  TP until;
  bridge.join_queue(t[0]);
  ASSERT_TRUE(bridge.dequeue_if_due(t[0], t0, alone, until));
  bridge.join_queue(t[1]);
  ASSERT_TRUE(bridge.dequeue_if_due(t[1], t0, alone, until)) << "a small one running holds nothing up";
  bridge.emitted_ended(std::nullopt, false, t0);

  // A pause queues t1..t3; when the first goes alone and ends, the others
  // follow in the order they came, and without a new pause side by side.
  bridge.emitted_ended(10ms, false, t0);
  for (int i = 1; i < 4; ++i) bridge.join_queue(t[i] = std::make_shared<PaceTicket>());
  t[2]->wake = [&woken] { ++woken[2]; };
  t[3]->wake = [&woken] { ++woken[3]; };
  EXPECT_FALSE(bridge.dequeue_if_due(t[3], t0 + 1s, alone, until));
  EXPECT_FALSE(bridge.dequeue_if_due(t[2], t0 + 1s, alone, until));
  ASSERT_TRUE(bridge.dequeue_if_due(t[1], t0 + 1s, alone, until));
  EXPECT_TRUE(alone);
  bridge.emitted_ended(std::nullopt, true, t0 + 1s);
  EXPECT_EQ(woken[2], 1);
  ASSERT_TRUE(bridge.dequeue_if_due(t[2], t0 + 1s, alone, until));
  EXPECT_FALSE(alone);
  EXPECT_EQ(woken[3], 1) << "the next one is woken to go along";
  // A queued request that gives up lets the one behind it go.
  auto last = std::make_shared<PaceTicket>();
  int woken_last = 0;
  last->wake = [&] { ++woken_last; };
  bridge.join_queue(last);
  bridge.leave_queue(t[3]);
  EXPECT_EQ(woken_last, 1);
  EXPECT_TRUE(bridge.dequeue_if_due(last, t0 + 1s, alone, until));
}

// The whole request path: a request queued behind one that went alone is
// emitted once that one is answered, however long the pause clock stands.
TEST(BridgePacing, QueuedRequestEmitsWhenTheRunningOneIsAnswered) {
  FakeApp app;  // the page answers nothing by itself
  auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
  app.state.bridge->now = [clock] {
    return std::chrono::steady_clock::time_point() + 1h + std::chrono::nanoseconds(clock->load());
  };
  app.state.bridge->timeout = 60s;
  auto ctx = app.context();
  auto wait_events = [&](std::size_t n) {
    for (int spin = 0; spin < 2500 && app.events().size() < n; ++spin) std::this_thread::sleep_for(2ms);
    return app.events().size();
  };
  // A heavy answer that took no time on the frozen clock: no pause, but the
  // next request goes alone.
  auto heavy = spawn(app, bridge_request(ctx, "get_document", Json::object()));
  ASSERT_EQ(wait_events(1), 1u);
  bridge_resolve(*app.state.bridge, 1, Json{{"text", std::string(kBridgeHeavyBytes, 'x')}});
  ASSERT_TRUE(*heavy.get());
  auto alone = spawn(app, bridge_request(ctx, "a", Json::object()));
  ASSERT_EQ(wait_events(2), 2u);
  auto queued = spawn(app, bridge_request(ctx, "b", Json::object()));
  for (int spin = 0; spin < 2500 && app.state.bridge->pending_count() < 2; ++spin) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.state.bridge->pending_count(), 2u);
  EXPECT_EQ(app.events().size(), 2u) << "b waits for a, which went alone";
  bridge_resolve(*app.state.bridge, 2, Json("a"));
  ASSERT_EQ(wait_events(3), 3u) << "b is woken by a's end, long before its time limit";
  bridge_resolve(*app.state.bridge, 3, Json("b"));
  EXPECT_EQ(**alone.get(), Json("a"));
  EXPECT_EQ(**queued.get(), Json("b"));
}

}  // namespace
}  // namespace vostrel::mcp::test
