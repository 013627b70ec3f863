/*
 * Turns the page's window commands and dialog options into typed backend calls. Window commands
 * are dispatched through a static table keyed by name, and each handler gets a WindowCall holding
 * the backend, the JSON arguments and the window label. The dialog builders read the options JSON
 * into a FileDialog or MessageDialog, and chosen_paths_answer turns the chosen paths back into the
 * page's answer. An option that is missing or has the wrong type falls back to empty text or
 * false. Only set_title's title is checked and can fail.
 */
#include "shell/commands.h"

#include <map>

#include "common/utf8.h"

namespace vostrel::shell {
namespace {

// Holds references only, so it is valid only for the one handler call it is built for.
struct WindowCall {
  Backend& backend;
  const Json& args;
  const std::string& label;
};
using WindowHandler = Result<Json> (*)(const WindowCall&);

// Turns logical pixels into physical ones with the integer scale factor: 800x600 at factor 2
// answers 1600x1200.
Json scaled(const WindowCall& c, PixelSize s) {
  const int f = c.backend.scale_factor();
  return Json{{"width", s.width * f}, {"height", s.height * f}};
}

Json scaled(const WindowCall& c, PixelPoint p) {
  const int f = c.backend.scale_factor();
  return Json{{"x", p.x * f}, {"y", p.y * f}};
}

Result<Json> toggle_maximize(const WindowCall& c) {
  // Reads the current state and sets the opposite, so a minimized but maximized window becomes
  // unmaximized.
  c.backend.set_maximized(!c.backend.state().maximized);
  return Json(nullptr);
}

const std::map<std::string_view, WindowHandler>& window_handlers() {
  // Built once on the first call. The string_view keys point at literals, so they stay valid for
  // the program's life.
  static const std::map<std::string_view, WindowHandler> table = {
      {"set_title",
       [](const WindowCall& c) -> Result<Json> {
         auto it = c.args.find("title");
         // A title that is absent or not a string fails; {"title": 5}, for example, is refused.
         if (it == c.args.end() || !it->is_string()) return fail("invalid args `title` for command `set_title`");
         c.backend.set_title(it->get<std::string>());
         return Json(nullptr);
       }},
      {"title", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.title()); }},
      {"minimize",
       [](const WindowCall& c) -> Result<Json> {
         c.backend.minimize();
         return Json(nullptr);
       }},
      {"maximize",
       [](const WindowCall& c) -> Result<Json> {
         c.backend.set_maximized(true);
         return Json(nullptr);
       }},
      {"unmaximize",
       [](const WindowCall& c) -> Result<Json> {
         c.backend.set_maximized(false);
         return Json(nullptr);
       }},
      {"toggle_maximize", toggle_maximize},
      // The page's double click on its title area: a window that cannot be
      // resized keeps its size.
      {"internal_toggle_maximize",
       [](const WindowCall& c) -> Result<Json> {
         // Returns null without changing the window.
         if (!c.backend.state().resizable) return Json(nullptr);
         return toggle_maximize(c);
       }},
      {"is_maximized", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().maximized); }},
      {"is_minimized", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().minimized); }},
      {"is_fullscreen", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().fullscreen); }},
      {"is_focused", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().focused); }},
      {"is_decorated", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().decorated); }},
      {"is_resizable", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().resizable); }},
      {"is_visible", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.state().visible); }},
      {"is_maximizable", [](const WindowCall&) -> Result<Json> { return Json(true); }},
      {"is_minimizable", [](const WindowCall&) -> Result<Json> { return Json(true); }},
      {"is_closable", [](const WindowCall&) -> Result<Json> { return Json(true); }},
      {"is_enabled", [](const WindowCall&) -> Result<Json> { return Json(true); }},
      {"is_always_on_top", [](const WindowCall&) -> Result<Json> { return Json(false); }},
      {"scale_factor", [](const WindowCall& c) -> Result<Json> { return Json(c.backend.scale_factor()); }},
      // The frame is the page's own: inside and outside are the same.
      {"inner_size", [](const WindowCall& c) -> Result<Json> { return scaled(c, c.backend.size()); }},
      {"outer_size", [](const WindowCall& c) -> Result<Json> { return scaled(c, c.backend.size()); }},
      {"inner_position", [](const WindowCall& c) -> Result<Json> { return scaled(c, c.backend.position()); }},
      {"outer_position", [](const WindowCall& c) -> Result<Json> { return scaled(c, c.backend.position()); }},
      {"get_all_windows", [](const WindowCall& c) -> Result<Json> { return Json::array({c.label}); }},
      {"start_dragging",
       [](const WindowCall& c) -> Result<Json> {
         // Fails when the backend has no primary button press to drag from.
         if (!c.backend.start_dragging()) return fail("no button press to drag from");
         return Json(nullptr);
       }},
      {"close",
       [](const WindowCall& c) -> Result<Json> {
         // Goes through close_requested, so a page that listens may keep the window.
         c.backend.request_close();
         return Json(nullptr);
       }},
      {"destroy",
       [](const WindowCall& c) -> Result<Json> {
         Backend& backend = c.backend;
         // Captures the backend by reference. has_window is checked again when the task runs,
         // because the window may already have been destroyed by then.
         backend.post([&backend] {
           if (backend.has_window()) backend.destroy_window();
         });
         return Json(nullptr);
       }},
  };
  return table;
}

