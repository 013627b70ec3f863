/*
 * Parses JSON text strictly and writes JSON back out. parse_impl checks the size, a byte order
 * mark and raw NUL bytes, then runs nlohmann's parser with a callback that keeps a stack of
 * Frames, one per open container, to enforce the depth limit and to catch keys repeated within one
 * object. The three public parsers only choose the value type and whether repeats are refused or
 * listed. Every failure becomes a Result failure with a short reason, mostly with a line and
 * column. The writers give a 2-space pretty form, or a compact form whose strings go through a
 * faster hand-written escaper.
 */
#include "common/json_io.h"

#include <set>
#include <vector>

#include "common/utf8.h"

namespace vostrel {
namespace {

// Line and column (1-based, columns in bytes) of a byte offset.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

// Thrown from inside the parse callback to stop the parse at once, and caught in parse_impl ahead
// of the library's own errors.
struct StrictFailure {
  std::string reason;
};

// One open container while parsing: its keys so far and where the parser is in it.
struct Frame {
  bool is_array = false;
  // Counting completed elements makes this also the index of the element being read, which is what
  // pointer_to puts in a path.
  std::size_t index = 0;  // elements completed (arrays)
  std::string key;        // current key (objects)
  // Every key seen so far in this object, so a repeat is found however far apart the two are.
  std::set<std::string> keys;
};

// Builds the pointer of the container at frames[depth] from the frames around it: each outer array
// adds its current index, each outer object its current key. For [{"a":1,"a":2}] the repeat is
// reported at /0.
Json::json_pointer pointer_to(const std::vector<Frame>& frames, std::size_t depth) {
  Json::json_pointer p;
  for (std::size_t i = 0; i < depth; ++i) {
    p /= frames[i].is_array ? std::to_string(frames[i].index) : frames[i].key;
  }
  return p;
}

template <class J>
Result<J> parse_impl(std::string_view text, const StrictJsonLimits& limits,
                     std::vector<RepeatedKey>* repeats = nullptr) {
  // The size limit comes first, so an oversized input is refused without being scanned.
  if (text.size() > limits.max_bytes) {
    return fail("input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(limits.max_bytes) + " bytes");
  }
  // A UTF-8 byte order mark is refused with the parser's own text for a missing value, or skipped
  // when refuse_bom is false; positions reported later then count from after the mark.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    if (limits.refuse_bom) return fail("expected value at line 1 column 1");
    text.remove_prefix(3);
  }
  // The library stops reading at a NUL byte, which would let anything after
  // a complete value through. A raw NUL is never valid JSON.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("invalid character at " + position_of(text, nul));
  }
  std::vector<Frame> frames;
  // A finished scalar or a closed container completes one element of the enclosing array; inside
  // an object nothing is counted.
  auto element_done = [&] {
    if (!frames.empty() && frames.back().is_array) ++frames.back().index;
  };
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // depth counts the containers already open, so depth + 1 is the level this one reaches;
        // with max_depth 128 the 129th nested container stops the parse.
        if (depth + 1 > limits.max_depth) throw StrictFailure{"recursion limit exceeded"};
        frames.emplace_back();
        frames.back().is_array = event == E::array_start;
        break;
      case E::object_end:
      case E::array_end:
        if (!frames.empty()) frames.pop_back();
        element_done();
        break;
      case E::key:
        // At the key event `parsed` holds the key. A repeat is listed with the pointer of its
        // object (the later value then wins), refused, or let through silently when neither a list
        // nor refusal is asked for.
        if (!frames.empty()) {
          const auto& k = parsed.template get_ref<const std::string&>();
          Frame& f = frames.back();
          f.key = k;
          if (!f.keys.insert(k).second) {
            if (repeats) {
              repeats->push_back({pointer_to(frames, frames.size() - 1), k});
            } else if (limits.refuse_duplicate_keys) {
              throw StrictFailure{"duplicate key `" + k + "`"};
            }
          }
        }
        break;
      case E::value: element_done(); break;
    }
    // Returning true keeps every value; the callback only watches or throws.
    return true;
  };
  try {
    // Comments are not accepted, and library errors are thrown rather than returned so the catches
    // below turn them into reasons.
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                    /*ignore_comments=*/false);
  } catch (const StrictFailure& f) {
    return fail(f.reason);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's byte count starts at 1, so one is taken off to reach the offending byte; 0
    // stays 0.
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] parse error at ...: " prefix.
    auto colon = what.find(": ");
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    return fail(reason + " at " + position_of(text, e.byte == 0 ? 0 : e.byte - 1));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, const StrictJsonLimits& limits) {
  return parse_impl<Json>(text, limits);
}

