#pragma once
// The rule that keeps the file tools inside the workspace folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/mcp/settings.h"
#include "common/result.h"

namespace vostrel::mcp {

inline constexpr const char* kNoWorkspaceText =
    "ワークスペースが設定されていません。設定でワークスペースフォルダを指定してください。";
inline constexpr const char* kParentComponentText = "パスに '..' は使用できません";
inline constexpr const char* kOutsideWorkspaceText = "ワークスペース外のパスへのアクセスは拒否されました";

// The path as text for comparisons and answers. "\" is an ordinary file-name
// character here and stays as it is.
std::string to_slash_path(const std::filesystem::path& path);

// Accepts `path` (absolute, or relative to the workspace) when it lies inside
// the workspace both as written and with symbolic links resolved; answers the
// path as joined, untouched, or one of the three refusal texts.
Result<std::filesystem::path> resolve_workspace_path(const std::optional<std::filesystem::path>& workspace,
                                                     std::string_view path);
Result<std::filesystem::path> resolve_workspace_path(const SharedSettings& settings, std::string_view path);

}  // namespace vostrel::mcp
