#pragma once
// One strict JSON reader for files and network bodies, and the writers for
// stored records (declared key order, 2-space indent, no final line break).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/sizes.h"

namespace vostrel {

using Json = nlohmann::json;                 // keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order

struct StrictJsonLimits {
  std::size_t max_bytes = sizes::kMaxJsonText;
  int max_depth = 128;
  bool refuse_bom = true;
  bool refuse_duplicate_keys = true;
};

// Parses `text` as one JSON value. Fails with a short reason such as
// "duplicate key `x` at line 1 column 9" or "expected value at line 1 column 1".
Result<Json> parse_json_strict(std::string_view text, const StrictJsonLimits& limits = {});
Result<OrderedJson> parse_json_strict_ordered(std::string_view text, const StrictJsonLimits& limits = {});

// A key given more than once in one object; `object` points at that object.
struct RepeatedKey {
  Json::json_pointer object;
  std::string key;
};

// Like parse_json_strict, but a repeated key is not refused: the last value
// wins and every repetition is listed, for record readers that refuse only
// repetitions of the keys they know. `limits.refuse_duplicate_keys` is ignored.
Result<Json> parse_json_listing_repeats(std::string_view text, std::vector<RepeatedKey>& repeats,
                                        const StrictJsonLimits& limits = {});

// Stored format: 2-space indent, no final line break.
std::string to_pretty_text(const OrderedJson& value);
// Compact format: answers to the page and wire messages.
std::string to_compact_text(const OrderedJson& value);
std::string to_compact_text(const Json& value);

}  // namespace vostrel
