#pragma once
// The seam between the shell and a toolkit. A backend carries out typed
// window, dialog and web-view operations, carries the page's messages to the
// transport, and reports what happens in its window to a WebViewClient; which
// page is shown, where it may go, what the page finds before its own scripts
// run, how its commands are named and their options read are the shell's.
//
// One backend is built into the program (CMake's VOSTREL_SHELL_BACKEND); its
// files are src/shell/<name>.*.cpp and one of them defines `make_backend`.
//
// Everything runs on the backend's main thread except `post`.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_bundle.h"
#include "assets/rgba_icon.h"
#include "common/result.h"
#include "config/context.h"

namespace vostrel::shell {

class Transport;

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelPoint {
  int x = 0;
  int y = 0;
};

struct WindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = false;
  bool visible = false;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialog {
  enum class Mode { Open, OpenFolder, Save };
  Mode mode = Mode::Open;
  std::string title;  // empty: the backend's own for the mode
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::filesystem::path folder;  // to start in; empty: the backend's choice
  std::filesystem::path file;    // Open: a file to select
  std::string name;              // Save: the name to suggest
};

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  std::string title;  // empty: the product name
  std::string text;
  Kind kind = Kind::Info;
  bool yes_no = false;    // a question with two answers instead of one OK
  std::string yes_label;  // empty: the backend's own
  std::string no_label;
};

// The desktop's caret blink settings.
struct CaretBlink {
  bool blink = true;
  int time_ms = 1200;
  int timeout_s = 10;
};

// A navigation the web view is about to make.
struct Navigation {
  std::string url;
  bool new_window = false;  // a link or script asked for a new window
  bool link_clicked = false;
  bool primary_button = false;
  bool ctrl_or_shift = false;
  bool meta_or_alt = false;
};

// Files dragged from outside over the window.
struct FileDrag {
  enum class Kind { Enter, Over, Leave, Drop };
  Kind kind = Kind::Enter;
  std::vector<std::filesystem::path> paths;  // Drop only
  std::optional<PixelPoint> position;        // physical pixels; none for Leave
};

// Whether the page shows a light or a dark theme.
enum class ColorScheme { Light, Dark };

// How the one window and its web view start.
struct WindowSetup {
  const config::WindowConfig* window = nullptr;
  const assets::RgbaIcon* icon = nullptr;
  std::string scheme;  // our scheme, served by WebViewClient::serve
  std::string start_url;
  std::vector<std::string> languages;  // the page's preferred languages, best first
  // Run in this order at document start, before any script of the page,
  // in the top frame only.
  std::vector<std::string> start_scripts;
};

// Whether this process became the running copy on the session bus.
enum class BusClaim {
  Unavailable,  // no bus, or it refused: the lock alone decides
  Owned,        // this process is the running copy there
  HandedOver,   // another copy has it and was asked to show its window
  NoAnswer,     // no answer within the time given (a stopped or hung copy, or bus)
};

// What the backend reports; implemented by the shell.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  // A request on our scheme, by its whole URI.
  virtual Result<assets::ServedAsset> serve(std::string_view uri) = 0;
  // Whether the web view goes on with a navigation.
  virtual bool navigate(const Navigation& navigation) = 0;
  // Whether the page at `uri` is the program's, from our origin: only it may
  // send and take chunks (Transport's `local`).
  virtual bool is_app_page(std::string_view uri) const = 0;
  // The user or a command asked to close: true when the page decides and
  // the window stays for now.
  virtual bool close_requested() = 0;
  virtual void resized(PixelSize physical) = 0;
  virtual void files_dragged(const FileDrag& drag) = 0;
  // The window is gone; the loop ends after this.
  virtual void window_destroyed() = 0;
  // The page's messages.
  virtual Transport& transport() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // ---- event loop ----
  // Runs `fn` on the main thread later; from any thread, never blocks.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the loop until the window is destroyed.
  virtual void run() = 0;

  // ---- desktop ----
  // Registers `id` on the session bus, waiting at most `patience` for the bus
  // and for a copy that holds it already.
  virtual BusClaim claim_bus_name(const std::string& id, std::chrono::milliseconds patience) = 0;
  // The system's locale names, best first, as the system spells them.
  virtual std::vector<std::string> system_languages() = 0;
  virtual CaretBlink caret_blink() = 0;
  // Hands a link the shell admitted to the desktop's default program.
  virtual void open_with_system(const std::string& url) = 0;

  // ---- the window and its web view ----
  // The web view's message channel, as a script expression whose value is a
  // function: it posts one message (a plain value) to the page's Transport
  // through this backend and answers a promise of the answer's value. The
  // shell's start script evaluates it once, before the page's own scripts,
  // and the page posts through what that script gives it.
  virtual std::string message_channel() const = 0;
  virtual void open_window(const WindowSetup& setup, WebViewClient& client) = 0;
  // Calls the page's event function with a name and a JSON text.
  virtual void send_event(const std::string& name, const std::string& payload_json) = 0;
  virtual bool has_window() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() = 0;
  virtual void minimize() = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual WindowState state() = 0;
  virtual int scale_factor() = 0;
  virtual PixelSize size() = 0;       // logical pixels
  virtual PixelPoint position() = 0;  // logical pixels
  // Moves the window with the pointer from the last primary press; false
  // when there is none.
  virtual bool start_dragging() = 0;
  // Closes as the window manager's close button does (close_requested first).
  virtual void request_close() = 0;
  virtual void destroy_window() = 0;
  // The page's colour scheme, which the window's own parts (native drop-down
  // lists) follow.
  virtual void set_color_scheme(ColorScheme scheme) = 0;

  // ---- dialogs: `done` runs once on the main thread when the dialog closes ----
  // Nothing chosen: no paths.
  virtual void file_dialog(const FileDialog& dialog, std::function<void(std::vector<std::filesystem::path>)> done) = 0;
  virtual void message_dialog(const MessageDialog& dialog, std::function<void(bool yes)> done) = 0;
};

// Starts the backend this program was built with; fails with a text (e.g. no
// display) when it cannot. `identifier` becomes the window's class and
// application id.
Result<std::unique_ptr<Backend>> make_backend(const std::string& identifier);

}  // namespace vostrel::shell
