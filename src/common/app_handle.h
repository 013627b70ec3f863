#pragma once
// What command bodies and the MCP server may ask of the running application,
// without knowing the window toolkit. Tests pass a fake.
#include <filesystem>
#include <functional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The configuration folder (see config::config_dir); creates nothing.
  virtual Result<std::filesystem::path> config_dir() const = 0;
  // Sends a named event with a JSON payload to the page. Callable from any
  // thread; never blocks on the main thread. Fails when there is no window.
  // The payload keeps its key order (records go out in declared order).
  virtual Result<void> emit(std::string_view event, const OrderedJson& payload) = 0;
  // The shared asynchronous runtime (worker thread pool).
  virtual boost::asio::any_io_executor executor() = 0;
  // Where a server runs a connection: by default the shared runtime.
  virtual boost::asio::any_io_executor connection_executor() { return executor(); }
};

}  // namespace vostrel
