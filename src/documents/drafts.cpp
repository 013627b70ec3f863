#include "documents/drafts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/fs_io.h"
#include "common/os_error.h"
#include "documents/files.h"

namespace vostrel::documents {
namespace {

constexpr std::string_view kDraftSuffix = ".txt";

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool is_valid_draft_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDraftIdBytes) return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

Result<std::filesystem::path> drafts_dir(const Result<std::filesystem::path>& config_dir) {
  if (!config_dir) return fail("failed to get config dir: " + config_dir.error());
  return *config_dir / "drafts";
}

Result<std::filesystem::path> draft_path(const Result<std::filesystem::path>& config_dir, std::string_view id) {
  if (!is_valid_draft_id(id)) return fail("invalid draft id");
  auto dir = drafts_dir(config_dir);
  if (!dir) return dir;
  return *dir / (std::string(id) + std::string(kDraftSuffix));
}

Result<std::string> read_draft(const Result<std::filesystem::path>& config_dir, std::string_view id, ReadProblem* why) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  return read_text_file(*path, why);
}

Result<void> write_draft(const Result<std::filesystem::path>& config_dir, std::string_view id, std::string_view content,
                         std::uint64_t limit) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  if (content.size() > limit) {
    return fail("draft is too large to be read back: " + describe_size(content.size()) +
                "; this editor holds at most " + describe_size(limit) + " on this machine");
  }
  return write_atomic(*path, content);
}

Result<void> delete_draft(const Result<std::filesystem::path>& config_dir, std::string_view id) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  return {};
}

std::vector<std::string> list_draft_ids(const Result<std::filesystem::path>& config_dir) {
  std::vector<std::string> ids;
  auto dir = drafts_dir(config_dir);
  if (!dir) return ids;
  DIR* d = ::opendir(dir->c_str());
  if (!d) return ids;
  // readdir gives the system's own order, which is the order listed.
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= kDraftSuffix.size() || !name.ends_with(kDraftSuffix)) continue;
    name.remove_suffix(kDraftSuffix.size());
    if (is_valid_draft_id(name)) ids.emplace_back(name);
  }
  ::closedir(d);
  return ids;
}

Result<OrderedJson> read_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id,
                                       const Json& explain, const Json& most) {
  if (most.is_number_unsigned()) {
    auto path = draft_path(config_dir, id.get_ref<const std::string&>());
    struct stat st;
    // One larger than the editor holds is refused now, without being read.
    if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > most.get<std::uint64_t>() &&
        static_cast<std::uint64_t>(st.st_size) <= text_size_limit()) {
      OrderedJson later;
      later["later"] = true;
      later["size"] = static_cast<std::uint64_t>(st.st_size);
      return later;
    }
  }
  ReadProblem why;
  auto text = read_draft(config_dir, id.get_ref<const std::string&>(), &why);
  // An invalid id or an unknown folder is the page's fault or the system's, not the draft's: it fails as ever.
  if (!text && explain == true && why.kind != ReadFailure::None) return read_failure_record(text.error(), why);
  if (!text) return fail(text.error());
  return OrderedJson(std::move(*text));
}

Result<Json> write_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& content) {
  auto r = write_draft(config_dir, id.get_ref<const std::string&>(), content.get_ref<const std::string&>());
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> delete_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id) {
  auto r = delete_draft(config_dir, id.get_ref<const std::string&>());
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> list_draft_ids_command(const Result<std::filesystem::path>& config_dir) {
  return Json(list_draft_ids(config_dir));
}

}  // namespace vostrel::documents
