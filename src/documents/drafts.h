#pragma once
// Drafts: the unsaved text of a tab, one file per tab id in the "drafts"
// folder of the configuration folder ("{id}.txt"). A large draft may have a
// journal beside it ("{id}.journal", draft_journal.h): the edits made since
// the file was written whole, which a read applies. At every moment the two
// files on disk read back as one whole text the tab held.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_io.h"
#include "common/json_io.h"
#include "common/result.h"
#include "common/sizes.h"
#include "documents/draft_journal.h"

namespace vostrel::documents {

inline constexpr std::size_t kMaxDraftIdBytes = 128;

// 1 to 128 bytes, each an ASCII letter, digit or "-".
bool is_valid_draft_id(std::string_view id);

// "failed to get config dir: {error}" when the folder is unknown.
Result<std::filesystem::path> drafts_dir(const Result<std::filesystem::path>& config_dir);
// The id is checked first: "invalid draft id" even when the folder is unknown.
Result<std::filesystem::path> draft_path(const Result<std::filesystem::path>& config_dir, std::string_view id);

// The journal beside a draft file: the same name with the journal's suffix.
std::filesystem::path journal_path_of(const std::filesystem::path& draft);

// Where a writer that holds a draft's text goes on with its journal.
struct JournalPosition {
  std::uint64_t at = 0;  // the journal's size: where append_draft takes the next edit
  std::uint64_t replay = 0;
  std::uint64_t last_end = 0;  // see JournalReplay
};

// The draft's text with its journal applied. With `journal`, also where the
// journal goes on from that text, when every record in it was applied: a
// torn or damaged tail, which no read applies, is cut off first. Nothing
// there when the draft has no journal, the journal names another text, or
// it is too large to be applied.
Result<std::string> read_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                               ReadProblem* why = nullptr, std::optional<JournalPosition>* journal = nullptr);

struct DraftWrite {
  // Starts an empty journal on top of the new text, so that later writes can
  // append their edits (append_draft) instead of the whole text.
  bool journal = false;
  // A draft larger than the editor holds could never be read back: it is
  // refused, and the draft already stored for the id stays as it was.
  std::uint64_t limit = text_size_limit();
};

// Writes the draft whole. The journal of the id goes, or is started afresh
// with `how.journal`. Answers where the next edit is appended: the new
// journal's size, or 0 when none was started (a failure to start one leaves
// the draft written and no journal).
Result<std::uint64_t> write_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                  std::string_view content, const DraftWrite& how = {});

inline constexpr std::string_view kFileChanged = "the file is not the text it was read as";

// Writes the draft of `id` whole from the file at `file`, its text as the
// editor holds it (editor_text), with a journal on it, as write_draft with a
// journal does; only when the file's bytes still have the content stamp
// `stamp` (read_file_command) and that text is `length` UTF-16 units long:
// the text a tab took from the file, which it need not send. Refused with
// kFileChanged otherwise, and the draft already stored stays as it was.
Result<std::uint64_t> write_draft_from_file(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                            const std::filesystem::path& file, std::string_view stamp,
                                            std::uint64_t length);

inline constexpr std::string_view kJournalMovedOn = "draft journal has moved on";

// Appends one edit to the draft's journal, where `at` is the journal size the
// caller was answered last. A journal that is not there, is of another size,
// or whose draft file is not the one it was started on refuses the edit with
// kJournalMovedOn: the caller then writes the draft whole. Answers the
// journal's new size.
Result<std::uint64_t> append_draft(const Result<std::filesystem::path>& config_dir, std::string_view id,
                                   std::uint64_t at, const TextEdit& edit);

// A draft that does not exist counts as deleted; its journal goes first.
Result<void> delete_draft(const Result<std::filesystem::path>& config_dir, std::string_view id);

// The steps of a draft write after which the files on disk stay as they are
// when the process ends there. Each is a whole draft; a watcher (one for the
// process) is told of each as it is reached.
enum class DraftStep {
  JournalDropped,  // the journal named the new text itself and went before the file was replaced
  DraftInPlace,    // the new file is in place; the old journal is still there
  JournalStarted,  // the new journal is in place
  EditAppended,    // a record is written and synced
};
void watch_draft_steps(void (*watcher)(DraftStep));
// Ids of the "{id}.txt" files in listing order; empty when anything fails.
std::vector<std::string> list_draft_ids(const Result<std::filesystem::path>& config_dir);

// Command bodies: arguments as taken by the command table. `explain` as for
// read_file_command: a draft that cannot be read is answered as data. With
// `most` (bytes), a larger draft is not read: the answer is {"later": true,
// "size": bytes}, so the start can show the window before it reads it (one
// larger than the editor holds is answered as too large at once). With
// `journal` true, a text is answered as {"text", "journal"}: the journal's
// position ({"at", "replay", "lastEnd"}) or null, so that the page's next
// write of the draft appends to it.
Result<OrderedJson> read_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id,
                                       const Json& explain = Json(nullptr), const Json& most = Json(nullptr),
                                       const Json& journal = Json(nullptr));
// `journal`: true starts a journal (the answer is where the next edit goes), else null.
Result<Json> write_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& content,
                                 const Json& journal = Json(nullptr));
// `path` in the page's format (path_from_page_text); answers as write_draft_command with a journal.
Result<Json> write_draft_from_file_command(const Result<std::filesystem::path>& config_dir, const Json& id,
                                           const Json& path, const Json& stamp, const Json& length);
// `changes`: [[from, to, insert], …] as check_changes_argument accepts them;
// the inserts are moved out.
Result<Json> append_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id, const Json& at,
                                  const Json& before, const Json& after, Json& changes);
// Why `changes` is refused as the changes of an edit; nothing when accepted.
std::optional<std::string> check_changes_argument(const Json& changes);
Result<Json> delete_draft_command(const Result<std::filesystem::path>& config_dir, const Json& id);
Result<Json> list_draft_ids_command(const Result<std::filesystem::path>& config_dir);

}  // namespace vostrel::documents
