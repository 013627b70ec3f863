#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.h"

namespace vostrel {
namespace {

namespace asio = boost::asio;

// Work left queued on the pool when it stops may own an object of a loop
// (a listener's accepted socket is made on the loop that will serve it):
// dropping that work must not outlive the loop.
TEST(Runtime, WorkQueuedOnThePoolMayOwnALoopsSocket) {
  Runtime runtime(1);
  auto loop = runtime.connection_executor();
  auto socket = std::make_shared<asio::ip::tcp::socket>(loop, asio::ip::tcp::v4());
  std::promise<void> ran;
  // The pool's one thread stops its context from inside a handler, so the
  // handler posted behind it stays queued, owning the socket.
  asio::post(runtime.executor(), [&runtime] { runtime.context().stop(); });
  asio::post(runtime.executor(), [socket, &ran] { ran.set_value(); });
  socket.reset();
  runtime.stop();
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(Runtime, LoopsTakeTurnsAndStopIsIdempotent) {
  Runtime runtime(2);
  auto a = runtime.connection_executor();
  auto b = runtime.connection_executor();
  auto c = runtime.connection_executor();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  std::promise<int> answer;
  asio::post(b, [&answer] { answer.set_value(7); });
  EXPECT_EQ(answer.get_future().get(), 7);
  runtime.stop();
  runtime.stop();
  EXPECT_EQ(runtime.connection_executor(), runtime.executor()) << "after stop, the pool's executor";
}

}  // namespace
}  // namespace vostrel
