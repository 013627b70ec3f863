// The MCP endpoint without the network: raw request bytes (one or several
// pipelined requests) go through Beast's parser, the route and the gates, and
// on to the JSON-RPC dispatch and the tools. The page is a fake that answers
// every bridge request at once; the workspace is a scratch folder with a link
// pointing out of it, and nothing outside it may ever be reached.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/http.h"
#include "mcp/rpc.h"
#include "mcp/workspace.h"
#include "fuzz_support.h"

using namespace vostrel;
using namespace vostrel::mcp;
using vostrel::fuzz::broken;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "fuzz-token";
constexpr const char* kOutsideText = "must stay unread and unwritten";

const fs::path& workspace() {
  static const fs::path p = fuzz::scratch_dir() / "ws";
  return p;
}
const fs::path& outside() {
  static const fs::path p = fuzz::scratch_dir() / "outside";
  return p;
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The workspace as every run starts with it; the tools may have written to it.
void reset_workspace() {
  fs::remove_all(workspace());
  fs::create_directories(workspace() / "sub");
  fs::create_directories(outside());
  write(workspace() / "hello.txt", "hello\nworld\n");
  write(workspace() / "sub" / "inner.txt", "inner");
  write(workspace() / "latin1.txt", "caf\xe9");
  write(workspace() / "back\\slash", "a file named with a backslash");
  write(outside() / "secret.txt", kOutsideText);
  fs::create_directory_symlink("../outside", workspace() / "out");
  fs::create_symlink(outside() / "secret.txt", workspace() / "secret-link");
}

// Nothing outside the workspace changed.
void check_outside() {
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(outside())) {
    (void)e;
    ++entries;
  }
  if (entries != 1 || read(outside() / "secret.txt") != kOutsideText) broken("a file outside the workspace changed");
}

class FakePage : public AppHandle {
 public:
  Result<fs::path> config_dir() const override { return fuzz::scratch_dir() / "config"; }
  boost::asio::any_io_executor executor() override { return io.get_executor(); }

  // Answers at once, before the wait is armed; every third request fails, so
  // both kinds of answer reach the tools.
  Result<void> emit(std::string_view event, const OrderedJson& payload) override {
    if (event != kBridgeEvent) broken("unexpected event");
    ++emitted;
    const auto id = payload.at("id").get<std::uint64_t>();
    const std::string op = payload.at("op").get<std::string>();
    if (emitted % 7 == 0) return fail("no window");
    if (emitted % 3 == 0) {
      bridge_resolve(*ctx.bridge, id, fail(std::string("editor refused ") + op));
      return {};
    }
    Json data = Json::object();
    if (op == "get_document") {
      data = {{"text", "hello\nworld\n"}, {"path", (workspace() / "hello.txt").string()}, {"language", "text"}};
      if (emitted % 5 == 0) data["path"] = (outside() / "secret.txt").string();
      if (emitted % 4 == 0) data["path"] = nullptr;
    } else if (op == "get_selection") {
      data = {{"text", "wor"}, {"from", 6}, {"to", 9}};
    } else if (op == "get_cursor") {
      data = {{"line", 2}, {"col", 1}};
    } else if (op == "search") {
      data = {{"matches", Json::array({{{"from", 0}, {"to", 5}}})}};
    } else if (op == "replace_all") {
      data = {{"count", 2}};
    }
    bridge_resolve(*ctx.bridge, id, std::move(data));
    return {};
  }

  asio::io_context io;
  ServerContext ctx;
  unsigned emitted = 0;
};

FakePage& page() {
  static FakePage* p = [] {
    auto* made = new FakePage;
    made->ctx.app = made;
    made->ctx.settings = std::make_shared<SharedSettings>();
    made->ctx.bridge = std::make_shared<BridgeState>();
    made->ctx.settings->set_token(kToken);
    made->ctx.settings->set_workspace(workspace());
    reset_workspace();
    return made;
  }();
  return *p;
}

