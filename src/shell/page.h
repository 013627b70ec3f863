#pragma once
// What the shell decides about the program's page: where it is served from,
// where it may navigate, which languages it is offered, and what it finds
// before its own scripts run.
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_grant.h"
#include "shell/backend.h"

namespace vostrel::shell {

inline constexpr const char* kScheme = "vostrel";
inline constexpr const char* kOrigin = "vostrel://localhost";

// Events the window itself sends the page.
inline constexpr const char* kCloseRequested = "window://close-requested";
inline constexpr const char* kResized = "window://resized";
inline constexpr const char* kDragDrop = "window://drag-drop";

// The page's function that takes events, called with `name` and `payload`
// (a JSON text) as arguments, never spliced into the script.
inline constexpr const char* kEventCall = "if (window.__vostrelEvent) window.__vostrelEvent(name, payload);";

// Our origin itself or anything beneath it.
bool is_app_origin(std::string_view uri);

// The asset a request on our scheme asks for: the URI's path as sent (still
// percent-encoded), without query or fragment; "/" when it has none.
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

// The start script that carries the page's messages. It evaluates the
// backend's `channel` (Backend::message_channel) and gives the page
// `window.__vostrelHost`, a frozen object that cannot be replaced, whose
// `post(message)` sends one message to the transport and answers a promise of
// its answer. Through the same channel it tells the host the page's colour
// scheme, {colorScheme: "light" | "dark"}, after the `color-scheme` property
// on the page's root element, each time it changes.
std::string host_script(std::string_view channel);

// Sets window.__vostrelCaretBlink for the editor's caret.
std::string caret_blink_script(const CaretBlink& blink);

}  // namespace vostrel::shell
