#include <thread>

#include "commands/mcp/bridge.h"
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
  for (int i = 0; i < 3; ++i) waiting.push_back(spawn(app, bridge_request(ctx, "op" + std::to_string(i), Json::object())));
  for (int spin = 0; spin < 500 && app.state.bridge->pending_count() < 3; ++spin) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app.state.bridge->pending_count(), 3u);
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

}  // namespace
}  // namespace vostrel::mcp::test
