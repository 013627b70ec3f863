#include "documents/drafts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "common/fd.h"
#include "common/fs_io.h"
#include "common/os_error.h"
#include "common/utf8.h"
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

namespace {

constexpr std::string_view kJournalSuffix = ".journal";

}  // namespace

std::filesystem::path journal_path_of(const std::filesystem::path& draft) {
  auto p = draft;
  p.replace_extension(kJournalSuffix);
  return p;
}

namespace {

void (*step_watcher)(DraftStep) = nullptr;

void reached(DraftStep step) {
  if (step_watcher) step_watcher(step);
}

// Up to `most` bytes from `offset`; fewer when the file ends first.
Result<std::string> read_bytes(int fd, std::uint64_t offset, std::size_t most) {
  std::string out(most, '\0');
  std::size_t got = 0;
  while (got < most) {
    ssize_t n = ::pread(fd, out.data() + got, most - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// What the journal at `path` was started on; nothing when there is no
// journal there or it cannot be read as one.
std::optional<JournalBase> journal_base_at(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  auto head = read_bytes(fd.get(), 0, kJournalHeaderSize);
  return head ? read_journal_header(*head) : std::nullopt;
}

// Cuts the journal at `path` to `size`, when it is still the file `seen` was taken of.
bool cut_journal(const std::filesystem::path& path, const struct stat& seen, std::uint64_t size) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) return false;
  return ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  return {};
}

}  // namespace

void watch_draft_steps(void (*watcher)(DraftStep)) { step_watcher = watcher; }

Result<std::string> read_draft(const Result<std::filesystem::path>& config_dir, std::string_view id, ReadProblem* why,
                               std::optional<JournalPosition>* journal) {
  if (journal) journal->reset();
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  auto text = read_text_file(*path, why);
  if (!text) return text;
  // A journal that cannot be read leaves the text as the file holds it: older, but whole.
  const auto journal_path = journal_path_of(*path);
  Fd fd(::open(journal_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return text;
  if (static_cast<std::uint64_t>(st.st_size) > text_size_limit()) return text;
  auto bytes = read_bytes(fd.get(), 0, static_cast<std::size_t>(st.st_size));
  if (!bytes) return text;
  const JournalReplay replayed = apply_journal(*text, *bytes);
  if (text->size() > text_size_limit()) {
    if (why) *why = ReadProblem{ReadFailure::TooLarge, text->size()};
    return fail("file is too large: " + describe_size(text->size()) + " (" + std::to_string(text->size()) +
                " bytes); this editor holds at most " + describe_size(text_size_limit()) + " on this machine");
  }
  if (!journal || !replayed.on_text) return text;
  // What no read applies goes, so the next edit lands right after the last record that applied.
  if (replayed.end != bytes->size() && !cut_journal(journal_path, st, replayed.end)) return text;
  *journal = JournalPosition{replayed.end, replayed.replay, replayed.last_end};
  return text;
}

Result<std::uint64_t> write_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                  std::string_view content, const DraftWrite& how) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  if (content.size() > how.limit) {
    return fail("draft is too large to be read back: " + describe_size(content.size()) +
                "; this editor holds at most " + describe_size(how.limit) + " on this machine");
  }
  const auto journal = journal_path_of(*path);
  const auto old_base = journal_base_at(journal);
  std::optional<JournalBase> base;
  if (old_base || how.journal) base = journal_base_of(content);
  // The old journal stays until the new file is in place: a kill between the
  // two leaves the old file with its edits, or the new file with a journal
  // that names another text and is not applied. Only a journal that names
  // this very text would apply to the new file too; that one goes first.
  if (old_base && old_base->size == base->size && old_base->hash == base->hash) {
    if (auto r = remove_file(journal); !r) return fail(r.error());
    reached(DraftStep::JournalDropped);
  }
  if (auto r = write_atomic(*path, content); !r) return fail(r.error());
  reached(DraftStep::DraftInPlace);
  if (!how.journal) {
    // One left behind names another text and is never applied.
    (void)remove_file(journal);
    return std::uint64_t{0};
  }
  if (!write_atomic(journal, journal_header(*base))) {
    (void)remove_file(journal);
    return std::uint64_t{0};
  }
  reached(DraftStep::JournalStarted);
  return std::uint64_t{kJournalHeaderSize};
}

Result<std::uint64_t> write_draft_from_file(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                            const std::filesystem::path& file, std::string_view stamp,
                                            std::uint64_t length) {
  if (!is_valid_draft_id(id)) return fail("invalid draft id");
  auto bytes = read_file(file);
  if (!bytes || content_stamp(*bytes) != stamp) return fail(std::string(kFileChanged));
  const std::string text = editor_text(std::move(*bytes));
  if (utf16_length(text) != length) return fail(std::string(kFileChanged));
  return write_draft(config_dir, id, text, {.journal = true});
}

Result<std::uint64_t> append_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                   std::uint64_t at, const TextEdit& edit) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  if (auto why = check_edit(edit)) return fail(*why);
  Fd fd(::open(journal_path_of(*path).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno == ENOENT ? std::string(kJournalMovedOn) : last_os_error_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != at) return fail(std::string(kJournalMovedOn));
  auto head = read_bytes(fd.get(), 0, kJournalHeaderSize);
  if (!head) return fail(head.error());
  const auto base = read_journal_header(*head);
  struct stat file;
  if (!base || ::stat(path->c_str(), &file) != 0 || static_cast<std::uint64_t>(file.st_size) != base->size) {
    return fail(std::string(kJournalMovedOn));
  }
  const std::string record = journal_record(edit);
  // A record that fails part way is cut off again; the journal keeps its size.
  auto written = pwrite_all(fd.get(), record, static_cast<off_t>(at));
  if (written && ::fdatasync(fd.get()) != 0) written = fail(last_os_error_text());
  if (!written) {
    (void)::ftruncate(fd.get(), static_cast<off_t>(at));
    return fail(written.error());
  }
  reached(DraftStep::EditAppended);
  return at + record.size();
}

