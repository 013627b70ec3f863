// Page messages and answers as JavaScript values instead of JSON text: a
// document-sized string is converted once on each side rather than escaped,
// copied and parsed again. Values are built and read through the value API
// only, so nothing that travels is ever run as script.
#include "shell/gtk.values.h"

#include <cmath>
#include <memory>

#include "common/utf8.h"

namespace vostrel::shell {
namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using JsRef = std::unique_ptr<JSCValue, Unref>;

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

// Asked of objects only: asked of null, the engine turns it into an object,
// fails, and makes an exception with a stack trace whose symbols it looks up,
// about half a millisecond of the main thread for every null member.
bool is_function(JSCValue* value) { return jsc_value_is_object(value) && jsc_value_is_function(value); }

// The engine stops converting a string to UTF-8 at a lone surrogate, which
// would cut the text short without a word. Strings are made well formed first
// (a lone surrogate becomes U+FFFD, as the page's own check makes it) by a
// function of our own, evaluated once per context; a string that is well
// formed already is handed back as it is, without a copy.
JSCValue* well_formed(JSCValue* value) {
  static constexpr const char* kKey = "vostrel-well-formed";
  JSCContext* js = jsc_value_get_context(value);
  auto* fn = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(js), kKey));
  if (!fn) {
    fn = jsc_context_evaluate(js, "(function (s) { return s.isWellFormed() ? s : s.toWellFormed(); })", -1);
    g_object_set_data_full(G_OBJECT(js), kKey, fn, g_object_unref);
  }
  JSCValue* out = is_function(fn) ? jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE) : nullptr;
  if (out && jsc_value_is_string(out)) return out;
  if (out) g_object_unref(out);
  jsc_context_clear_exception(js);
  return JSC_VALUE(g_object_ref(value));
}

std::string text_of(JSCValue* value) {
  JsRef whole(well_formed(value));
  std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(whole.get()));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string_view view(data ? data : "", data ? size : 0);
  if (is_valid_utf8(view)) return std::string(view);
  return to_valid_utf8(view);
}

// The number as JSON.stringify would have written it and the JSON reader
// read it back: integral values in range are integers, the rest floats, and
// what JSON cannot hold (NaN, infinities) is null.
Json number_of(double d) {
  if (!std::isfinite(d)) return Json(nullptr);
  if (d == std::trunc(d) && std::fabs(d) < 1e21) {
    if (d >= 0 && d < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(d));
    if (d < 0 && d >= -9223372036854775808.0) return Json(static_cast<std::int64_t>(d));
  }
  return Json(d);
}

Result<Json> convert(JSCValue* value, int depth, int max_depth) {
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return Json(nullptr);
  if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return number_of(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) return Json(text_of(value));
  if (depth >= max_depth) return fail("nested too deeply");
  if (is_function(value)) return fail("not a plain value");
  if (jsc_value_is_array(value)) {
    JsRef length(jsc_value_object_get_property(value, "length"));
    const double n = length ? jsc_value_to_double(length.get()) : 0;
    Json out = Json::array();
    for (guint i = 0; i < static_cast<guint>(n); i++) {
      JsRef item(jsc_value_object_get_property_at_index(value, i));
      auto v = convert(item.get(), depth + 1, max_depth);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return out;
  }
  if (jsc_value_is_object(value)) {
    Json out = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      JsRef item(jsc_value_object_get_property(value, *name));
      // JSON.stringify leaves such members out.
      if (jsc_value_is_undefined(item.get()) || is_function(item.get())) continue;
      auto v = convert(item.get(), depth + 1, max_depth);
      if (!v) {
        g_strfreev(names);
        return v;
      }
      out[to_valid_utf8(*name)] = std::move(*v);
    }
    g_strfreev(names);
    return out;
  }
  return fail("not a plain value");
}

JSCValue* text_value(JSCContext* js, std::string_view text) {
  // The text is read while the value is built; no copy of it is kept.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* out = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return out;
}

JSCValue* build(JSCContext* js, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::boolean: return jsc_value_new_boolean(js, value.get<bool>());
    case OrderedJson::value_t::number_integer:
      return jsc_value_new_number(js, static_cast<double>(value.get<std::int64_t>()));
    case OrderedJson::value_t::number_unsigned:
      return jsc_value_new_number(js, static_cast<double>(value.get<std::uint64_t>()));
    case OrderedJson::value_t::number_float: return jsc_value_new_number(js, value.get<double>());
    case OrderedJson::value_t::string: return text_value(js, value.get_ref<const std::string&>());
    case OrderedJson::value_t::array: {
      JSCValue* out = jsc_value_new_array(js, G_TYPE_NONE);
      guint i = 0;
      for (const auto& item : value) {
        JsRef v(build(js, item));
        jsc_value_object_set_property_at_index(out, i++, v.get());
      }
      return out;
    }
    case OrderedJson::value_t::object: {
      JSCValue* out = jsc_value_new_object(js, nullptr, nullptr);
      for (const auto& [key, item] : value.items()) {
        JsRef v(build(js, item));
        // Defined, not assigned: a member named __proto__ stays a member.
        jsc_value_object_define_property_data(out, key.c_str(), JSC_VALUE_PROPERTY_ENUMERABLE, v.get());
      }
      return out;
    }
    default: return jsc_value_new_null(js);
  }
}

// {ok, <member>: value}; takes over the reference to `value`.
JSCValue* answer_object(JSCContext* js, bool ok, const char* member, JSCValue* value) {
  JSCValue* out = jsc_value_new_object(js, nullptr, nullptr);
  JsRef flag(jsc_value_new_boolean(js, ok));
  jsc_value_object_define_property_data(out, "ok", JSC_VALUE_PROPERTY_ENUMERABLE, flag.get());
  JsRef held(value);
  jsc_value_object_define_property_data(out, member, JSC_VALUE_PROPERTY_ENUMERABLE, held.get());
  return out;
}

}  // namespace

Result<Json> json_from_js(JSCValue* value, int max_depth) { return convert(value, 0, max_depth); }

JSCValue* js_from_json(JSCContext* js, const OrderedJson& value) { return build(js, value); }

JSCValue* js_answer(JSCContext* js, const Result<OrderedJson>& result) {
  if (result.ok()) return answer_object(js, true, "value", build(js, result.value()));
  return answer_object(js, false, "error", text_value(js, result.error()));
}

JSCValue* js_text_answer(JSCContext* js, std::string_view text) {
  return answer_object(js, true, "value", text_value(js, text));
}

}  // namespace vostrel::shell
