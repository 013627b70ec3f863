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

// File access for a path that resolve_workspace_path accepted against
// `workspace`. Every path is opened relative to a handle on the workspace
// folder and never leaves it, whatever links are swapped in meanwhile: a way
// out fails with kOutsideWorkspaceText, anything else with the system's text.
// Only regular files are read or written; FIFOs, sockets and devices are
// refused with "not a regular file" without waiting on them.
Result<std::string> read_workspace_file(const std::filesystem::path& workspace, const std::filesystem::path& accepted);
// Creates the missing folders above the accepted path.
Result<void> create_workspace_parents(const std::filesystem::path& workspace, const std::filesystem::path& accepted);
// Creates or truncates the accepted file and writes `content` whole.
Result<void> write_workspace_file(const std::filesystem::path& workspace, const std::filesystem::path& accepted,
                                  std::string_view content);

}  // namespace vostrel::mcp
