/*
 * Builds the HTTP answers of the MCP endpoint and decides whether a request may reach the JSON-RPC
 * dispatcher. check_gates runs the size, origin, bearer-token and method checks in that order and
 * returns the first refusal. handle_mcp_request calls it first, then parses the body and hands
 * each message to dispatch_rpc, turning what comes back into a response.
 */
#include "commands/mcp/http.h"

#include <array>

#include <openssl/crypto.h>

#include "commands/mcp/rpc.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    // Tab is the one control character let through; any other byte outside 0x20-0x7E fails.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 4> kLoopbackOriginHosts = {"localhost", "127.0.0.1", "::1", "[::1]"};

bool is_loopback_host(std::string_view host) {
  for (auto h : kLoopbackOriginHosts) {
    if (host == h) return true;
  }
  return false;
}

}  // namespace

HttpAnswer json_response(unsigned status, const Json& value) {
  return HttpAnswer{status, std::string("application/json"), to_compact_text(value)};
}

HttpAnswer error_response(unsigned status, std::string_view message) {
  return json_response(status, Json{{"error", message}});
}

HttpAnswer accepted_response() { return HttpAnswer{202, std::nullopt, {}}; }

HttpAnswer not_found_response() { return HttpAnswer{404, std::nullopt, {}}; }

HttpAnswer rpc_error_response(const Json& id, int code, std::string_view message) {
  return json_response(200, rpc_error(id, code, std::string(message)));
}

std::string_view target_path(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

bool check_origin(std::optional<std::string_view> origin) {
  // A request without an Origin header passes, as does one whose value is not visible ASCII.
  if (!origin || !is_visible_ascii(*origin)) return true;
  std::string_view rest = *origin;
  if (auto s = rest.find("://"); s != std::string_view::npos) {
    rest.remove_prefix(s + 3);
    if (auto e = rest.find("://"); e != std::string_view::npos) rest = rest.substr(0, e);
  }
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (is_loopback_host(host)) return true;
  // A bracketed host is also tried without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return is_loopback_host(host.substr(1, host.size() - 2));
  }
  return false;
}

bool check_bearer(std::optional<std::string_view> authorization, std::string_view token) {
  // An empty token refuses every request, so an unset token never matches an empty credential.
  if (token.empty() || !authorization || !is_visible_ascii(*authorization)) return false;
  constexpr std::string_view prefix = "Bearer ";
  if (authorization->substr(0, prefix.size()) != prefix) return false;
  std::string_view given = authorization->substr(prefix.size());
  // CRYPTO_memcmp compares equal lengths only and takes the same time whatever the bytes, so the
  // lengths are checked first.
  if (given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<HttpAnswer> check_gates(const RequestView& request, std::string_view token) {
  // The size refusal comes before the origin and token checks, so an oversized body gets 413 even
  // without credentials.
  if (request.body_too_large) {
    return HttpAnswer{413, std::string("text/plain; charset=utf-8"),
                      "Failed to buffer the request body: length limit exceeded"};
  }
  if (!check_origin(request.origin)) return error_response(403, "origin not allowed");
  if (!check_bearer(request.authorization, token)) return error_response(401, "invalid or missing bearer token");
  if (request.method == "GET") return error_response(405, "SSE stream not supported");
  // DELETE is reached only after the origin and token checks pass, and it gets an empty 200.
  if (request.method == "DELETE") return HttpAnswer{200, std::nullopt, {}};
  if (request.method != "POST") return error_response(405, "method not allowed");
  return std::nullopt;
}

asio::awaitable<HttpAnswer> handle_mcp_request(ServerContext ctx, RequestView request) {
  if (auto refused = check_gates(request, ctx.settings->current_token())) co_return std::move(*refused);

  StrictJsonLimits limits;
  limits.max_bytes = kMaxBodyBytes;
  limits.refuse_duplicate_keys = false;
  auto message = parse_json_strict(request.body, limits);
  // A body that is not JSON gets a JSON-RPC parse error with a null id, still under HTTP status
  // 200.
  if (!message) co_return rpc_error_response(nullptr, -32700, "Parse error");

  if (message->is_array()) {
    Json answers = Json::array();
    for (auto& element : *message) {
      // Elements for which dispatch_rpc gives nothing are left out, and a batch that yields no
      // answers at all gets 202 with no body.
      if (auto answer = co_await dispatch_rpc(ctx, std::move(element))) answers.push_back(std::move(*answer));
    }
    if (answers.empty()) co_return accepted_response();
    co_return json_response(200, answers);
  }
  if (auto answer = co_await dispatch_rpc(ctx, std::move(*message))) co_return json_response(200, *answer);
  co_return accepted_response();
}

}  // namespace vostrel::mcp
