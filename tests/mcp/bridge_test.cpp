#include <thread>

#include "mcp/bridge.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

using namespace std::chrono_literals;

std::uint64_t id_of(const EmittedEvent& ev) { return ev.payload.at("id").get<std::uint64_t>(); }

TEST(Bridge, NumbersGrowFromOneAndPayloadKeepsItsOrder) {
  FakeApp app;
  app.set_page([](const std::string& op, const Json&) -> std::optional<BridgeAnswer> { return Json{{"op", op}}; });
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    auto answer = run(app, bridge_request(app.context(), "get_cursor", OrderedJson::object()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("op"), "get_cursor");
    EXPECT_EQ(app.events().back().payload.at("id"), expected);
  }
  const auto ev = app.events().front();
  EXPECT_EQ(ev.event, "mcp://bridge-request");
  EXPECT_EQ(ev.text.substr(0, ev.text.find(R"(,"deadline":)")), R"({"id":1,"op":"get_cursor","args":{})");
  OrderedJson args = OrderedJson::object();
  args["query"] = "a";
  args["regex"] = false;
  EXPECT_EQ(to_compact_text(bridge_request_payload(7, "search", std::move(args), 1700000000123)),
            R"({"id":7,"op":"search","args":{"query":"a","regex":false},"deadline":1700000000123})");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

// The page is told the request's deadline on its own clock: the bridge
// timeout from the moment the request began, in milliseconds since the epoch.
TEST(Bridge, ThePageIsToldTheDeadline) {
  FakeApp app;
  app.set_page([](const std::string&, const Json&) -> std::optional<BridgeAnswer> { return Json::object(); });
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  for (const auto timeout : {std::chrono::milliseconds(2000), std::chrono::milliseconds(10000)}) {
    app.state.bridge->timeout = timeout;
    const auto before = wall_ms();
    ASSERT_TRUE(run(app, bridge_request(app.context(), "insert_text", OrderedJson::object())));
    const auto after = wall_ms();
    const auto deadline = app.events().back().payload.at("deadline").get<std::int64_t>();
    EXPECT_GE(deadline, before + timeout.count() - 1) << timeout.count();
    EXPECT_LE(deadline, after + timeout.count()) << timeout.count();
  }
}

TEST(Bridge, TimeoutRemovesTheRequestAndALateAnswerIsDropped) {
  FakeApp app;
  app.state.bridge->timeout = 100ms;
  const auto started = std::chrono::steady_clock::now();
  auto answer = run(app, bridge_request(app.context(), "get_document", OrderedJson::object()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "エディタが応答しませんでした (timeout)");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
  bridge_resolve(*app.state.bridge, 1, Json("late"));  // nobody waits: ignored
  bridge_resolve(*app.state.bridge, 99, Json("never issued"));
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, FailedEmitRemovesTheRequest) {
  FakeApp app;
  app.set_emit_failure("window closed");
  auto answer = run(app, bridge_request(app.context(), "save", OrderedJson::object()));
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

// The two ways an answer meets its request: the page answers while the
// emit has not returned yet (the fake page answers inside emit), or once the
// request waits for it.
TEST(Bridge, AnswerBeforeTheWaitAndDuringIt) {
  FakeApp app;
  app.set_page([](const std::string&, const Json&) -> std::optional<BridgeAnswer> { return Json{{"line", 2}}; });
  auto early = run(app, bridge_request(app.context(), "get_cursor", OrderedJson::object()));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->at("line"), 2);

  app.set_page(nullptr);
  auto waiting = spawn(app, bridge_request(app.context(), "get_cursor", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.state.bridge->awaiting_answer_count() == 1; }));
  bridge_resolve(*app.state.bridge, id_of(app.events().back()), Json{{"line", 3}});
  auto answer = *waiting.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("line"), 3);
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(Bridge, ParallelRequestsAnsweredOutOfOrder) {
  FakeApp app;  // the page answers nothing by itself
  auto ctx = app.context();
  std::vector<std::future<std::optional<BridgeAnswer>>> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.push_back(spawn(app, bridge_request(ctx, "op" + std::to_string(i), OrderedJson::object())));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 3; }));
  EXPECT_EQ(app.state.bridge->pending_count(), 3u);
  std::map<std::string, std::uint64_t> ids;
  for (const auto& ev : app.events()) ids[ev.payload.at("op")] = id_of(ev);
  bridge_resolve(*app.state.bridge, ids["op2"], Json("two"));
  bridge_resolve(*app.state.bridge, ids["op0"], bridge_answer_from(false, nullptr, "zero failed"));
  bridge_resolve(*app.state.bridge, ids["op1"], Json("one"));
  bridge_resolve(*app.state.bridge, ids["op1"], Json("twice"));  // answered before: ignored
  EXPECT_EQ(waiting[0].get()->error(), "zero failed");
  EXPECT_EQ(**waiting[1].get(), "one");
  EXPECT_EQ(**waiting[2].get(), "two");
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

