#pragma once
// The journal beside a large draft: the edits made since the draft file was
// last written whole, appended one record per draft write, so typing in a
// large text reaches the disk without the whole text.
//
// The journal starts with a header that names the text it was written on top
// of (its size and content hash): a journal that does not name the draft
// file's text is left unapplied, so replacing the draft file first and its
// journal second never mixes two texts. Each record carries its length and
// a checksum: a record torn by a kill, and whatever follows it, is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::documents {

// The range [from, to) of the text before the edit, in UTF-16 code units as
// the page counts them, replaced by `insert` (UTF-8).
struct TextChange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string insert;
};

// The changes of one draft write, ascending and apart, all in the
// coordinates of the text before it; `before` and `after` are the lengths of
// the text before and after it, in UTF-16 code units.
struct TextEdit {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::vector<TextChange> changes;
};

inline constexpr std::size_t kJournalHeaderSize = 32;

struct JournalBase {
  std::uint64_t size = 0;  // bytes
  std::uint64_t hash = 0;  // content_hash64
};

// The journal's first bytes, for a draft file of that size and hash.
std::string journal_header(const JournalBase& base);
// What a header names; nothing when `bytes` does not start with a whole header.
std::optional<JournalBase> read_journal_header(std::string_view bytes);
JournalBase journal_base_of(std::string_view text);

// Why `edit` cannot be stored; nothing when it can: changes out of order or
// outside the text, an insert that is not UTF-8, lengths that do not add up.
std::optional<std::string> check_edit(const TextEdit& edit);
// One record as it is appended.
std::string journal_record(const TextEdit& edit);

// What applying a journal came to.
struct JournalReplay {
  // The header names the text the journal was applied to.
  bool on_text = false;
  std::size_t applied = 0;  // records
  // Bytes of the journal, its header included, that the applied records end
  // at: where a writer that goes on with the journal appends. 0 when it is
  // not on the text.
  std::uint64_t end = 0;
  // The cost of replaying the records at the next read, in characters passed
  // over, and where the last change ended in the text after it (UTF-16
  // units): see replay_cost.
  std::uint64_t replay = 0;
  std::uint64_t last_end = 0;
};

// Applies `journal` to `text`, the draft file's content: nothing when the
// journal names another text; otherwise its records in order, up to the
// first one that is torn, damaged or does not fit the text so far (a range
// that ends inside a character, a length that differs).
JournalReplay apply_journal(std::string& text, std::string_view journal);

// The replay cost of a journal after `edit` is appended to it, given its
// cost `replay` and where its last change ended (`last_end`) before: the
// distance from there to the edit's first change, the span of its changes,
// and its inserts with 16 for each change. The page's draft writer keeps the
// same account, to fold the journal into a whole write before a read would
// replay too much; it updates `replay` and `last_end`.
void replay_cost(const TextEdit& edit, std::uint64_t& replay, std::uint64_t& last_end);

// The length of valid UTF-8 `text` in UTF-16 code units.
std::uint64_t utf16_length(std::string_view text);

}  // namespace vostrel::documents
