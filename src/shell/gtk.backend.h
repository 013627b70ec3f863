#pragma once
// The GTK 3 and WebKitGTK backend of the shell.
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/backend.h"

namespace vostrel::shell {

// Starts GTK; fails with a text (e.g. no display) when it cannot.
// `identifier` becomes the window's class and application id.
Result<std::unique_ptr<Backend>> make_gtk_backend(const std::string& identifier);

}  // namespace vostrel::shell
