#pragma once
// The set-up hook that runs when the event loop starts, and the platform
// services the shell offers the page.
#include <memory>
#include <string_view>

#include "config/context.h"
#include "shell/application.h"

namespace vostrel::mcp {
class McpState;
}

namespace vostrel::app {

struct SetupState {
  std::shared_ptr<mcp::McpState> mcp;  // registered before any command runs
};

void setup(shell::Application& app, SetupState& state);
// The update service reads its endpoint and key from the context, and the
// kind of installer this copy records (empty for none).
shell::Services make_services(const config::UpdaterSettings& settings, std::string_view installer_kind);

}  // namespace vostrel::app
