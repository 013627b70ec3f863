// The running copy on the session bus, through GApplication.
#include <sys/stat.h>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// The launcher's startup id came with the activation and GtkApplication has
// handed it to GDK, so the window manager lets the window take the focus.
void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (impl->window) gtk_window_present(GTK_WINDOW(impl->window));
}

// Without a known session bus GIO tries to start one through dbus-launch:
// two forks of the whole process at every start, and where dbus-launch is
// installed a bus daemon left behind. The lock alone decides then.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels `cancellable` unless finish() comes within `patience`. Registering
// waits on the bus and, when another copy has the name, on that copy's answer
// with D-Bus's own 25 s timeout; a stopped copy would hold the start that long.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds patience)
      : thread_([this, cancellable, patience] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, patience, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() { finish(); }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

BusClaim GtkBackend::claim_bus_name(const std::string& id, std::chrono::milliseconds patience) {
  if (!session_bus_known() || !g_application_id_is_valid(id.c_str())) return BusClaim::Unavailable;
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GCancellable* cancellable = g_cancellable_new();
  GError* err = nullptr;
  Deadline deadline(cancellable, patience);
  const bool registered = g_application_register(G_APPLICATION(app), cancellable, &err);
  deadline.finish();
  g_object_unref(cancellable);
  if (!registered) {
    const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (err) g_error_free(err);
    // Left as it is: a registration cut short may still be on its way.
    if (cancelled) return BusClaim::NoAnswer;
    g_object_unref(app);
    return BusClaim::Unavailable;
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    g_application_activate(G_APPLICATION(app));
    // The call is queued; it must leave before this process does.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    // Kept to the process's end: GApplication unregisters only inside its
    // own run loop, and the process is about to end anyway.
    return BusClaim::HandedOver;
  }
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
  unique_app = G_APPLICATION(app);
  return BusClaim::Owned;
}

}  // namespace vostrel::shell
