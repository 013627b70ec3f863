#include <thread>

#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp_fixture.h"

namespace vostrel::mcp::test {
namespace {

using namespace std::chrono_literals;

// The process may end while tool calls wait for the page: the runtime then
// drops the suspended coroutines, which must unwind cleanly.
TEST(Shutdown, RuntimeEndsWhileToolCallsWait) {
  std::vector<std::future<std::optional<std::optional<std::string>>>> abandoned;
  {
    FakeApp app;
    auto ctx = app.context();
    for (
        const char* msg :
        {R"({"id":1,"method":"tools/call","params":{"name":"get_cursor"}})",
         R"({"id":2,"method":"tools/call","params":{"name":"replace_all","arguments":{"query":"a","replacement":"b"}}})",
         R"({"id":3,"method":"resources/read","params":{"uri":"vostrel://document/active"}})",
         R"({"id":4,"method":"tools/call","params":{"name":"save_document"}})"}) {
      abandoned.push_back(spawn(app, dispatch_rpc(ctx, Json::parse(msg))));
    }
    for (int i = 0; i < 500 && app.state.bridge->pending_count() < 4; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(app.state.bridge->pending_count(), 4u);
    auto sender = start_server(app, app.state.settings, app.state.bridge, 0);
    EXPECT_FALSE(sender);
  }
  for (auto& f : abandoned) EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace vostrel::mcp::test