Result<void> delete_draft(const Result<std::filesystem::path>& config_dir, std::string_view id) {
  auto path = draft_path(config_dir, id);
  if (!path) return fail(path.error());
  // The journal first: a kill between the two leaves the file, whole, and never a journal without its file.
  auto journal = remove_file(journal_path_of(*path));
  auto file = remove_file(*path);
  return file ? journal : file;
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
                                       const Json& explain, const Json& most, const Json& journal) {
  if (most.is_number_unsigned()) {
    auto path = draft_path(config_dir, id.get_ref<const std::string&>());
    struct stat st;
    struct stat journal;
    // One larger than the editor holds is refused now, without being read.
    // The journal counts as its size: about what its edits add.
    if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      if (::stat(journal_path_of(*path).c_str(), &journal) == 0 && S_ISREG(journal.st_mode))
        size += static_cast<std::uint64_t>(journal.st_size);
      if (size > most.get<std::uint64_t>() && static_cast<std::uint64_t>(st.st_size) <= text_size_limit()) {
        OrderedJson later;
        later["later"] = true;
        later["size"] = size;
        return later;
      }
    }
  }
  ReadProblem why;
  std::optional<JournalPosition> position;
  const bool with_journal = journal == Json(true);
  auto text = read_draft(config_dir, id.get_ref<const std::string&>(), &why, with_journal ? &position : nullptr);
  // An invalid id or an unknown folder is the page's fault or the system's, not the draft's: it fails as ever.
  if (!text && explain == true && why.kind != ReadFailure::None) return read_failure_record(text.error(), why);
  if (!text) return fail(text.error());
  if (!with_journal) return OrderedJson(std::move(*text));
  OrderedJson answer = OrderedJson::object();
  answer["text"] = std::move(*text);
  if (position) {
    OrderedJson at = OrderedJson::object();
    at["at"] = position->at;
    at["replay"] = position->replay;
    at["lastEnd"] = position->last_end;
    answer["journal"] = std::move(at);
  } else {
    answer["journal"] = nullptr;
  }
  return answer;
}

namespace {

// A whole draft write as the page reads it: where its journal goes on, or null without one.
Result<Json> journal_answer(const Result<std::uint64_t>& written) {
  if (!written) return fail(written.error());
  if (*written == 0) return Json(nullptr);
  return Json(*written);
}

}  // namespace

Result<Json> write_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& content,
                                 const Json& journal) {
  return journal_answer(write_draft(config_dir, id.get_ref<const std::string&>(), content.get_ref<const std::string&>(),
                                    DraftWrite{.journal = journal == Json(true)}));
}

Result<Json> write_draft_from_file_command(const Result<std::filesystem::path>& config_dir, const Json& id,
                                           const Json& path, const Json& stamp, const Json& length) {
  return journal_answer(write_draft_from_file(config_dir, id.get_ref<const std::string&>(),
                                              path_from_page_text(path.get_ref<const std::string&>()),
                                              stamp.get_ref<const std::string&>(), length.get<std::uint64_t>()));
}

std::optional<std::string> check_changes_argument(const Json& changes) {
  if (!changes.is_array()) return "expected a sequence of [from, to, insert]";
  for (const auto& c : changes) {
    const bool position = c.is_array() && c.size() == 3 && c[0].is_number_unsigned() && c[1].is_number_unsigned();
    if (!position || !c[2].is_string()) return "expected a sequence of [from, to, insert]";
  }
  return std::nullopt;
}

Result<Json> append_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& at,
                                  const Json& before, const Json& after, Json& changes) {
  TextEdit edit{before.get<std::uint64_t>(), after.get<std::uint64_t>(), {}};
  edit.changes.reserve(changes.size());
  for (auto& c : changes) {
    edit.changes.push_back(
        TextChange{c[0].get<std::uint64_t>(), c[1].get<std::uint64_t>(), std::move(c[2].get_ref<std::string&>())});
  }
  auto r = append_draft(config_dir, id.get_ref<const std::string&>(), at.get<std::uint64_t>(), edit);
  if (!r) return fail(r.error());
  return Json(*r);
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
