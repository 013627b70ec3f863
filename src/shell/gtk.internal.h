#pragma once
// State shared by the GTK/WebKitGTK backend files.
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/runtime.h"
#include "shell/application.h"
#include "shell/gl_kind.h"
#include "shell/transport.h"

namespace vostrel::shell {

inline constexpr const char* kScheme = "vostrel";
inline constexpr const char* kOrigin = "vostrel://localhost";
inline constexpr const char* kCloseRequested = "window://close-requested";
inline constexpr const char* kResized = "window://resized";
inline constexpr const char* kDragDrop = "window://drag-drop";

struct Application::Impl {
  config::Context context;
  CommandHandler handler;
  SetupHook setup;
  std::vector<std::function<void()>> quit_hooks;
  Services services;
  std::unique_ptr<Runtime> runtime;  // created on first use
  std::mutex runtime_mutex;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::atomic<bool> window_alive{false};
  Application* owner = nullptr;
  std::future<GlKind> gl_kind;      // asked while GTK starts; read before the web context is made
  bool software_rendering = false;  // what it said

  std::unique_ptr<Toolkit> toolkit;
  std::unique_ptr<Transport> transport;  // made with the web view; main thread only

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

  bool is_listened(const std::string& event) const { return transport && transport->is_listened(event); }
  Runtime& runtime_instance();
  // Main thread only.
  void emit_now(const std::string& event, const std::string& payload_json);
};

// gtk.ipc.cpp
void install_ipc(Application::Impl& impl, WebKitUserContentManager* manager);
// gtk.caret.cpp
void hand_caret_blink_to_page(WebKitUserContentManager* manager);
// gtk.dialogs.cpp
void dialog_open(Application::Impl& impl, const Json& options, Reply reply);
void dialog_save(Application::Impl& impl, const Json& options, Reply reply);
void dialog_message(Application::Impl& impl, const Json& args, Reply reply);
void install_script_dialogs(Application::Impl& impl);
// gtk.frame.cpp: resize edges, move drag and file drops on a frameless window.
void install_frame_handling(Application::Impl& impl);
bool start_dragging(Application::Impl& impl);
// gtk.app.cpp
void open_with_system(const std::string& url);

}  // namespace vostrel::shell
