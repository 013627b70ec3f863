#pragma once
// The rule that keeps the file tools inside the workspace folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/settings.h"
#include "common/result.h"
#include "common/sizes.h"

namespace vostrel::mcp {

inline constexpr const char* kNoWorkspaceText =
    "ワークスペースが設定されていません。設定でワークスペースフォルダを指定してください。";
inline constexpr const char* kParentComponentText = "パスに '..' は使用できません";
inline constexpr const char* kOutsideWorkspaceText = "ワークスペース外のパスへのアクセスは拒否されました";
// The system would stop reading the name at a NUL and act on a shorter one.
inline constexpr const char* kNulInPathText = "パスに NUL 文字は使用できません";


// "ファイルが大きすぎます ({size} バイト、上限 {limit} バイト)".
std::string too_large_text(std::uint64_t size, std::uint64_t limit);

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
// A file of more than `max_bytes` is refused with too_large_text.
Result<std::string> read_workspace_file(const std::filesystem::path& workspace, const std::filesystem::path& accepted,
                                        std::size_t max_bytes = sizes::kMaxMcpReadFile);
// Creates the missing folders above the accepted path.
Result<void> create_workspace_parents(const std::filesystem::path& workspace, const std::filesystem::path& accepted);
// Writes `content` whole to the accepted file. An existing file is replaced
// by a new one in its folder rather than written through, so a second hard
// link to it (perhaps to a file outside) keeps its content; a symbolic link
// inside the workspace stays a link and its target is written.
Result<void> write_workspace_file(const std::filesystem::path& workspace, const std::filesystem::path& accepted,
                                  std::string_view content);

// The page's write of a document that an MCP client asked to save: `path`
// must pass the workspace rule against `workspace` and is written beneath it
// as write_file writes. Answers the refusal or the system's text.
Result<void> write_document_beneath(const std::optional<std::filesystem::path>& workspace, std::string_view path,
                                    std::string_view content);

}  // namespace vostrel::mcp