// Beyond what the page is sent at once, requests wait in the order they
// came, each sent as one before it ends; only a full queue answers busy.
TEST(BridgeTurns, WaitInOrderAndOnlyAFullQueueIsBusy) {
  FakeApp app;  // the page answers nothing by itself
  app.state.bridge->max_at_page = 2;
  app.state.bridge->max_queued = 2;
  auto ctx = app.context();
  std::vector<std::future<std::optional<BridgeAnswer>>> waiting;
  auto ask = [&](const char* op) { waiting.push_back(spawn(app, bridge_request(ctx, op, OrderedJson::object()))); };
  ask("a");
  ask("b");
  ASSERT_TRUE(eventually([&] { return app.events().size() == 2; }));
  ask("c");
  ASSERT_TRUE(eventually([&] { return app.state.bridge->queued_count() == 1; }));
  ask("d");
  ASSERT_TRUE(eventually([&] { return app.state.bridge->queued_count() == 2; }));
  EXPECT_EQ(run(app, bridge_request(ctx, "e", OrderedJson::object())).error(), kBridgeBusyText);
  EXPECT_EQ(app.events().size(), 2u) << "a busy request never reaches the page";

  // a and b went out side by side, in either order; each answer is its op.
  auto answer = [&](std::size_t index) {
    const auto ev = app.events().at(index);
    bridge_resolve(*app.state.bridge, id_of(ev), Json(ev.payload.at("op")));
  };
  answer(1);
  ASSERT_TRUE(eventually([&] { return app.events().size() == 3; }));
  EXPECT_EQ(app.events()[2].payload.at("op"), "c") << "the first in the queue goes first";
  answer(0);
  ASSERT_TRUE(eventually([&] { return app.events().size() == 4; }));
  EXPECT_EQ(app.events()[3].payload.at("op"), "d");
  answer(3);
  answer(2);
  const std::vector<std::string> expected = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < waiting.size(); ++i) EXPECT_EQ(**waiting[i].get(), expected[i]);
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

// The time limit covers the wait for a turn too: a request still queued
// when it runs out gets the timeout text and is never sent.
TEST(BridgeTurns, TimeLimitCoversTheQueue) {
  FakeApp app;  // the page answers nothing by itself
  app.state.bridge->max_at_page = 1;
  auto ctx = app.context();
  auto first = spawn(app, bridge_request(ctx, "a", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 1; }));
  app.state.bridge->timeout = 100ms;  // a request takes its limit as it starts: a keeps 10 s
  const auto started = std::chrono::steady_clock::now();
  auto queued = run(app, bridge_request(ctx, "b", OrderedJson::object()));
  EXPECT_EQ(queued.error(), kBridgeTimeoutText);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(app.events().size(), 1u) << "never sent";
  bridge_resolve(*app.state.bridge, 1, Json("a"));
  EXPECT_EQ(**first.get(), Json("a"));
  EXPECT_EQ(app.state.bridge->pending_count(), 0u);
}

TEST(BridgePacing, PauseIsFourTimesTheHeavyOperationUpToItsCap) {
  struct Case {
    std::chrono::milliseconds took, pause;
  };
  for (const Case c : {Case{1ms, 4ms}, Case{10ms, 40ms}, Case{62ms, 248ms}, Case{63ms, 250ms}, Case{2s, 250ms}}) {
    EXPECT_EQ(bridge_pause(c.took), std::chrono::steady_clock::duration(c.pause)) << c.took.count();
  }
}

// After a heavy answer the next request goes alone: one queued behind it is
// sent once it ends, not before. Small operations go side by side.
TEST(BridgePacing, AfterAHeavyAnswerTheNextGoesAlone) {
  FakeApp app;  // the page answers nothing by itself
  auto ctx = app.context();
  auto heavy = spawn(app, bridge_request(ctx, "get_document", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 1; }));
  bridge_resolve(*app.state.bridge, 1, Json{{"text", std::string(sizes::kMinHeavyBridgeText, 'x')}});
  ASSERT_TRUE(*heavy.get());

  auto alone = spawn(app, bridge_request(ctx, "a", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 2; }));
  auto behind = spawn(app, bridge_request(ctx, "b", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.state.bridge->queued_count() == 1; }));
  EXPECT_EQ(app.events().size(), 2u) << "b waits for a, which went alone";
  bridge_resolve(*app.state.bridge, 2, Json("a"));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 3; })) << "b is sent when a ends";
  auto beside = spawn(app, bridge_request(ctx, "c", OrderedJson::object()));
  ASSERT_TRUE(eventually([&] { return app.events().size() == 4; })) << "nothing heavy since: side by side";
  bridge_resolve(*app.state.bridge, 3, Json("b"));
  bridge_resolve(*app.state.bridge, 4, Json("c"));
  EXPECT_EQ(**alone.get(), Json("a"));
  EXPECT_EQ(**behind.get(), Json("b"));
  EXPECT_EQ(**beside.get(), Json("c"));
}

}  // namespace
}  // namespace vostrel::mcp::test
