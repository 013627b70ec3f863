#pragma once
#include <string>

namespace vostrel {
// The operating system's message for an error number followed by
// " (os error {code})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);
// Same for the current errno.
std::string last_os_error_text();
}  // namespace vostrel
