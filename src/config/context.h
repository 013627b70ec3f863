#pragma once
// Everything the program is set up with, fixed when the executable is built.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/rgba_icon.h"
#include "common/result.h"
#include "config/permission_grant.h"
#include "config/version.h"

namespace vostrel::assets {
class AssetProvider;
}

namespace vostrel::config {

inline constexpr const char* kProductName = "vostrel";
inline constexpr const char* kIdentifier = "com.vostrel.app";

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "vostrel";
  double width = 1200, height = 800;
  std::optional<double> min_width = 600, min_height = 400;
  std::optional<double> max_width, max_height;
  bool center = false;
  bool decorations = false;
  bool transparent = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false, browser_extensions_enabled = false, javascript_disabled = false;
  bool use_https_scheme = false;
  bool devtools = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // empty: the update service never asks anyone
  std::string pubkey;                  // Base64 minisign public-key file
};

struct PackageInfo {
  std::string name = kProductName;
  std::string version = kVersion;
  std::string authors = "Vostrel";
  std::string description = "Design-focused lightweight text editor";
  std::string package_name = "vostrel";
};

struct Context {
  std::string product_name = kProductName;
  std::string version = kVersion;
  std::string identifier = kIdentifier;
  std::vector<WindowConfig> windows;
  std::string dev_url = "http://127.0.0.1:1420/";
  std::string frontend_dist = "../build";
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
  std::shared_ptr<const assets::AssetProvider> assets;
  PackageInfo package;
  PermissionGrant grant;
  assets::RgbaIcon default_window_icon;
};

// Builds the complete context from constants; reads nothing outside the executable.
Context build_app_context(std::shared_ptr<const assets::AssetProvider> assets, UpdaterSettings updater);

// $XDG_CONFIG_HOME (else $HOME/.config) joined with the identifier; fails with
// "unknown path" when neither can be named. Creates and checks nothing.
Result<std::filesystem::path> config_dir();

}  // namespace vostrel::config
