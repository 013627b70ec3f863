#include "documents/files.h"

#include <algorithm>

#include "common/fs_io.h"
#include "common/utf8.h"

namespace vostrel::documents {

Result<std::string> read_file(const std::filesystem::path& path) { return read_text_file(path); }

Result<std::string> read_file(const std::filesystem::path& path, ReadProblem* why) { return read_text_file(path, why); }

OrderedJson read_failure_record(const std::string& error, const ReadProblem& why, std::uint64_t limit) {
  OrderedJson out;
  out["error"] = error;
  out["reason"] = std::string(read_failure_name(why.kind == ReadFailure::None ? ReadFailure::Other : why.kind));
  out["size"] = why.size;
  out["limit"] = std::min(limit, text_size_limit());
  return out;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content) {
  return write_file_safely(path, content);
}

// Answered in the reply's own JSON type: a conversion between the two would copy the whole text.
Result<OrderedJson> read_file_command(const Json& path, const Json& explain) {
  ReadProblem why;
  auto text = read_file(path_from_page_text(path.get_ref<const std::string&>()), &why);
  if (!text && explain == true) return read_failure_record(text.error(), why);
  if (!text) return fail(text.error());
  return OrderedJson(std::move(*text));
}

Result<Json> write_file_command(const Json& path, const Json& content, const Json& create_only) {
  const auto target = path_from_page_text(path.get_ref<const std::string&>());
  const auto& text = content.get_ref<const std::string&>();
  auto r = create_only == true ? create_file(target, text) : write_file(target, text);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace vostrel::documents
