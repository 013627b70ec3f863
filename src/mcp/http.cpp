#include "mcp/http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <boost/beast/core/string.hpp>
#include <openssl/crypto.h>

#include "mcp/rpc.h"

namespace vostrel::mcp {

namespace asio = boost::asio;

namespace {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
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
  return HttpAnswer{200, std::string("application/json"), rpc_error_text(to_compact_text(id), code, message)};
}

std::size_t request_head_end(std::string_view received) {
  for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
    if (i == 0 || received[i - 1] != '\r') return kHeadMalformed;
    if (i >= 3 && received.compare(i - 3, 4, "\r\n\r\n") == 0) return i + 1;
  }
  return kHeadIncomplete;
}

namespace {

using boost::beast::iequals;

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

bool transfer_encoding_acceptable(std::string_view head) {
  constexpr std::string_view kName = "transfer-encoding";
  bool present = false;
  std::size_t codings = 0;
  bool only_chunked = true;
  std::size_t pos = head.find("\r\n");  // past the request line
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    pos = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), kName)) continue;
    present = true;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view coding = trim_blanks(value.substr(0, comma));
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      if (coding.empty()) continue;
      ++codings;
      if (!iequals(coding, "chunked")) only_chunked = false;
    }
  }
  return !present || (codings == 1 && only_chunked);
}

std::string_view target_path(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

bool check_origin(std::optional<std::string_view> origin) {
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
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return is_loopback_host(host.substr(1, host.size() - 2));
  }
  return false;
}

bool check_bearer(std::optional<std::string_view> authorization, std::string_view token) {
  if (token.empty() || !authorization || !is_visible_ascii(*authorization)) return false;
  constexpr std::string_view prefix = "Bearer ";
  if (authorization->substr(0, prefix.size()) != prefix) return false;
  std::string_view given = authorization->substr(prefix.size());
  if (given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<HttpAnswer> check_gates(const RequestView& request, std::string_view token) {
  if (request.body_too_large) {
    return HttpAnswer{413, std::string("text/plain; charset=utf-8"),
                      "Failed to buffer the request body: length limit exceeded"};
  }
  if (!check_origin(request.origin)) return error_response(403, "origin not allowed");
  if (!check_bearer(request.authorization, token)) return error_response(401, "invalid or missing bearer token");
  if (request.method == "GET") return error_response(405, "SSE stream not supported");
  if (request.method == "DELETE") return HttpAnswer{200, std::nullopt, {}};
  if (request.method != "POST") return error_response(405, "method not allowed");
  return std::nullopt;
}

namespace {

// Scanners over text that has already parsed as JSON: they find where a
// value ends and never check what they pass over. The parser keeps an id as
// a value (1e2 becomes 100.0, a 30-digit number loses digits), while an
// answer must carry the id as the client spelled it; no JSON library here
// hands out a value's source text, so these few lines find it.
std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  return i;
}

std::size_t string_end(std::string_view t, std::size_t i) {  // i at the opening quote
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = string_end(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < t.size() && std::strchr(",]} \t\r\n", t[i]) == nullptr) ++i;
  return i;
}

// The text of the object's last `id` member (the one the parser keeps), the
// object starting at i.
std::optional<std::string_view> object_id_text(std::string_view t, std::size_t i) {
  std::optional<std::string_view> id;
  i = skip_blanks(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    const std::size_t key_end = string_end(t, i);
    const std::string_view key = t.substr(i, key_end - i);
    bool is_id = key == "\"id\"";
    if (!is_id && key.find('\\') != std::string_view::npos) {
      auto decoded = parse_json_strict(key);  // an escaped spelling of "id" is the same key
      is_id = decoded && decoded->is_string() && decoded->get_ref<const std::string&>() == "id";
    }
    i = skip_blanks(t, skip_blanks(t, key_end) + 1);  // past the colon
    const std::size_t end = value_end(t, i);
    if (is_id) id = t.substr(i, end - i);
    i = skip_blanks(t, end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  return id;
}

HttpAnswer response_text_answer(std::string body) {
  return HttpAnswer{200, std::string("application/json"), std::move(body)};
}

}  // namespace

std::vector<std::optional<std::string_view>> message_id_texts(std::string_view body) {
  std::vector<std::optional<std::string_view>> ids;
  std::size_t i = skip_blanks(body, 0);
  if (i >= body.size()) return ids;
  if (body[i] == '{') {
    ids.push_back(object_id_text(body, i));
    return ids;
  }
  if (body[i] != '[') {
    ids.emplace_back();
    return ids;
  }
  i = skip_blanks(body, i + 1);
  while (i < body.size() && body[i] != ']') {
    ids.push_back(body[i] == '{' ? object_id_text(body, i) : std::nullopt);
    i = skip_blanks(body, value_end(body, i));
    if (i < body.size() && body[i] == ',') i = skip_blanks(body, i + 1);
  }
  return ids;
}

namespace {

// Whether a number token is beyond a double's range at its large end (one
// beyond it at the small end, such as 1e-400, reads as 0 and is accepted).
// Decided without the C library, whose reading of numbers follows the locale.
bool too_large_for_double(std::string_view token) {
  double ignored;
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), ignored);
  if (ec != std::errc::result_out_of_range) return false;
  std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
  long magnitude = 0;  // the power of ten of the first significant digit, about
  bool significant = false;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    significant = significant || token[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      if (significant) continue;
      if (token[i] != '0') significant = true;
      --magnitude;
    }
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    long exponent = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      exponent = std::min(exponent * 10 + (token[i] - '0'), 1L << 40);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// A number too large for a double, such as 1e400 or one of 310 digits,
// written as the largest power of ten that fits, keeping its sign. JSON sets
// no range, so the body stays valid: the id is echoed from the text as sent
// and a tool refuses such an argument as it refuses any non-integer. The
// stand-in is never longer than the number it replaces. Strings are left
// alone. Answers nothing when the text holds no such number.
std::optional<std::string> with_huge_numbers_bounded(std::string_view body) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"') {
      i = string_end(body, i);
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < body.size() && std::strchr("0123456789+-.eE", body[end]) != nullptr) ++end;
    if (too_large_for_double(body.substr(i, end - i))) {
      if (!out) out.emplace().reserve(body.size());
      out->append(body.substr(copied, i - copied));
      out->append(c == '-' ? "-1e308" : "1e308");
      copied = end;
    }
    i = end;
  }
  if (out) out->append(body.substr(copied));
  return out;
}

}  // namespace

