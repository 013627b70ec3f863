#pragma once
// Which service commands the page in window `main` may call.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vostrel::config {

enum class OriginKind { Local, Remote };

struct GrantEntry {
  std::vector<std::string> windows = {"main"};
  std::vector<std::string> webviews;
  OriginKind origin = OriginKind::Local;
};

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionGrant {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<std::string, UrlScope> global_scopes;  // keyed by service name
};

PermissionGrant build_permission_grant();

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_origin;
};

// Admits or refuses one command message; refusals carry
// "Command {name} not allowed by ACL".
Result<void> admit(const PermissionGrant& grant, std::string_view command, const Caller& caller);

// `*` matches any run of characters; everything else literally.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The opener's global scope: "Not allowed to open url {url}" outside it.
Result<void> check_opener_url(const PermissionGrant& grant, std::string_view url);

}  // namespace vostrel::config
