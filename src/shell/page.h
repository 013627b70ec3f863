#pragma once
// What the shell decides about the page its window shows: where it is
// served from, where it may navigate, which languages it is offered, and the
// globals it finds before its own scripts run.
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_grant.h"
#include "shell/backend.h"

namespace vostrel::shell {

inline constexpr const char* kScheme = "vostrel";
inline constexpr const char* kOrigin = "vostrel://localhost";
// The name the page posts its messages to.
inline constexpr const char* kMessageHandler = "vostrel";

// Events the window itself sends the page.
inline constexpr const char* kCloseRequested = "window://close-requested";
inline constexpr const char* kResized = "window://resized";
inline constexpr const char* kDragDrop = "window://drag-drop";

// The page's function that takes events, called with `name` and `payload`
// (a JSON text) as arguments, never spliced into the script.
inline constexpr const char* kEventCall = "if (window.__vostrelEvent) window.__vostrelEvent(name, payload);";

// The origin itself or anything beneath it.
bool is_own_origin(std::string_view uri);

// The asset a request on the own scheme asks for: the URI's path as sent
// (still percent-encoded), without query or fragment; "/" when it has none.
std::string asset_path(std::string_view uri);

// Navigation inside the application goes on; a link clicked with the
// primary button to open in a new window or with Ctrl/Shift goes to the
// system when the grant admits it; everything else is refused.
enum class NavigationVerdict { Proceed, Refuse, OpenWithSystem };
NavigationVerdict judge_navigation(const Navigation& navigation, const config::PermissionGrant& grant);

// The system's locale names as the page's languages: "de_AT.UTF-8" and
// "de@euro" carry an encoding or variant the page cannot use and are left
// out, as are "C" and "POSIX"; "_" becomes "-"; each once, in order.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names);

// Sets window.__vostrelCaretBlink for the editor's caret.
std::string caret_blink_script(const CaretBlink& blink);

}  // namespace vostrel::shell
