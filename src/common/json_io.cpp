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

template <class J>
Result<J> parse_impl(std::string_view text, const StrictJsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return fail("input of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                std::to_string(limits.max_bytes) + " bytes");
  }
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    if (limits.refuse_bom) return fail("expected value at line 1 column 1");
    text.remove_prefix(3);
  }
  // One key set per open container; arrays get an empty placeholder.
  std::vector<std::set<std::string>> keys;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (depth + 1 > limits.max_depth) throw StrictFailure{"recursion limit exceeded"};
        keys.emplace_back();
        break;
      case E::object_end:
      case E::array_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case E::key:
        if (limits.refuse_duplicate_keys && !keys.empty()) {
          const auto& k = parsed.template get_ref<const std::string&>();
          if (!keys.back().insert(k).second) throw StrictFailure{"duplicate key `" + k + "`"};
        }
        break;
      case E::value:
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
