#pragma once
// Reading stored records (session, settings) from JSON by one set of rules:
// an object with exact keys (unknown ones skipped, known ones not repeated),
// or an array of the values in declared order. Messages name the record.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel {

// Reads one field's value into the record under construction; the reason on refusal.
// `where` points at the value, for nested records.
using FieldRead = std::function<std::optional<std::string>(const Json& value, const Json::json_pointer& where)>;

struct RecordField {
  const char* key;
  bool required;
  FieldRead read;
};

struct RecordShape {
  const char* name;          // e.g. "struct TabMeta"
  std::size_t min_elements;  // shortest accepted array form
};

// Reads `value` (found at `where` in the parsed text) as the record. Absent
// fields keep what the record already holds (its defaults). `repeats` lists
// repeated keys from parse_json_listing_repeats; empty for parsed arguments.
std::optional<std::string> read_record(const Json& value, const Json::json_pointer& where, const RecordShape& shape,
                                       std::span<const RecordField> fields, const std::vector<RepeatedKey>& repeats);

// "string \"x\"", "integer `5`", "floating point `1.0`", "null", "map", ...
std::string describe_json(const Json& value);

// Field readers; each refuses null and every other JSON type.
std::optional<std::string> take_u32(const Json& v, std::uint32_t& out);
std::optional<std::string> take_f64(const Json& v, double& out);  // any finite number
std::optional<std::string> take_bool(const Json& v, bool& out);
std::optional<std::string> take_text(const Json& v, std::string& out);
std::optional<std::string> take_text_or_null(const Json& v, std::optional<std::string>& out);

}  // namespace vostrel
