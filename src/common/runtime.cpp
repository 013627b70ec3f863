#include "common/runtime.h"

#include <algorithm>
#include <cstddef>

namespace vostrel {

namespace {

unsigned thread_count(unsigned threads) {
  return threads ? threads : std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

}  // namespace

Runtime::Runtime(unsigned threads) : threads_(thread_count(threads)), guard_(io_.get_executor()) {
  workers_.reserve(threads_);
  for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

boost::asio::any_io_executor Runtime::connection_executor() {
  std::lock_guard lock(loops_mutex_);
  if (stopped_) return io_.get_executor();
  if (loops_.empty()) {
    loops_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i) {
      auto loop = std::make_unique<Loop>();
      loop->thread = std::thread([io = &loop->io] { io->run(); });
      loops_.push_back(std::move(loop));
    }
  }
  return loops_[next_loop_++ % loops_.size()]->io.get_executor();
}

void Runtime::stop() {
  std::vector<std::unique_ptr<Loop>> loops;
  {
    std::lock_guard lock(loops_mutex_);
    stopped_ = true;
    loops.swap(loops_);
  }
  for (auto& loop : loops) {
    loop->guard.reset();
    loop->io.stop();
  }
  guard_.reset();
  io_.stop();
  for (auto& loop : loops)
    if (loop->thread.joinable()) loop->thread.join();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  // No thread runs any context now. Each drops its queued work while every
  // context still exists, whatever that work owns; then the loops go. Work
  // posted to the pool later waits there until the runtime is destroyed.
  io_.shutdown();
  for (auto& loop : loops) loop->io.shutdown();
  loops.clear();
}

}  // namespace vostrel
