#pragma once
// The answer to one call from the page.
#include <functional>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel {

// Answers one call exactly once; callable from any thread.
using Reply = std::function<void(Result<OrderedJson>)>;

}  // namespace vostrel
