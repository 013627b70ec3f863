#include "common/json_io.h"

#include <set>
#include <vector>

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

struct StrictFailure {
  std::string reason;
};

// One open container while parsing: its keys so far and where the parser is in it.
struct Frame {
  bool is_array = false;
  std::size_t index = 0;  // elements completed (arrays)
  std::string key;        // current key (objects)
  std::set<std::string> keys;
};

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
  if (text.size() > limits.max_bytes) {
    return fail("input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(limits.max_bytes) + " bytes");
  }
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    if (limits.refuse_bom) return fail("expected value at line 1 column 1");
    text.remove_prefix(3);
  }
  std::vector<Frame> frames;
  auto element_done = [&] {
    if (!frames.empty() && frames.back().is_array) ++frames.back().index;
  };
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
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
      case E::value:
        element_done();
        break;
    }
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                    /*ignore_comments=*/false);
  } catch (const StrictFailure& f) {
    return fail(f.reason);
  } catch (const nlohmann::json::parse_error& e) {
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
  repeats.clear();
  return parse_impl<Json>(text, limits, &repeats);
}

std::string to_pretty_text(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_compact_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vostrel
