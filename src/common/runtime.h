#pragma once
// The asynchronous runtime: one io_context run by a small pool of worker
// threads, created on first use, stopped and joined before the process ends;
// and, for serving connections, as many single-threaded event loops.
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vostrel {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // One of the single-threaded loops, each call the next in turn; they start
  // on the first call. A connection served on one never hands its work to
  // another thread, which a request's latency pays for on the shared pool.
  // Work on a loop must not wait on the shared pool's threads. After stop(),
  // the shared pool's executor.
  boost::asio::any_io_executor connection_executor();
  // Stops every loop and the pool, joins their threads, then drops the work
  // still queued on any of them. Idempotent.
  void stop();

 private:
  // An io_context whose queued work can be dropped while it still exists.
  // Work queued on one context may own objects of another (an accepted
  // socket of a loop in the pool's queue, a connection on a loop holding
  // its server's listener on the pool), so every context drops its work
  // before any context is destroyed.
  class Context : public boost::asio::io_context {
   public:
    using io_context::io_context;
    using boost::asio::execution_context::shutdown;
  };
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  struct Loop {
    Context io{1};
    Guard guard{io.get_executor()};
    std::thread thread;
  };

  const unsigned threads_;
  Context io_;
  Guard guard_;
  std::vector<std::thread> workers_;
  std::mutex loops_mutex_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::size_t next_loop_ = 0;
};

}  // namespace vostrel
