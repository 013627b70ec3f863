#pragma once
// The page's window and dialog commands, decoded from their names and JSON
// arguments into typed backend calls, and the answers built back.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"
#include "shell/backend.h"

namespace vostrel::shell {

// One window command on the one window labelled `label`; nothing when the
// name is not one. "destroy" is posted, so its answer leaves first.
std::optional<Result<Json>> window_command(Backend& backend, std::string_view name, const Json& args,
                                           const std::string& label);

// The options of dialog open (its `directory` option picks a folder) or save.
// A default path that is a folder is where the dialog starts; otherwise it
// names the file, in a folder that exists.
FileDialog open_dialog_from(const Json& options);
FileDialog save_dialog_from(const Json& options);
MessageDialog message_dialog_from(const Json& args);

// What the page gets: null when nothing was chosen, else the path, or every
// path for a dialog that takes several.
OrderedJson chosen_paths_answer(const FileDialog& dialog, const std::vector<std::filesystem::path>& paths);

}  // namespace vostrel::shell
