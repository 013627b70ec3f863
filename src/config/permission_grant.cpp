/*
 * Builds the command permission table from a fixed list of service commands, and decides for each
 * command message whether its caller may send it. admit consults the denied table, then the
 * origin, then the allowed table. Entries match on origin kind and on a window or webview label
 * pattern through wildcard_match, which also checks opener URLs.
 */
#include "config/permission_grant.h"

#include <initializer_list>

namespace vostrel::config {
namespace {

// One service's command names; each becomes the allowed-table key "plugin:{service}|{command}".
struct ServiceCommands {
  const char* service;
  std::initializer_list<const char*> commands;
};

// The admitted service commands, by service.
const ServiceCommands kAllowed[] = {
    {"app",
     {"version", "name", "identifier", "bundle_type", "supports_multiple_windows", "register_listener",
      "remove_listener", "shell_version"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "activity_name",
      "scene_identifier",
      "internal_toggle_maximize",
      "close",
      "destroy",
      "minimize",
      "maximize",
      "unmaximize",
      "toggle_maximize",
      "start_dragging",
      "set_title"}},
    {"dialog", {"open", "save", "message"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
};

bool entry_matches(const GrantEntry& e, const Caller& caller) {
  // A remote caller never matches a Local entry, nor the reverse. After that, a label match in
  // either list suffices, so an entry with no patterns matches no caller.
  const bool origin_ok = (e.origin == OriginKind::Local) == caller.local_origin;
  if (!origin_ok) return false;
  for (const auto& w : e.webviews)
    if (wildcard_match(w, caller.webview_label)) return true;
  for (const auto& w : e.windows)
    if (wildcard_match(w, caller.window_label)) return true;
  return false;
}

bool any_match(const std::map<std::string, std::vector<GrantEntry>>& table, std::string_view name,
               const Caller& caller) {
  // A command with no table key is simply unmatched, not an error.
  auto it = table.find(std::string(name));
  if (it == table.end()) return false;
  for (const auto& e : it->second)
    if (entry_matches(e, caller)) return true;
  return false;
}

}  // namespace

PermissionGrant build_permission_grant() {
  PermissionGrant g;
  for (const auto& s : kAllowed) {
    for (const char* c : s.commands) {
      // Each key gets one default entry; for example, "plugin:window|close" is admitted for window
      // label main from a local origin only.
      g.allowed[std::string("plugin:") + s.service + "|" + c].push_back(GrantEntry{});
    }
  }
  // No deny patterns, so any URL beginning with one of these four schemes is allowed.
  g.global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return g;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> admit(const PermissionGrant& grant, std::string_view command, const Caller& caller) {
  auto refuse = [&] { return fail("Command " + std::string(command) + " not allowed by ACL"); };
  // Denials come first, so a denied command is refused even from a local origin.
  if (any_match(grant.denied, command, caller)) return refuse();
  const bool service = command.starts_with("plugin:");
  // Commands outside the plugin namespace need no table entry when the caller is local; remote
  // callers always need one.
  if (!service && caller.local_origin) return {};
  if (any_match(grant.allowed, command, caller)) return {};
  return refuse();
}

Result<void> check_opener_url(const PermissionGrant& grant, std::string_view url) {
  auto it = grant.global_scopes.find("opener");
  bool allowed = false;
  if (it != grant.global_scopes.end()) {
    // One matching allow pattern admits the URL, and any matching deny pattern then overrides it.
    // Without an opener scope, every URL is refused.
    for (const auto& p : it->second.allow) allowed = allowed || wildcard_match(p, url);
    for (const auto& p : it->second.deny)
      if (wildcard_match(p, url)) allowed = false;
  }
  if (!allowed) return fail("Not allowed to open url " + std::string(url));
  return {};
}

}  // namespace vostrel::config
