/*
 * Turns parsed JSON into typed fields with error texts in one fixed style. Each take_ helper
 * checks one value and returns nullopt on success or the reason on failure, leaving `out`
 * untouched when it fails. read_record reads a record given either as an object, by key, or as an
 * array, by position, calling each RecordField's read with the pointer of the value it reads. Its
 * repeats are matched against `where`, so both must come from the same parsed document.
 */
#include "common/json_record.h"

#include <cmath>
#include <limits>

namespace vostrel {

// Scalars show their text, so 7 gives "integer `7`" and a string appears quoted with bad UTF-8
// replaced; containers give only "sequence" or "map".
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, const RecordShape& shape, std::size_t fields) {
  return "invalid length " + std::to_string(n) + ", expected " + shape.name + " with " + std::to_string(fields) +
         " elements";
}

}  // namespace

std::optional<std::string> take_u32(const Json& v, std::uint32_t& out) {
  // Signed and unsigned integers are checked apart; a floating point value is a type error even
  // when whole, and -1 gives "invalid value: integer `-1`, expected u32".
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return "invalid value: " + describe_json(v) + ", expected u32";
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return "invalid value: " + describe_json(v) + ", expected u32";
    out = static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  return invalid_type(v, "u32");
}

std::optional<std::string> take_f64(const Json& v, double& out) {
  // Any number is accepted, integers converted to double; NaN or infinity is refused.
  if (!v.is_number()) return invalid_type(v, "f64");
  double d = v.get<double>();
  if (!std::isfinite(d)) return "invalid value: " + describe_json(v) + ", expected f64";
  out = d;
  return std::nullopt;
}

std::optional<std::string> take_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

std::optional<std::string> take_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> take_text_or_null(const Json& v, std::optional<std::string>& out) {
  // Null clears `out`, so an earlier value does not survive.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!v.is_string()) return invalid_type(v, "a string or null");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_record(const Json& value, const Json::json_pointer& where, const RecordShape& shape,
                                       std::span<const RecordField> fields, const std::vector<RepeatedKey>& repeats) {
  if (value.is_object()) {
    // Only repeats inside this very object that name a declared field are refused; repeats of
    // undeclared keys pass.
    for (const auto& r : repeats) {
      if (r.object != where) continue;
      for (const auto& f : fields) {
        if (r.key == f.key) return "duplicate field `" + r.key + "`";
      }
    }
    // Fields are read in declared order and the first failure is returned; undeclared keys are
    // ignored, and a missing optional field is skipped without calling its read.
    for (const auto& f : fields) {
      auto it = value.find(f.key);
      if (it == value.end()) {
        if (f.required) return "missing field `" + std::string(f.key) + "`";
        continue;
      }
      if (auto why = f.read(*it, where / f.key)) return why;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    // An array holds fields by position and may omit trailing ones down to shape.min_elements:
    // with three fields and a minimum of two, [1] gives "invalid length 1, expected <name> with 3
    // elements".
    if (n > fields.size() || n < shape.min_elements) return invalid_length(n, shape, fields.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (auto why = fields[i].read(value[i], where / std::to_string(i))) return why;
    }
    return std::nullopt;
  }
  // Any other type is refused with the shape's name as the expected type.
  return invalid_type(value, shape.name);
}

}  // namespace vostrel