// Every path a file tool is about to use must lie inside the workspace once
// links are followed: checked before the request runs, so a fault here never
// touches a file outside the scratch folder.
void check_paths(const Json& message) {
  auto one = [](const Json& m) {
    if (!m.is_object()) return;
    auto method = m.find("method");
    auto params = m.find("params");
    if (method == m.end() || *method != "tools/call" || params == m.end() || !params->is_object()) return;
    auto args = params->find("arguments");
    if (args == params->end() || !args->is_object()) return;
    auto path = args->find("path");
    if (path == args->end() || !path->is_string()) return;
    auto accepted = resolve_workspace_path(workspace(), path->get<std::string>());
    if (!accepted) return;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(*accepted, ec);
    if (ec) return;  // the tool fails to reach it as well
    const std::string r = real.string(), w = workspace().string();
    if (!(r == w || (r.size() > w.size() && r.compare(0, w.size(), w) == 0 && r[w.size()] == '/'))) {
      broken("a path outside the workspace was accepted", path->get<std::string>() + " -> " + r);
    }
  };
  if (message.is_array()) {
    for (const auto& m : message) one(m);
  } else {
    one(message);
  }
}

// FUZZ_SHOW=1 prints every answer, to see what an input does.
const bool show_answers = std::getenv("FUZZ_SHOW") != nullptr;

// The request as the server hands it to the endpoint.
HttpAnswer answer(const http::request_parser<http::string_body>& parser, bool too_large) {
  const auto& req = parser.get();
  if (target_path(std::string_view(req.target().data(), req.target().size())) != kMcpRoute) {
    return not_found_response();
  }
  RequestView view;
  view.method = std::string_view(req.method_string().data(), req.method_string().size());
  if (auto o = req.find(http::field::origin); o != req.end()) {
    view.origin = std::string_view(o->value().data(), o->value().size());
  }
  if (auto a = req.find(http::field::authorization); a != req.end()) {
    view.authorization = std::string_view(a->value().data(), a->value().size());
  }
  view.body = req.body();
  view.body_too_large = too_large;

  auto gated = check_gates(view, kToken);
  if (!gated) {
    StrictJsonLimits limits;
    limits.refuse_duplicate_keys = false;
    if (auto message = parse_json_strict(view.body, limits)) check_paths(*message);
  }

  auto& p = page();
  std::optional<HttpAnswer> result;
  std::exception_ptr failure;
  asio::co_spawn(p.io, handle_mcp_request(p.ctx, view), [&](std::exception_ptr e, HttpAnswer a) {
    failure = e;
    if (!e) result = std::move(a);
  });
  p.io.restart();
  p.io.run();
  if (failure) std::rethrow_exception(failure);  // the server would drop the connection unanswered
  if (!result) broken("the request never finished");
  if (gated && (gated->status != result->status || gated->body != result->body)) broken("gate answers differ");

  if (result->content_type == std::optional<std::string>("application/json")) {
    auto body = parse_json_strict(result->body);
    if (!body) broken("a JSON answer does not parse", result->body);
  }
  if (result->status == 202 && !result->body.empty()) broken("202 with a body");
  if (p.ctx.bridge->pending_count() != 0) broken("a bridge slot was left behind");
  return std::move(*result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static unsigned runs = 0;
  auto& p = page();
  if (++runs % 256 == 0) {
    check_outside();
    reset_workspace();
  }
  p.emitted = 0;
  // A final line break makes the server read-only for this input.
  p.ctx.settings->set_access_mode(size > 0 && data[size - 1] == '\n' ? AccessMode::ReadOnly : AccessMode::ReadWrite);

  asio::const_buffer rest(data, size);
  for (int requests = 0; requests < 8 && rest.size() > 0; ++requests) {
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(sizes::kMaxMcpHeader);
    parser.body_limit(sizes::kMaxMcpBody);
    boost::system::error_code ec;
    const std::size_t used = parser.put(rest, ec);
    rest += used;
    bool too_large = false;
    if (ec == http::error::body_limit) {
      too_large = true;  // the server reads such a body on and drops it
    } else if (ec == http::error::need_more && parser.is_header_done() && !parser.is_done()) {
      parser.put_eof(ec);  // a body that ends with the connection
      if (ec) return 0;
    } else if (ec || !parser.is_done()) {
      return 0;  // the server answers 400 and closes
    }
    HttpAnswer a = answer(parser, too_large);
    if (show_answers) std::fprintf(stderr, "%u %s\n", a.status, a.body.c_str());
    if (too_large || !parser.get().keep_alive()) return 0;
  }
  return 0;
}
