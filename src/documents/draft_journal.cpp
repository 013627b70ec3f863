/*
 * Builds and replays the edit journal kept beside a large draft. journal_header writes a 32-byte
 * header naming the base text by size and hash. journal_record frames each edit as a payload
 * length and a CRC32C that covers both the length and the payload. apply_journal applies records
 * to the text only when the header matches it, decoding, checking and applying them in order until
 * one fails, and reports where the applied records end and what replaying them costs. GapText
 * holds the text during replay with a movable gap and tracks UTF-16 positions, so each edit walks
 * only from the previous edit's position.
 */
#include "documents/draft_journal.h"

#include <algorithm>
#include <cstring>

#include "common/checksum.h"
#include "common/sizes.h"
#include "common/utf8.h"

namespace vostrel::documents {
namespace {

constexpr std::string_view kMagic = "VSTDJRN1";
// Four bytes of little-endian payload length, then four of checksum.
constexpr std::size_t kRecordFrame = 8;  // payload length, checksum

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads `width` bytes little-endian from `at` with no bounds check, so callers must check the size
// first; bytes 01 02 give 0x0201.
std::uint64_t get_le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Reads a payload front to back; any read past its end marks it bad.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t u64() { return take(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::string bytes(std::uint64_t n) {
    // Compared as remaining space so that `at_ + n` cannot overflow on a huge `n`.
    if (n > bytes_.size() - at_) {
      bad_ = true;
      return {};
    }
    std::string out(bytes_.substr(at_, n));
    at_ += n;
    return out;
  }
  // A payload with bytes left over counts as damaged, not just one that ran short.
  bool done_well() const { return !bad_ && at_ == bytes_.size(); }
  bool bad() const { return bad_; }

 private:
  std::uint64_t take(int width) {
    if (bad_ || bytes_.size() - at_ < static_cast<std::size_t>(width)) {
      bad_ = true;
      return 0;
    }
    const std::uint64_t v = get_le(bytes_, at_, width);
    at_ += static_cast<std::size_t>(width);
    return v;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

std::optional<TextEdit> decode_edit(std::string_view payload) {
  PayloadReader in(payload);
  TextEdit edit;
  edit.before = in.u64();
  edit.after = in.u64();
  const std::uint32_t count = in.u32();
  // Each change takes at least 20 bytes: a count beyond that is damage, not a reason to allocate.
  if (in.bad() || count > payload.size() / 20) return std::nullopt;
  edit.changes.reserve(count);
  // A change read after the payload went bad is still pushed, but done_well then rejects the whole
  // edit.
  for (std::uint32_t i = 0; i < count && !in.bad(); ++i) {
    TextChange c;
    c.from = in.u64();
    c.to = in.u64();
    c.insert = in.bytes(in.u32());
    edit.changes.push_back(std::move(c));
  }
  if (!in.done_well()) return std::nullopt;
  return edit;
}

// Only a four-byte sequence becomes two UTF-16 units; the other lengths count as one.
unsigned sequence_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// True when all eight bytes are below 0x80, which lets locate skip eight bytes and eight units at
// once; memcpy avoids an unaligned load.
bool ascii8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return (v & 0x8080808080808080ull) == 0;
}

// The text as one buffer with a gap at the place of the last edit: a record
// costs the distance from the last edit plus what it changes, not the text.
// Offsets are bytes of the text without the gap; `gap_units_` is the UTF-16
// length of the text before the gap.
class GapText {
 public:
  // The gap starts empty at offset 0, with gap_units_ at 0 to match.
  explicit GapText(std::string text) : buf_(std::move(text)), total_units_(utf16_length(buf_)) {}

  // Applies a checked edit whole, or leaves the text as it was.
  bool apply(const TextEdit& edit) {
    // The edit must have been recorded against a text of exactly the current length.
    if (edit.before != total_units_) return false;
    // Every range is found first: moving the gap keeps the text, so an edit
    // that does not fit changes nothing.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    ranges.reserve(edit.changes.size());
    for (const auto& c : edit.changes) {
      auto from = locate(c.from);
      auto to = from ? locate(c.to) : std::nullopt;
      if (!to) return false;
      ranges.emplace_back(*from, *to);
    }
    std::int64_t shift_bytes = 0;
    std::int64_t shift_units = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto& c = edit.changes[i];
      const auto [from, to] = ranges[i];
      // Ranges are in before-edit bytes, so earlier changes' net growth shifts them: replacing 3
      // bytes with 5 moves a later change at byte 10 to byte 12.
      move_gap(static_cast<std::size_t>(static_cast<std::int64_t>(from) + shift_bytes));
      // Widening the gap over [from, to) deletes those bytes.
      gap_end_ += to - from;
      insert(c.insert);
      const auto units = static_cast<std::int64_t>(utf16_length(c.insert));
      shift_bytes += static_cast<std::int64_t>(c.insert.size()) - static_cast<std::int64_t>(to - from);
      shift_units += units - static_cast<std::int64_t>(c.to - c.from);
      // The gap now sits after the insert, in after-edit units. For example, change [4,6) with a
      // 3-unit insert gives shift_units 1, so the gap is at unit 4 + 3 = 7.
      gap_units_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.to) + shift_units);
    }
    // Trusted because check_edit already confirmed that the changes add up to `after`.
    total_units_ = edit.after;
    return true;
  }

