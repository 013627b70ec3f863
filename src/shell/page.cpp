/*
 * String-only decisions about the page: whether a URI lies on the app's origin and which asset
 * path it names, whether a navigation stays, goes to the system opener or is refused, which locale
 * names become page languages, and the script texts the page gets at start. None of these
 * functions touches the web view.
 */
#include "shell/page.h"

#include <algorithm>

namespace vostrel::shell {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

bool opener_scheme(std::string_view url) {
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"}) {
    if (starts_ignoring_case(url, s)) return true;
  }
  return false;
}

}  // namespace

// The origin must be followed by the end or a slash, so a URI that only extends the origin's text
// with other characters is not the app's.
bool is_app_origin(std::string_view uri) {
  const std::string_view origin = kOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string asset_path(std::string_view uri) {
  std::string path = "/";
  if (auto p = uri.find("://"); p != std::string_view::npos) {
    if (auto slash = uri.find('/', p + 3); slash != std::string_view::npos) path = uri.substr(slash);
  }
  if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  return path;
}

// A same-window load on the app origin proceeds, and a new window on it is refused. A URL goes to
// the system only from a primary-button link click without meta or alt, aimed at a new window or
// made with ctrl or shift, on one of the four schemes and allowed by the grant.
NavigationVerdict judge_navigation(const Navigation& n, const config::PermissionGrant& grant) {
  if (!n.new_window && is_app_origin(n.url)) return NavigationVerdict::Proceed;
  if (n.link_clicked && n.primary_button && !n.meta_or_alt && (n.new_window || n.ctrl_or_shift) &&
      opener_scheme(n.url) && config::check_opener_url(grant, n.url)) {
    return NavigationVerdict::OpenWithSystem;
  }
  return NavigationVerdict::Refuse;
}

// Order is kept and duplicates are dropped: {"de_DE", "C", "en_US.UTF-8", "de_DE"} gives
// {"de-DE"}, since a name with an encoding or modifier is skipped.
std::vector<std::string> page_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> langs;
  for (std::string name : locale_names) {
    if (name.empty() || name == "C" || name == "POSIX" || name.find_first_of(".@") != std::string::npos) continue;
    std::replace(name.begin(), name.end(), '_', '-');
    if (std::find(langs.begin(), langs.end(), name) == langs.end()) langs.push_back(std::move(name));
  }
  return langs;
}

// The colour scheme: the page sets `color-scheme` on its root element (the
// web view's own controls follow it); the watcher tells the host each change.
// The root may not exist yet at document start.
std::string host_script(std::string_view channel) {
  // The first tell always posts, since told starts null; after that only a change of scheme posts,
  // and a failed post is ignored.
  return "(() => {\n"
         "  const post = (" +
         std::string(channel) + R"js();
  Object.defineProperty(window, '__vostrelHost', {
    value: Object.freeze({ post: (message) => post(message) }),
  });
  let told = null;
  const tell = () => {
    const scheme = document.documentElement.style.getPropertyValue('color-scheme') === 'dark' ? 'dark' : 'light';
    if (scheme === told) return;
    told = scheme;
    post({ colorScheme: scheme }).catch(() => {});
  };
  const watch = () => {
    new MutationObserver(tell).observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
    tell();
  };
  if (document.documentElement) watch();
  else document.addEventListener('DOMContentLoaded', watch, { once: true });
})();)js";
}

std::string caret_blink_script(const CaretBlink& blink) {
  return "window.__vostrelCaretBlink = Object.freeze({ blink: " + std::string(blink.blink ? "true" : "false") +
         ", timeMs: " + std::to_string(blink.time_ms) + ", timeoutS: " + std::to_string(blink.timeout_s) + " });";
}

}  // namespace vostrel::shell
