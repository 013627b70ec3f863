#pragma once
// Shared pieces of the MCP tests: a fake application whose page answers
// bridge requests through bridge_resolve, temporary folders and a runner.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/app_handle.h"
#include "common/runtime.h"
#include "mcp/bridge.h"
#include "mcp/state.h"

namespace vostrel::mcp::test {

namespace fs = std::filesystem;

// Waits until `done` holds, polling every 2 ms; false after 10 s.
template <class F>
bool eventually(F done) {
  for (int spin = 0; spin < 5000; ++spin) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct EmittedEvent {
  std::string event;
  Json payload;
  std::string text;  // as sent, keys in their order
};

class FakeApp : public AppHandle {
 public:
  // How the fake page answers one bridge request: the answer, or nothing to
  // leave it unanswered.
  using Page = std::function<std::optional<BridgeAnswer>(const std::string& op, const Json& args)>;

  FakeApp() : runtime_(4) {}
  ~FakeApp() override {
    state.server.shutdown_sender.reset();
    runtime_.stop();
  }

  Result<fs::path> config_dir() const override {
    if (config_.empty()) return fail("unknown path");
    return config_;
  }
  Result<void> emit(std::string_view event, const OrderedJson& payload) override;
  boost::asio::any_io_executor executor() override { return runtime_.executor(); }
  boost::asio::any_io_executor connection_executor() override;

  // From now on every connection is served on one loop, which hold_connections can hold still.
  void serve_on_one_loop();
  // Holds the connections' loop (serve_on_one_loop) from its return until
  // the answer is destroyed: nothing a connection does runs meanwhile.
  std::shared_ptr<void> hold_connections();
  // Returns once the connections' loop has run what was queued on it, and
  // then what that queued in turn: an interruption posted to a connection
  // has been acted on (a cancelled read completes with one more handler).
  void settle_connections();

  void set_config_dir(fs::path p) { config_ = std::move(p); }
  void set_page(Page page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
  }
  void set_emit_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    emit_failure_ = std::move(text);
  }
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  McpState state;
  ServerContext context() { return state.context(*this); }

 private:
  Runtime runtime_;
  fs::path config_;
  mutable std::mutex mutex_;
  std::optional<boost::asio::any_io_executor> one_loop_;
  Page page_;
  std::optional<std::string> emit_failure_;
  std::vector<EmittedEvent> events_;
};

// Results without a default value cannot travel through a future directly.
template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

template <class T>
std::future<std::optional<T>> spawn(FakeApp& app, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(app.executor(), wrapped(std::move(work)), boost::asio::use_future);
}

// Runs a coroutine on the fake's runtime and waits for it (bounded).
template <class T>
T run(FakeApp& app, boost::asio::awaitable<T> work) {
  auto f = spawn(app, std::move(work));
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "coroutine did not finish";
    std::abort();
  }
  return std::move(*f.get());
}

}  // namespace vostrel::mcp::test
