#pragma once
// The interface's named commands: name, argument keys and types in the order
// they are taken, and the body. Arguments are checked before a body runs.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include "app/start_reads.h"
#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/reply.h"
#include "common/result.h"

namespace vostrel::mcp {
class McpState;
}

namespace vostrel::app {

enum class ArgType {
  Text,                // a string
  OptionalTextOrNull,  // a string, null, or the key absent (null)
  Bool,
  Port,         // integer 0..65535 written without fraction or exponent
  U64,          // integer 0..2^64-1 written without fraction or exponent
  OptionalAny,  // any value; absent means null
  AccessMode,   // "readOnly" or "readWrite"
  Record,       // checked by the row's own reader (Session, Settings)
};

// A record reader: the reason the value is refused, or nothing when accepted.
using RecordCheck = std::optional<std::string> (*)(const Json& value);

struct ArgSpec {
  const char* key;
  ArgType type;
  RecordCheck check = nullptr;
};

// Host values a body may receive besides its JSON arguments.
struct Host {
  AppHandle* app = nullptr;
  mcp::McpState* mcp = nullptr;
};

// Converted arguments in table order; absent optional ones are null. A body
// may move a value out: the arguments are its own.
using Args = std::span<Json>;
// Records keep their declared key order in the answer.
using Body = std::function<Result<OrderedJson>(Args args, Host& host)>;

// Where a command's body runs.
enum class RunOn {
  Inline,  // on the main thread, before the call returns
  Worker,  // on the runtime's workers, beside other calls
  // On the runtime's workers, one at a time in the order called: the drafts,
  // whose large texts must not stall the window and whose writes and deletes
  // must land in the order the page sent them, and the session, synced to
  // disk about once a second while the user types.
  Ordered,
};

struct Command {
  const char* name;
  std::vector<ArgSpec> args;
  Body body;
  RunOn run_on = RunOn::Inline;
};

// The fixed table of the program's own commands.
const std::vector<Command>& command_table();

// Checks one argument; the invalid-arguments text on failure.
Result<Json> take_argument(const Json& args, const ArgSpec& spec, std::string_view command);

// Routes the page's calls to the table. It owns the queue of the ordered
// commands: destroy it before the runtime its executor belongs to.
class CommandRouter {
 public:
  explicit CommandRouter(boost::asio::any_io_executor workers);
  // The same, with what the page's first frame asks for read ahead from
  // `config_dir` (start_reads.h).
  CommandRouter(boost::asio::any_io_executor workers, Result<std::filesystem::path> config_dir);

  // False when the name is not in the table (the call is then not answered
  // here). A worker command's arguments are checked on the worker; the
  // others' at once, so a refused ordered call takes no place in the queue.
  bool invoke(std::string_view name, Json args, Reply reply, Host host);

 private:
  boost::asio::any_io_executor workers_;
  boost::asio::strand<boost::asio::any_io_executor> ordered_;
  std::shared_ptr<StartReads> start_reads_;
};

}  // namespace vostrel::app
