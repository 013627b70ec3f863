// The mcp.json reader: the text alone, and the file as the state is built
// from it at start. What is read must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "mcp/state.h"
#include "common/utf8.h"
#include "fuzz_support.h"

using namespace vostrel;
using namespace vostrel::mcp;
using vostrel::fuzz::broken;

namespace {

class ConfigOnlyApp : public AppHandle {
 public:
  Result<std::filesystem::path> config_dir() const override { return dir; }
  Result<void> emit(std::string_view, const OrderedJson&) override { return fail("no window"); }
  boost::asio::any_io_executor executor() override { return io.get_executor(); }

  std::filesystem::path dir = fuzz::scratch_dir() / "config";
  boost::asio::io_context io;
};

ConfigOnlyApp& app() {
  static ConfigOnlyApp* a = [] {
    auto* made = new ConfigOnlyApp;
    std::filesystem::create_directories(made->dir);
    return made;
  }();
  return *a;
}

bool is_fresh_token(const std::string& t) {
  if (t.size() != 64) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void check_state(std::string_view text, const Result<PersistConfig>& parsed) {
  const auto file = app().dir / kMcpConfigFile;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto state = load_mcp_state(app());
  // The file is refused as a whole when it is not UTF-8, even where the
  // parser never looks (it stops at a NUL after the value).
  if (parsed && is_valid_utf8(text)) {
    if (state->server.port != parsed->port || state->server.auto_start != parsed->auto_start ||
        state->settings->token != parsed->token || state->settings->access_mode != parsed->access_mode) {
      broken("state differs from the record read", text);
    }
  } else if (state->server.port != kDefaultMcpPort || state->server.auto_start ||
             state->settings->access_mode != AccessMode::ReadWrite || !is_fresh_token(state->settings->token) ||
             state->settings->workspace) {
    broken("a refused file does not give the defaults", text);
  }

  // Refused files all give the same defaults; writing those again finds nothing new.
  if (!parsed) return;
  if (auto saved = save_mcp_config(*state, app()); !saved) broken("save_mcp_config failed", saved.error());
  std::ifstream in(file, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto back = parse_persist_config(written);
  if (!back) broken("written mcp.json is refused", written + "\n" + back.error());
  if (back->port != state->server.port || back->token != state->settings->token ||
      back->access_mode != state->settings->access_mode || back->auto_start != state->server.auto_start) {
    broken("written mcp.json reads back differently", written);
  }
  (void)to_compact_text(mcp_config_to_result(mcp_config_snapshot(*state)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = parse_persist_config(text);
  if (parsed) {
    const std::string once = persist_config_text(*parsed);
    auto again = parse_persist_config(once);
    if (!again) broken("written record does not read back", once + "\n" + again.error());
    if (persist_config_text(*again) != once) broken("written record reads back differently", once);
  }
  if (auto mode = parse_json_strict(text)) (void)access_mode_from_json(*mode);
  check_state(text, parsed);
  return 0;
}
