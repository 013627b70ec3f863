#pragma once
// The GTK/WebKitGTK backend's state, shared by its files. They are glue
// only: what the window and page may do is decided by the shell (backend.h).
#include <future>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/gtk.gl_kind.h"
#include "shell/page.h"
#include "shell/transport.h"

namespace vostrel::shell {

class GtkBackend final : public Backend {
 public:
  GtkBackend(std::string identifier, std::future<GlKind> gl_kind)
      : identifier(std::move(identifier)), gl_kind(std::move(gl_kind)) {}
  ~GtkBackend() override;

  void post(std::function<void()> fn) override;
  void run() override;
  BusClaim claim_bus_name(const std::string& id, std::chrono::milliseconds patience) override;
  std::vector<std::string> system_languages() override;
  CaretBlink caret_blink() override;
  void open_with_system(const std::string& url) override;
  std::string message_channel() const override;
  void open_window(const WindowSetup& setup, WebViewClient& client) override;
  void send_event(const std::string& name, const std::string& payload_json) override;
  bool has_window() const override { return window != nullptr; }
  void set_title(const std::string& title) override;
  std::string title() override;
  void minimize() override;
  void set_maximized(bool maximized) override;
  WindowState state() override;
  int scale_factor() override;
  PixelSize size() override;
  PixelPoint position() override;
  bool start_dragging() override;
  void request_close() override;
  void destroy_window() override;
  void set_color_scheme(ColorScheme scheme) override;
  void file_dialog(const FileDialog& dialog, std::function<void(std::vector<std::filesystem::path>)> done) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(bool yes)> done) override;

  const std::string identifier;  // names the web view's data and cache folders
  WebViewClient* client = nullptr;
  const config::WindowConfig* window_config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::future<GlKind> gl_kind;      // asked while GTK starts; read before the web context is made
  bool software_rendering = false;  // what it said

  // The running copy's registration on the session bus (gtk.unique.cpp);
  // held for the process's life.
  GApplication* unique_app = nullptr;

  // The last primary press on the page, for start_dragging. The page asks for
  // a move from its own mousedown handler, which may run after the release.
  struct PagePress {
    GdkEventButton event;
    bool released = false;
    double release_x = 0, release_y = 0;  // root coordinates
  };
  std::optional<PagePress> last_press;
  // A move handed to the window manager, until the button comes up.
  struct HandedMove {
    int window_x, window_y;
    double press_x, press_y;
  };
  std::optional<HandedMove> handed_move;

  // Drag-and-drop of files from outside.
  bool drag_inside = false;
  guint drag_leave_timer = 0;
};

// gtk.ipc.cpp: the page's messages on a script message handler with a reply.
void install_ipc(GtkBackend& impl, WebKitUserContentManager* manager);
// gtk.dialogs.cpp
GtkWidget* message_box(GtkBackend& impl, const MessageDialog& dialog);
void install_script_dialogs(GtkBackend& impl);
// gtk.frame.cpp: resize edges, move drag and file drops on a frameless window.
void install_frame_handling(GtkBackend& impl);
bool start_dragging(GtkBackend& impl);
// gtk.look.cpp: the window's icons (and GTK's dark variant, set_color_scheme).
void give_window_icons(GtkBackend& impl, const WindowSetup& setup);

}  // namespace vostrel::shell
