#pragma once
// File access at the edges of the command bodies. Every failure is the
// operating system's text with " (os error {code})".
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sizes.h"

namespace vostrel {

namespace fs = std::filesystem;

// Why a whole-file read failed, for callers that act on the kind rather than the text.
enum class ReadFailure { None, NotFound, Denied, NotFile, TooLarge, NotUtf8, Other };

struct ReadProblem {
  ReadFailure kind = ReadFailure::None;
  // The file's size in bytes, when it is known.
  std::uint64_t size = 0;
};

// The stable name of a failure kind ("notFound", "denied", "notFile",
// "tooLarge", "notUtf8", "unreadable"); "" for None.
std::string_view read_failure_name(ReadFailure kind);

// The largest text a whole-file read takes on this machine: a document is held
// several times over on its way into the editor (the read buffer, the answer's
// JSON, the page's string of up to two bytes a character, the editor's own
// tree, a draft's copy), so at most an eighth of the physical memory, and
// never more than sizes::kTextCeiling.
std::uint64_t text_size_limit();

// Whole file as UTF-8 text; "stream did not contain valid UTF-8" otherwise.
// FIFOs, sockets and devices are refused with "not a regular file" instead of
// being waited on; a folder fails with the system's text. A file larger than
// text_size_limit() is refused before any of it is read. `why`, when given,
// receives the kind of a failure.
Result<std::string> read_text_file(const fs::path& path, ReadProblem* why = nullptr);
// The same with a lower limit of the caller's own (text_size_limit() still holds).
Result<std::string> read_text_file(const fs::path& path, ReadProblem* why, std::uint64_t limit);

// The same for a file already open for reading (O_NONBLOCK allowed: it is
// cleared once the file is known to be regular).
Result<std::string> read_open_text_file(int fd, ReadProblem* why = nullptr);
Result<std::string> read_open_text_file(int fd, ReadProblem* why, std::uint64_t limit);

// "2.0 GiB", "512 MiB", "1.5 KiB", "12 bytes": a size as messages give it.
std::string describe_size(std::uint64_t bytes);

// Creates the folder and its parents (no error when it exists).
Result<void> create_dir_all(const fs::path& path);

// Creates a folder of the program's own, and its missing parents, owner-only
// (0700) whatever the umask; the folder itself is closed up to 0700 when it
// is ours and open to others. A symbolic link in the folder's place is
// followed to reach it but never has its target's mode changed.
Result<void> create_private_dir_all(const fs::path& path);

// For the program's own files: creates the parent folder (owner-only) when
// missing, writes an owner-only (0600) sibling file whose extension is
// replaced by "tmp", syncs it, moves it over `path` and syncs the folder, so
// a crash leaves either the old or the new content. The sibling and the move
// stay inside the one folder opened at the start.
Result<void> write_atomic(const fs::path& path, std::string_view bytes);

// Writes a file the user owns so that a failure part way never destroys it:
// creates the parent folder; a symbolic link stays a link and its target is
// written; an existing regular file with one link is replaced by a synced
// temporary sibling (a short name of its own) that carries its mode (and
// owner where allowed); a file that must keep its identity (several hard
// links, no temporary sibling possible) is rewritten in place only after the
// room for the new length is reserved, and gets its old bytes back when the
// write still fails. On success the path holds exactly `bytes`. The file's
// folder is opened once and every later step acts inside that handle.
Result<void> write_file_safely(const fs::path& path, std::string_view bytes);

// Writes all of `bytes` at offset `at`, going on after a partial write.
Result<void> pwrite_all(int fd, std::string_view bytes, off_t at);

// Writes a file that is not there yet: creates the parent folder, then the
// file only where nothing is at the path. A file, a folder or a link there
// (dangling or not) fails with the system's text for EEXIST and is left as it
// is. A write that fails part way removes the new file again.
Result<void> create_file(const fs::path& path, std::string_view bytes);

// The in-place rewrite of write_file_safely, for a file already open for
// writing (O_NONBLOCK allowed): the room for the new length is reserved
// before the first old byte is touched, so a full disk leaves the file as it
// was, and a write that still fails part way puts the old bytes back.
Result<void> overwrite_open_file(int fd, std::string_view bytes);

}  // namespace vostrel
