#pragma once
// Drafts: the unsaved text of a tab, one file per tab id in the "drafts"
// folder of the configuration folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_io.h"
#include "common/json_io.h"
#include "common/result.h"
#include "common/sizes.h"

namespace vostrel::documents {

inline constexpr std::size_t kMaxDraftIdBytes = 128;

// 1 to 128 bytes, each an ASCII letter, digit or "-".
bool is_valid_draft_id(std::string_view id);

// "failed to get config dir: {error}" when the folder is unknown.
Result<std::filesystem::path> drafts_dir(const Result<std::filesystem::path>& config_dir);
// The id is checked first: "invalid draft id" even when the folder is unknown.
Result<std::filesystem::path> draft_path(const Result<std::filesystem::path>& config_dir, std::string_view id);

Result<std::string> read_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                               ReadProblem* why = nullptr);
// A draft larger than the editor holds (`limit`) could never be read back:
// it is refused, and the draft already stored for the id stays as it was.
Result<void> write_draft(const Result<std::filesystem::path>& config_dir, std::string_view id, std::string_view content,
                         std::uint64_t limit = text_size_limit());
// A draft that does not exist counts as deleted.
Result<void> delete_draft(const Result<std::filesystem::path>& config_dir, std::string_view id);
// Ids of the "{id}.txt" files in listing order; empty when anything fails.
std::vector<std::string> list_draft_ids(const Result<std::filesystem::path>& config_dir);

// Command bodies: arguments as taken by the command table. `explain` as for
// read_file_command: a draft that cannot be read is answered as data. With
// `most` (bytes), a larger draft is not read: the answer is {"later": true,
// "size": bytes}, so the start can show the window before it reads it (one
// larger than the editor holds is answered as too large at once).
Result<OrderedJson> read_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id,
                                       const Json& explain = Json(nullptr), const Json& most = Json(nullptr));
Result<Json> write_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& content);
Result<Json> delete_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id);
Result<Json> list_draft_ids_command(const Result<std::filesystem::path>& config_dir);

}  // namespace vostrel::documents
