#pragma once
// The MCP endpoint's request handling without any networking: the gates
// (size, Origin, bearer token, method) and the JSON-RPC body handling.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp/bridge.h"
#include "common/json_io.h"

namespace vostrel::mcp {

inline constexpr const char* kMcpRoute = "/mcp";
// One batch may hold this many messages (more are refused whole, -32600) and
// run them while its answer stays below sizes::kMaxMcpBatchAnswer (later requests of the
// batch are answered -32000 without being run). A batch is one request the
// server works through alone, so it must not hold the process for long or
// make it keep hundreds of megabytes.
inline constexpr std::size_t kMaxBatchLength = 100;

struct HttpAnswer {
  unsigned status = 200;
  std::optional<std::string> content_type;  // none: no Content-Type header
  std::string body;
};

// What the endpoint looks at in a request. Headers are the first of their name.
struct RequestView {
  std::string_view method;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  std::string_view body;
  bool body_too_large = false;
};

HttpAnswer json_response(unsigned status, const Json& value);
HttpAnswer error_response(unsigned status, std::string_view message);
HttpAnswer accepted_response();
HttpAnswer rpc_error_response(const Json& id, int code, std::string_view message);
HttpAnswer not_found_response();

// The request target's path without the query.
std::string_view target_path(std::string_view target);

bool check_origin(std::optional<std::string_view> origin);
// Constant-time once the lengths agree; an empty configured token refuses all.
bool check_bearer(std::optional<std::string_view> authorization, std::string_view token);

// The answer of the first gate that refuses the request, or nothing when a
// POST may go on to the JSON-RPC body.
std::optional<HttpAnswer> check_gates(const RequestView& request, std::string_view token);

// The JSON text of each message's `id` as the client wrote it (one entry for a
// single message, one per element of a batch; none for a message without an
// id). `body` must already have parsed as JSON.
std::vector<std::optional<std::string_view>> message_id_texts(std::string_view body);

// Where a request's head ends in the bytes received so far: its length with
// the blank line, kHeadIncomplete while more must come, or kHeadMalformed as
// soon as a line ends in a bare LF (the head can then never be read right).
inline constexpr std::size_t kHeadIncomplete = 0;
inline constexpr std::size_t kHeadMalformed = static_cast<std::size_t>(-1);
std::size_t request_head_end(std::string_view received);

// Whether the body's framing can be trusted: a request with Transfer-Encoding
// is served only when its codings are "chunked" alone. Anything else (an
// unknown coding, chunked not last, chunked behind another coding) would be
// read differently by different parsers and is answered 400.
bool transfer_encoding_acceptable(std::string_view head);

// The whole endpoint for one request on /mcp.
boost::asio::awaitable<HttpAnswer> handle_mcp_request(ServerContext ctx, RequestView request);

}  // namespace vostrel::mcp
