#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/fs_io.h"
#include "shell/gtk.internal.h"
#include "shell/instance.h"

namespace vostrel::shell {
namespace {

// The launcher's startup id came with the activation and GtkApplication has
// handed it to GDK, so the window manager lets the window take the focus.
void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  if (impl->window) gtk_window_present(GTK_WINDOW(impl->window));
}

// "a/./b/" and "a/b" name the same folder.
std::filesystem::path folder_form(const std::filesystem::path& p) {
  auto normal = p.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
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

}  // namespace

std::string instance_bus_id(const std::string& identifier, const std::filesystem::path& config_dir,
                            const std::optional<std::filesystem::path>& home) {
  const auto folder = folder_form(config_dir);
  if (home && folder == folder_form(*home / ".config" / identifier)) return identifier;
  char element[20];
  std::snprintf(element, sizeof element, "c%016llx", static_cast<unsigned long long>(fnv1a(folder.string())));
  return identifier + "." + element;
}

bool hold_instance_lock(const std::filesystem::path& dir) {
  if (!create_private_dir_all(dir)) return true;
  const auto path = dir / ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open for the process's life
  ::close(fd);
  return false;
}

Application::Claim Application::claim_single_instance() {
  auto dir = config::config_dir();
  const char* home = std::getenv("HOME");
  std::optional<std::filesystem::path> home_dir;
  if (home && home[0] == '/') home_dir = home;
  const std::string id = dir ? instance_bus_id(impl_->context.identifier, *dir, home_dir) : impl_->context.identifier;

  // The desktop's convention first: the running copy owns the id on the
  // session bus and is activated through it. Without a bus GApplication
  // registers as a plain copy and the lock alone decides.
  if (session_bus_known() && g_application_id_is_valid(id.c_str())) {
    GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* err = nullptr;
    if (g_application_register(G_APPLICATION(app), nullptr, &err)) {
      if (g_application_get_is_remote(G_APPLICATION(app))) {
        g_application_activate(G_APPLICATION(app));
        // The call is queued; it must leave before this process does.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        // Kept to the process's end: GApplication unregisters only inside its
        // own run loop, and the process is about to end anyway.
        return Claim::HandedOver;
      }
      g_signal_connect(app, "activate", G_CALLBACK(on_activate), impl_.get());
      impl_->unique_app = G_APPLICATION(app);
    } else {
      if (err) g_error_free(err);
      g_object_unref(app);
    }
  }
  return !dir || hold_instance_lock(*dir) ? Claim::Claimed : Claim::Locked;
}

}  // namespace vostrel::shell