Result<OrderedJson> parse_json_strict_ordered(std::string_view text, const StrictJsonLimits& limits) {
  return parse_impl<OrderedJson>(text, limits);
}

Result<Json> parse_json_listing_repeats(std::string_view text, std::vector<RepeatedKey>& repeats,
                                        const StrictJsonLimits& limits) {
  // Emptied first so the list holds only repeats found in this text.
  repeats.clear();
  return parse_impl<Json>(text, limits, &repeats);
}

std::string to_pretty_text(const OrderedJson& value) {
  // No final line break, non-ASCII kept as UTF-8 rather than escapes, and invalid UTF-8 replaced
  // instead of thrown.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Appends `s` as a JSON string, escaped as the library's compact dump does.
// Large texts (whole documents) go this way: copying runs of plain bytes is
// many times faster than the library's byte-by-byte writer. False, with
// nothing appended, when `s` is not valid UTF-8.
bool append_valid_json_string(std::string& out, const std::string& s) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  // Room for the text, about one escape per sixteen bytes and the two quotes: a 160-byte string
  // reserves 172.
  out.reserve(out.size() + s.size() + s.size() / 16 + 2);
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < n;) {
    // Eight plain ASCII bytes at a time: no high bit, no control, quote or backslash.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Each mask sets the high bit of a byte below 0x20, equal to a quote or equal to a
      // backslash; the xor turns a matching byte into zero and (x - 0x01) & ~x marks zero bytes. A
      // false mark only sends that byte to the slow path. Skipped bytes stay in the pending run
      // and are copied later.
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      const std::uint64_t control = (w - ones * 0x20) & ~w;
      const std::uint64_t quote = ((w ^ (ones * '"')) - ones) & ~(w ^ (ones * '"'));
      const std::uint64_t slash = ((w ^ (ones * '\\')) - ones) & ~(w ^ (ones * '\\'));
      // A word holding any non-ASCII byte also goes to the per-byte checks below.
      if (((control | quote | slash) & highs) == 0 && (w & highs) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      // The lead byte picks the length and is_valid_utf8 decides; a lone continuation byte is
      // tried as two bytes. Failure removes everything appended, the opening quote too, so the
      // caller can write the string another way.
      const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len > n || !is_valid_utf8(std::string_view(p + i, len))) {
        out.resize(start);
        return false;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Plain bytes are copied in runs, flushed only here before an escape and at the end.
    out.append(p + run, i - run);
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out += "u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    // The next run starts after the escaped byte.
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
  return true;
}

template <class J>
void append_compact(std::string& out, const J& value) {
  if (value.is_string()) {
    const auto& s = value.template get_ref<const std::string&>();
    // A string that is not valid UTF-8 falls through to the library's dump at the end, which
    // replaces the bad bytes.
    if (append_valid_json_string(out, s)) return;
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    // Keys come out in the object's own order: ascending for Json, insertion order for
    // OrderedJson.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      // A key that is not valid UTF-8 goes through the library with replacement instead.
      if (!append_valid_json_string(out, it.key()))
        out += J(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out.push_back(':');
      append_compact(out, it.value());
    }
    out.push_back('}');
    return;
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      append_compact(out, element);
    }
    out.push_back(']');
    return;
  }
  // Numbers, booleans and null take the library's compact dump.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string to_compact_text(const OrderedJson& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string to_compact_text(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace vostrel
