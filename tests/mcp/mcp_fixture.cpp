/*
 * Implements the fake application's side effects and the temporary folder used by the MCP tests.
 * emit records each event under the mutex, then calls the page outside the lock and passes its
 * answer to bridge_resolve with the payload's id. connection_executor, hold_connections and
 * settle_connections let tests decide when connection work runs. At load time XDG_CONFIG_HOME is
 * pointed at a temporary folder.
 */
#include "mcp_fixture.h"

#include <cstdlib>

#include <boost/asio/post.hpp>

namespace vostrel::mcp::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vostrel-mcp-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; without a folder no test can proceed, so failure aborts.
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<void> FakeApp::emit(std::string_view event, const OrderedJson& payload) {
  Page page;
  {
    std::lock_guard lock(mutex_);
    if (emit_failure_) return fail(*emit_failure_);
    events_.push_back({std::string(event), Json(payload), to_compact_text(payload)});
    // The page is copied so it runs without mutex_ held, since the page may lead back into
    // bridge_resolve or the fake's accessors.
    page = page_;
  }
  if (page) {
    auto answer = page(payload.at("op").get<std::string>(), payload.at("args"));
    if (answer) bridge_resolve(*state.bridge, payload.at("id").get<std::uint64_t>(), std::move(*answer));
  }
  return {};
}

boost::asio::any_io_executor FakeApp::connection_executor() {
  std::lock_guard lock(mutex_);
  return one_loop_ ? *one_loop_ : runtime_.connection_executor();
}

void FakeApp::serve_on_one_loop() {
  std::lock_guard lock(mutex_);
  one_loop_ = runtime_.connection_executor();
}

std::shared_ptr<void> FakeApp::hold_connections() {
  auto release = std::make_shared<std::promise<void>>();
  std::promise<void> held;
  auto holding = held.get_future();
  // held is captured by reference, which holds because this function waits on holding before it
  // returns.
  boost::asio::post(connection_executor(), [&held, done = release->get_future()]() mutable {
    held.set_value();
    done.wait();
  });
  holding.wait();
  // The null pointer is only a carrier for the deleter; destroying the last copy fulfils the
  // promise and lets the blocked handler return.
  return std::shared_ptr<void>(nullptr, [release](void*) { release->set_value(); });
}

void FakeApp::settle_connections() {
  // Two rounds: the first runs what was queued, the second what those handlers queued in turn.
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ran;
    boost::asio::post(connection_executor(), [&ran] { ran.set_value(); });
    ran.get_future().wait();
  }
}

namespace {
// Nothing here may touch the real configuration folder.
struct ConfigHome {
  ConfigHome() {
    static TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  }
} const config_home;
}  // namespace

}  // namespace vostrel::mcp::test
