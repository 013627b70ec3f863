// The draft journal as a read replays it: a base text and records built from
// the input, framed and checksummed as the writer frames them (so the input
// reaches the decoding and the replay, not only the checksum), some of them
// edits made to fit the text, some raw payloads, the last one possibly torn.
// The text read back must stay UTF-8, be what the applied records give when
// applied to the text as UTF-16 code units, and a whole record that fits the
// text must never be left out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/checksum.h"
#include "common/utf8.h"
#include "documents/draft_journal.h"
#include "documents/utf16_model.h"
#include "fuzz_support.h"

using namespace vostrel;
using namespace vostrel::documents;
using vostrel::fuzz::broken;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A record framed as journal_record frames one, around any payload.
std::string framed(std::string_view payload) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
  const std::uint32_t crc = crc32c(payload, crc32c(out));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return out + std::string(payload);
}

bool splits_a_pair(const std::u16string& text, std::uint64_t at) {
  return at > 0 && at < text.size() && text[at] >= 0xDC00 && text[at] <= 0xDFFF && text[at - 1] >= 0xD800 &&
         text[at - 1] <= 0xDBFF;
}

bool fits(const std::u16string& text, const TextEdit& edit) {
  if (check_edit(edit) || edit.before != text.size()) return false;
  for (const auto& c : edit.changes) {
    if (splits_a_pair(text, c.from) || splits_a_pair(text, c.to)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::string base = to_valid_utf8(in.bytes(in.byte()));
  std::string journal = journal_header(journal_base_of(base));
  // Per record: the edit when it was made from the input as an edit, and where it ends in the journal.
  std::vector<std::pair<std::optional<TextEdit>, std::size_t>> records;
  std::u16string model = testing::to_utf16(base);
  while (!in.empty()) {
    const std::uint8_t kind = in.byte();
    if (kind % 4 == 0) {
      journal += framed(in.bytes(in.byte()));
      records.emplace_back(std::nullopt, journal.size());
      continue;
    }
    TextEdit edit;
    edit.before = kind & 0x80 ? in.byte() : model.size();
    const int count = 1 + (kind >> 2) % 4;
    for (int i = 0; i < count; ++i) {
      TextChange c;
      c.from = in.byte() % (model.size() + 1);
      c.to = in.byte() % (model.size() + 1);
      c.insert = to_valid_utf8(in.bytes(in.byte() % 8));
      edit.changes.push_back(std::move(c));
    }
    edit.after = edit.before;
    for (const auto& c : edit.changes) edit.after = edit.after - (c.to - c.from) + utf16_length(c.insert);
    journal += journal_record(edit);
    if (fits(model, edit)) model = testing::applied(model, edit);
    records.emplace_back(std::move(edit), journal.size());
  }
  // A last byte that is odd tears the journal's end.
  std::size_t torn = size > 0 && (data[size - 1] & 1) ? data[size - 1] % 16 : 0;
  if (torn > journal.size() - kJournalHeaderSize) torn = 0;
  journal.resize(journal.size() - torn);

  std::string text = base;
  const JournalReplay replayed = apply_journal(text, journal);
  const std::size_t applied = replayed.applied;
  if (!is_valid_utf8(text)) broken("the journal made the text invalid UTF-8");
  if (applied > records.size()) broken("more records applied than there are");
  // A writer that goes on with the journal appends where the applied records end.
  if (replayed.end != (applied == 0 ? kJournalHeaderSize : records[applied - 1].second)) {
    broken("the applied records end elsewhere than answered");
  }

  std::u16string expected = testing::to_utf16(base);
  for (std::size_t i = 0; i < applied; ++i) {
    const auto& edit = records[i].first;
    if (!edit) return 0;  // a raw payload happened to fit: nothing to compare with
    if (!fits(expected, *edit)) broken("a record that does not fit the text was applied");
    expected = testing::applied(expected, *edit);
  }
  if (text != testing::to_utf8(expected)) broken("the text differs from the applied records");
  if (applied < records.size()) {
    const auto& [edit, end] = records[applied];
    if (edit && end <= journal.size() && fits(expected, *edit)) broken("a whole record that fits was left out");
  }
  return 0;
}
