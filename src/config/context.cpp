/*
 * Builds the fixed application context and names the per-user configuration directory from the
 * environment.
 */
#include "config/context.h"

#include <cstdlib>

#include "assets/asset_bundle.h"

namespace vostrel::config {

Context build_app_context(std::shared_ptr<const assets::AssetProvider> assets, UpdaterSettings updater) {
  Context c;
  // One window carrying every WindowConfig default, labelled main.
  c.windows.push_back(WindowConfig{});
  c.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                    "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.updater = std::move(updater);
  c.assets = std::move(assets);
  c.grant = build_permission_grant();
  // Without an asset provider, the default window icon keeps its default value.
  if (c.assets) c.default_window_icon = c.assets->default_window_icon();
  return c;
}

Result<std::filesystem::path> config_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Relative values are invalid by the XDG rules and are skipped.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && home[0] == '/') {
    // With HOME=/home/a and no absolute XDG_CONFIG_HOME, the result is
    // /home/a/.config/com.vostrel.app.
    base = std::filesystem::path(home) / ".config";
  } else {
    return fail("unknown path");
  }
  return base / kIdentifier;
}

}  // namespace vostrel::config
