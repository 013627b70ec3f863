#pragma once
// One running copy per configuration folder: two copies would share drafts
// and delete each other's at start. A second start hands over to the first.
#include <filesystem>
#include <optional>
#include <string>

namespace vostrel::shell {

// The application id under which the running copy is found on the session
// bus: `identifier` itself for the usual configuration folder (HOME/.config),
// as the desktop entry and the desktop expect, and for any other folder the
// identifier with one more element derived from the folder, so copies kept
// apart by their folders (XDG_CONFIG_HOME) do not find each other.
std::string instance_bus_id(const std::string& identifier, const std::filesystem::path& config_dir,
                            const std::optional<std::filesystem::path>& home);

enum class InstanceLock {
  Ours,    // held by this process from now on
  Theirs,  // another process holds it
  None,    // neither the folder nor its .lock can be opened: nothing to share
};

// Takes the exclusive lock of `dir` for the rest of the process (the
// descriptor stays open and is not inherited by programs it starts): its
// .lock file, or in a folder where that file cannot be made or opened, the
// folder itself, which needs no writing.
InstanceLock hold_instance_lock(const std::filesystem::path& dir);

}  // namespace vostrel::shell