// Answers an empty string for a key that is absent or not a string, so callers cannot tell absent
// from empty.
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Skips entries that are not objects, and extensions that are not strings:
// [{"name":"Text","extensions":["txt",3]},"x"] gives one filter "Text" with ["txt"].
std::vector<FileFilter> filters_from(const Json& options) {
  std::vector<FileFilter> filters;
  auto list = options.find("filters");
  if (list == options.end() || !list->is_array()) return filters;
  for (const auto& f : *list) {
    if (!f.is_object()) continue;
    FileFilter filter{text_member(f, "name"), {}};
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext)
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Only a JSON true counts; the string "true" or the number 1 answers false.
bool flag(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

bool is_folder(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::optional<Result<Json>> window_command(Backend& backend, std::string_view name, const Json& args,
                                           const std::string& label) {
  // Checked before the lookup, so without a window even a name that is not in the table fails
  // instead of answering nullopt.
  if (!backend.has_window()) return fail("window not found");
  const auto& table = window_handlers();
  auto it = table.find(name);
  // nullopt marks a name that is not in the table, which is kept apart from a command that failed.
  if (it == table.end()) return std::nullopt;
  return it->second(WindowCall{backend, args, label});
}

FileDialog open_dialog_from(const Json& options) {
  FileDialog d;
  d.mode = flag(options, "directory") ? FileDialog::Mode::OpenFolder : FileDialog::Mode::Open;
  d.title = text_member(options, "title");
  d.multiple = flag(options, "multiple");
  d.filters = filters_from(options);
  const std::string def = text_member(options, "defaultPath");
  // A folder becomes the starting folder; anything else, including a path that does not exist,
  // becomes the file to select.
  if (!def.empty()) (is_folder(def) ? d.folder : d.file) = def;
  return d;
}

FileDialog save_dialog_from(const Json& options) {
  FileDialog d;
  d.mode = FileDialog::Mode::Save;
  d.title = text_member(options, "title");
  d.filters = filters_from(options);
  const std::filesystem::path def = text_member(options, "defaultPath");
  if (def.empty()) return d;
  // For "/docs/new.txt" with /docs existing, the dialog starts in /docs and suggests "new.txt"; if
  // /docs is missing, only the name is kept.
  if (is_folder(def)) {
    d.folder = def;
  } else {
    if (def.has_parent_path() && is_folder(def.parent_path())) d.folder = def.parent_path();
    d.name = def.filename().string();
  }
  return d;
}

MessageDialog message_dialog_from(const Json& args) {
  MessageDialog d;
  d.title = text_member(args, "title");
  d.text = text_member(args, "message");
  const std::string kind = text_member(args, "kind");
  // Any other kind, including an absent one, gives Info.
  d.kind = kind == "warning" ? MessageDialog::Kind::Warning
           : kind == "error" ? MessageDialog::Kind::Error
                             : MessageDialog::Kind::Info;
  // Only the exact text "YesNo" gives two buttons.
  d.yes_no = text_member(args, "buttons") == "YesNo";
  // The page's okLabel and cancelLabel become the yes and no labels.
  d.yes_label = text_member(args, "okLabel");
  d.no_label = text_member(args, "cancelLabel");
  return d;
}

OrderedJson chosen_paths_answer(const FileDialog& dialog, const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return nullptr;
  // A single-choice dialog answers only the first path, even if the backend gave several.
  if (!dialog.multiple) return path_to_page_text(paths.front().string());
  OrderedJson all = OrderedJson::array();
  for (const auto& p : paths) all.push_back(path_to_page_text(p.string()));
  return all;
}

}  // namespace vostrel::shell