  // Closes the gap by sliding the tail down, then hands out the buffer; only callable on an
  // rvalue.
  std::string take() && {
    const std::size_t tail = buf_.size() - gap_end_;
    if (gap_end_ != gap_start_) std::memmove(buf_.data() + gap_start_, buf_.data() + gap_end_, tail);
    buf_.resize(gap_start_ + tail);
    return std::move(buf_);
  }

 private:
  // Moves the gap to `units` and answers its byte offset; nothing when that
  // is past the end or between the two halves of a surrogate pair.
  std::optional<std::size_t> locate(std::uint64_t units) {
    // Scans forward from the gap's end, counting units from gap_units_.
    if (units >= gap_units_) {
      std::size_t p = gap_end_;
      std::uint64_t u = gap_units_;
      while (u < units) {
        while (units - u >= 8 && buf_.size() - p >= 8 && ascii8(buf_.data() + p)) {
          p += 8;
          u += 8;
        }
        if (u == units) break;
        // The target lies past the end of the text.
        if (p >= buf_.size()) return std::nullopt;
        const unsigned len = sequence_length(static_cast<unsigned char>(buf_[p]));
        const unsigned width = len == 4 ? 2 : 1;
        // The target falls between the two units of one four-byte character.
        if (u + width > units) return std::nullopt;
        p += len;
        u += width;
      }
      // Turns a buffer position past the gap into a gap-free offset.
      move_gap(gap_start_ + (p - gap_end_));
    } else {
      // Scans backward from the gap's start; positions before the gap are already gap-free.
      std::size_t p = gap_start_;
      std::uint64_t u = gap_units_;
      while (u > units) {
        while (u - units >= 8 && p >= 8 && ascii8(buf_.data() + p - 8)) {
          p -= 8;
          u -= 8;
        }
        if (u == units) break;
        std::size_t q = p - 1;
        while (q > 0 && (static_cast<unsigned char>(buf_[q]) & 0xC0) == 0x80) --q;
        const unsigned width = p - q == 4 ? 2 : 1;
        if (u - units < width) return std::nullopt;
        p = q;
        u -= width;
      }
      move_gap(p);
    }
    gap_units_ = units;
    return gap_start_;
  }

  // `to` is a gap-free offset; the bytes between it and the gap move to the gap's other side.
  void move_gap(std::size_t to) {
    if (to < gap_start_) {
      const std::size_t n = gap_start_ - to;
      std::memmove(buf_.data() + gap_end_ - n, buf_.data() + to, n);
      gap_start_ = to;
      gap_end_ -= n;
    } else if (to > gap_start_) {
      const std::size_t n = to - gap_start_;
      std::memmove(buf_.data() + gap_start_, buf_.data() + gap_end_, n);
      gap_start_ += n;
      gap_end_ += n;
    }
  }

  void insert(std::string_view bytes) {
    if (gap_end_ - gap_start_ < bytes.size()) grow(bytes.size());
    std::memcpy(buf_.data() + gap_start_, bytes.data(), bytes.size());
    gap_start_ += bytes.size();
  }

  void grow(std::size_t need) {
    const std::size_t tail = buf_.size() - gap_end_;
    const std::size_t text = gap_start_ + tail;
    // The new gap is the need plus 64 KiB or a sixteenth of the text, whichever is larger. For
    // 3,200,000 bytes of text that is need + 200,000.
    const std::size_t gap = need + std::max<std::size_t>(64 * sizes::KiB, text / 16);
    std::string bigger(text + gap, '\0');
    std::memcpy(bigger.data(), buf_.data(), gap_start_);
    std::memcpy(bigger.data() + gap_start_ + gap, buf_.data() + gap_end_, tail);
    buf_ = std::move(bigger);
    gap_end_ = gap_start_ + gap;
  }

  std::string buf_;
  std::size_t gap_start_ = 0;
  std::size_t gap_end_ = 0;
  std::uint64_t gap_units_ = 0;
  std::uint64_t total_units_ = 0;
};

}  // namespace

// "a€😀" counts 1 + 1 + 2 = 4 units.
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  // A code point of four bytes is two units; continuation bytes count nothing.
  for (unsigned char c : text) units += static_cast<std::uint64_t>((c & 0xC0) != 0x80) + (c >= 0xF0 ? 1u : 0u);
  return units;
}

