#pragma once
// Replacing the program's executable with a verified update, and starting
// the new one in place of the running process.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vostrel::updater {

struct InstallProbe;

// The running executable (/proc/self/exe), resolved. Read it before an
// install: afterwards the link names the replaced file.
Result<std::filesystem::path> running_executable();

// The file an update replaces and the relaunch runs: the AppImage file when
// started from one (the running executable then lies in its read-only
// mount), otherwise the running executable.
Result<std::filesystem::path> install_target(const InstallProbe& probe);

// Whether this user may put a new file in place of `target` (create and
// rename in its folder).
bool may_replace(const std::filesystem::path& target);

// The package must be an x86-64 ELF executable; anything else would leave
// the program unable to start.
Result<void> check_executable_package(std::string_view bytes);

// Writes `bytes` to a private temporary file beside `target`, syncs it,
// gives it the target's permission bits and renames it over the target, so
// the target is always either the old or the new program. On failure the
// temporary file is removed and the target is untouched.
Result<void> install_executable(const std::filesystem::path& target, std::string_view bytes);

// Replaces the running process with `executable` (no arguments, same
// environment); descriptors other than 0-2 are closed on the way so that
// sockets such as a listening server's do not pass to the new program.
// Returns only on failure.
Result<void> relaunch(const std::filesystem::path& executable);

}  // namespace vostrel::updater
