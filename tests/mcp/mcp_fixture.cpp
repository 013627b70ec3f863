#include "mcp_fixture.h"

#include <cstdlib>

namespace vostrel::mcp::test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vostrel-mcp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<void> FakeApp::emit(std::string_view event, const OrderedJson& payload) {
  Page page;
  {
    std::lock_guard lock(mutex_);
    if (emit_failure_) return fail(*emit_failure_);
    events_.push_back({std::string(event), Json(payload), to_compact_text(payload)});
    page = page_;
  }
  if (page) {
    auto answer = page(payload.at("op").get<std::string>(), payload.at("args"));
    if (answer) bridge_resolve(*state.bridge, payload.at("id").get<std::uint64_t>(), std::move(*answer));
  }
  return {};
}

namespace {
// Nothing here may touch the real configuration folder.
struct ConfigHome {
  ConfigHome() {
    static TempDir home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  }
} const config_home;
}  // namespace

}  // namespace vostrel::mcp::test
