#pragma once
#include <string_view>

namespace vostrel::app {
// Starts the program; returns only with the exit status of a failed start.
// `installer_kind` is the kind of installer that packaged this copy ("deb"),
// empty for a plain build.
int host_main(std::string_view installer_kind);
}  // namespace vostrel::app