asio::awaitable<HttpAnswer> handle_mcp_request(ServerContext ctx, RequestView request) {
  if (auto refused = check_gates(request, ctx.settings->current_token())) co_return std::move(*refused);

  StrictJsonLimits limits;
  limits.max_bytes = sizes::kMaxMcpBody;
  limits.refuse_duplicate_keys = false;
  auto message = parse_json_strict(request.body, limits);
  if (!message) {
    if (auto bounded = with_huge_numbers_bounded(request.body)) message = parse_json_strict(*bounded, limits);
  }
  if (!message) co_return rpc_error_response(nullptr, -32700, "Parse error");
  const auto ids = message_id_texts(request.body);
  auto id_at = [&](std::size_t i) { return i < ids.size() ? ids[i] : std::nullopt; };

  if (message->is_array()) {
    if (message->size() > kMaxBatchLength) {
      co_return rpc_error_response(nullptr, -32600,
                                   "Batch too large: at most " + std::to_string(kMaxBatchLength) + " messages");
    }
    // Each answer goes into the text at once, so only the text grows.
    std::string out = "[";
    bool any = false;
    std::size_t index = 0;
    for (auto& element : *message) {
      const auto id = id_at(index++);
      std::optional<std::string> answer;
      if (out.size() <= sizes::kMaxMcpBatchAnswer) {
        answer = co_await dispatch_rpc(ctx, std::move(element), id);
      } else if (id) {
        // Not run: the answer is already as large as one batch may make it.
        answer = rpc_error_text(*id, -32000, "Batch answer too large: message not run");
      }
      element = nullptr;
      if (!answer) continue;
      if (any) out += ',';
      any = true;
      out += *answer;
    }
    if (!any) co_return accepted_response();
    out += ']';
    co_return response_text_answer(std::move(out));
  }
  if (auto answer = co_await dispatch_rpc(ctx, std::move(*message), id_at(0))) {
    co_return response_text_answer(std::move(*answer));
  }
  co_return accepted_response();
}

}  // namespace vostrel::mcp
