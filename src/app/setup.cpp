#include "app/setup.h"

#include <boost/asio/post.hpp>

#include "mcp/commands.h"
#include "mcp/server.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace vostrel::app {

void setup(shell::Application& app, SetupState& state) {
  state.mcp = mcp::load_mcp_state(app);
  // The window is usable at once; the task reports its own failure.
  boost::asio::post(app.executor(), [mcp = state.mcp, &app] { mcp::mcp_autostart(*mcp, app); });
  // A server left on the runtime must close before the runtime goes.
  app.on_quit([mcp = state.mcp] { mcp::stop_managed_server(*mcp); });
}

shell::Services make_services(const config::UpdaterSettings& settings, std::string_view installer_kind) {
  // One updater for the program's life; its worker ends with the services.
  auto updater = std::make_shared<updater::Updater>(
      settings, config::kVersion, updater::UpdaterEnvironment::detect(config::kVersion, std::string(installer_kind)));
  shell::Services s;
  s.update_check = [updater](Reply reply) {
    updater->check([reply](Result<std::optional<updater::UpdateInfo>> r) {
      if (!r) return reply(fail(r.error()));
      reply(OrderedJson(*r ? (*r)->to_json() : Json(nullptr)));
    });
  };
  s.update_download_and_install = [updater](Reply reply) {
    updater->download_and_install_offered({}, [reply](Result<void> r) {
      if (!r) return reply(fail(r.error()));
      reply(OrderedJson(nullptr));
    });
  };
  s.relaunch = [updater]() -> Result<Json> {
    auto r = updater::relaunch(updater->relaunch_path());
    return fail(r.ok() ? "cannot restart" : r.error());
  };
  return s;
}

}  // namespace vostrel::app
