#pragma once
// Values between the page and the host as JavaScript values (see gtk.values.cpp).
#include <jsc/jsc.h>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::shell {

// A message from the page as JSON: plain values only, strings as valid UTF-8
// (a lone surrogate becomes U+FFFD), numbers as the JSON reader would take
// them, members whose value is undefined left out.
Result<Json> json_from_js(JSCValue* value, int max_depth);

// A new value in `js` holding `value`; the caller owns the reference.
JSCValue* js_from_json(JSCContext* js, const OrderedJson& value);

// The answer to one page call: {ok: true, value} or {ok: false, error}.
JSCValue* js_answer(JSCContext* js, const Result<OrderedJson>& result);

// {ok: true, value: text} for a text held elsewhere (it is read, not kept).
JSCValue* js_text_answer(JSCContext* js, std::string_view text);

}  // namespace vostrel::shell
