#pragma once
// The user's own files, at whatever path the page gives.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/fs_io.h"
#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::documents {

// Whole file as UTF-8 text, a byte-order mark included.
Result<std::string> read_file(const std::filesystem::path& path);
// Whole text to the file; a failure part way leaves the old content (see write_file_safely).
Result<void> write_file(const std::filesystem::path& path, std::string_view content);

// Whole file as UTF-8 text; `why` receives the kind of a failure.
Result<std::string> read_file(const std::filesystem::path& path, ReadProblem* why);

// A file's text as the editor holds it: a leading byte-order mark taken off,
// every CR LF and every lone CR made LF.
std::string editor_text(std::string file_text);

// What identifies a file's content in read_file_command's answer: a hash of
// its bytes, as 16 hexadecimal digits.
std::string content_stamp(std::string_view bytes);

// A failed read as data the page tells apart without reading its text:
// {"error": the usual text, "reason": read_failure_name, "size", "limit"}.
// `limit` is the one the read was held to.
OrderedJson read_failure_record(const std::string& error, const ReadProblem& why,
                                std::uint64_t limit = text_size_limit());

// Command bodies: arguments as taken by the command table; a path comes in
// the page's format (see path_from_page_text). With `explain` true, a failed
// read answers read_failure_record instead of failing; a read that succeeds
// answers the text either way; with `stamp` true, as {"text", "stamp"}
// (content_stamp), which names the content when a draft is made from the file.
// With `create_only` true, write_file_command writes only where no file is
// yet (create_file): a tab's text that was never read from its file. With
// `stamp` true it answers the content stamp of what it wrote.
Result<OrderedJson> read_file_command(const Json& path, const Json& explain = Json(nullptr),
                                      const Json& stamp = Json(nullptr));
Result<Json> write_file_command(const Json& path, const Json& content, const Json& create_only = Json(nullptr),
                                const Json& stamp = Json(nullptr));

}  // namespace vostrel::documents
