/*
 * Reads and writes files at the paths the page sends, passing the work to the shared file helpers,
 * and shapes the commands' answers as JSON. editor_text turns raw file text into the form the
 * editor holds. content_stamp renders a 64-bit content hash as fixed-width hex so the page can
 * tell two contents apart. read_failure_record turns a failed read into a record the page can
 * branch on.
 */
#include "documents/files.h"

#include <algorithm>
#include <cstring>

#include "common/checksum.h"
#include "common/fs_io.h"
#include "common/utf8.h"

namespace vostrel::documents {

Result<std::string> read_file(const std::filesystem::path& path) { return read_text_file(path); }

Result<std::string> read_file(const std::filesystem::path& path, ReadProblem* why) { return read_text_file(path, why); }

std::string editor_text(std::string text) {
  // In place: the text only ever gets shorter.
  std::size_t read = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t write = 0;
  // Two indices share one buffer: `read` walks the input and `write` the output. Each run up to
  // the next CR is moved down, then the CR becomes LF, and a directly following LF is skipped.
  // Example: "a\r\nb\rc" gives "a\nb\nc".
  while (read < text.size()) {
    const std::size_t cr = std::min(text.find('\r', read), text.size());
    if (write != read) std::memmove(text.data() + write, text.data() + read, cr - read);
    write += cr - read;
    if (cr == text.size()) break;
    text[write++] = '\n';
    read = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
  }
  text.resize(write);
  return text;
}

std::string content_stamp(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t h = content_hash64(bytes);
  std::string out(16, '0');
  // Fills from the right, four bits per digit, so the result always has 16 digits with leading
  // zeros; a hash of 0xAB gives fourteen '0's and then "ab".
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kDigits[h & 0xF];
  return out;
}

OrderedJson read_failure_record(const std::string& error, const ReadProblem& why, std::uint64_t limit) {
  OrderedJson out;
  out["error"] = error;
  // A problem still marked None is reported as Other, so "reason" always names a failure.
  out["reason"] = std::string(read_failure_name(why.kind == ReadFailure::None ? ReadFailure::Other : why.kind));
  out["size"] = why.size;
  // The reported limit never exceeds text_size_limit(), even when a larger one is passed.
  out["limit"] = std::min(limit, text_size_limit());
  return out;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view content) {
  return write_file_safely(path, content);
}

// Answered in the reply's own JSON type: a conversion between the two would copy the whole text.
Result<OrderedJson> read_file_command(const Json& path, const Json& explain, const Json& stamp) {
  ReadProblem why;
  auto text = read_file(path_from_page_text(path.get_ref<const std::string&>()), &why);
  if (!text && explain == true) return read_failure_record(text.error(), why);
  if (!text) return fail(text.error());
  // Without `stamp` the answer is the bare text as a JSON string, not an object.
  if (stamp != true) return OrderedJson(std::move(*text));
  OrderedJson answer = OrderedJson::object();
  answer["stamp"] = content_stamp(*text);
  answer["text"] = std::move(*text);
  return answer;
}

Result<Json> write_file_command(const Json& path, const Json& content, const Json& create_only, const Json& stamp) {
  const auto target = path_from_page_text(path.get_ref<const std::string&>());
  const auto& text = content.get_ref<const std::string&>();
  auto r = create_only == true ? create_file(target, text) : write_file(target, text);
  if (!r) return fail(r.error());
  if (stamp == true) return Json(content_stamp(text));
  return Json(nullptr);
}

}  // namespace vostrel::documents