// Layout: 8 magic, 8 size, 8 hash, 4 CRC32C of those 24 bytes, 4 zero bytes, for 32 in all.
std::string journal_header(const JournalBase& base) {
  std::string out(kMagic);
  put_u64(out, base.size);
  put_u64(out, base.hash);
  put_u32(out, crc32c(out));
  put_u32(out, 0);
  return out;
}

std::optional<JournalBase> read_journal_header(std::string_view bytes) {
  if (bytes.size() < kJournalHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  // Only the first 24 bytes are checksummed; the last four are not read.
  if (get_le(bytes, 24, 4) != crc32c(bytes.substr(0, 24))) return std::nullopt;
  return JournalBase{get_le(bytes, 8, 8), get_le(bytes, 16, 8)};
}

JournalBase journal_base_of(std::string_view text) { return JournalBase{text.size(), content_hash64(text)}; }

// `end` holds the previous change's `to`, so changes may touch but not overlap. Length runs in
// UTF-16 units: before 10 with change [2,5) inserting "xy" gives 10 − 3 + 2 = 9.
std::optional<std::string> check_edit(const TextEdit& edit) {
  std::uint64_t end = 0;
  std::uint64_t length = edit.before;
  for (const auto& c : edit.changes) {
    if (c.from < end || c.to < c.from || c.to > edit.before) return "changes out of order or outside the text";
    if (!is_valid_utf8(c.insert)) return "stream did not contain valid UTF-8";
    length = length - (c.to - c.from) + utf16_length(c.insert);
    end = c.to;
  }
  if (length != edit.after) return "the changes do not give the length after them";
  return std::nullopt;
}

std::string journal_record(const TextEdit& edit) {
  std::string payload;
  put_u64(payload, edit.before);
  put_u64(payload, edit.after);
  put_u32(payload, static_cast<std::uint32_t>(edit.changes.size()));
  for (const auto& c : edit.changes) {
    put_u64(payload, c.from);
    put_u64(payload, c.to);
    put_u32(payload, static_cast<std::uint32_t>(c.insert.size()));
    payload += c.insert;
  }
  std::string out;
  out.reserve(kRecordFrame + payload.size());
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  // The length field's CRC seeds the payload's, so a damaged length also fails the check.
  put_u32(out, crc32c(payload, crc32c(out)));
  out += payload;
  return out;
}

// Example: with last_end 100 and changes from 40 to 60 whose two inserts total 5 units, replay
// grows by 60 + 20 + (5 + 32) = 117. last_end becomes 60 plus the net length change.
void replay_cost(const TextEdit& edit, std::uint64_t& replay, std::uint64_t& last_end) {
  if (edit.changes.empty()) return;
  std::uint64_t size = 0;
  for (const auto& c : edit.changes) size += utf16_length(c.insert) + 16;
  const auto& first = edit.changes.front();
  const auto& last = edit.changes.back();
  const std::uint64_t distance = first.from > last_end ? first.from - last_end : last_end - first.from;
  replay += distance + (last.to - first.from) + size;
  last_end = last.to + edit.after - edit.before;
}

JournalReplay apply_journal(std::string& text, std::string_view journal) {
  JournalReplay out;
  const auto base = read_journal_header(journal);
  // On a mismatch, on_text stays false and end stays 0, leaving `text` untouched.
  if (!base || base->size != text.size() || base->hash != content_hash64(text)) return out;
  out.on_text = true;
  out.end = kJournalHeaderSize;
  std::string_view rest = journal.substr(kJournalHeaderSize);
  // With only a header, `text` is never moved into a GapText.
  if (rest.size() < kRecordFrame) return out;
  GapText gap(std::move(text));
  while (rest.size() >= kRecordFrame) {
    const std::uint64_t length = get_le(rest, 0, 4);
    // Compared against the remaining bytes so a huge length cannot overflow the sum.
    if (length > rest.size() - kRecordFrame) break;
    const std::string_view payload = rest.substr(kRecordFrame, length);
    if (get_le(rest, 4, 4) != crc32c(payload, crc32c(rest.substr(0, 4)))) break;
    auto edit = decode_edit(payload);
    // check_edit answers a reason when the edit is invalid, so a present optional stops the
    // replay.
    if (!edit || check_edit(*edit) || !gap.apply(*edit)) break;
    ++out.applied;
    out.end += kRecordFrame + length;
    replay_cost(*edit, out.replay, out.last_end);
    rest.remove_prefix(kRecordFrame + length);
  }
  // Put back on every path out of the loop, holding the records applied so far.
  text = std::move(gap).take();
  return out;
}

}  // namespace vostrel::documents
