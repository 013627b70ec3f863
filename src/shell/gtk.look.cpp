// How the window looks to the desktop around it: its icon in every size the
// package installs, and GTK's dark variant while the page shows a dark theme
// (the page tells its colour scheme through the transport).
#include <string>

#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// The sizes of the icon in the package's hicolor theme (packaging/package.cmake),
// scaled the same way, so a task switcher picks one instead of scaling up.
constexpr int kIconSizes[] = {32, 64, 128, 256};

GdkPixbuf* icon_pixbuf(const assets::RgbaIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  auto* copy = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar* px, gpointer) { g_free(px); }, nullptr);
}

}  // namespace

void give_window_icons(GtkBackend& impl, const WindowSetup& setup) {
  GtkWindow* window = GTK_WINDOW(impl.window);
  // Installed, the desktop's icon theme has the launcher's picture under this name.
  gtk_window_set_icon_name(window, impl.identifier.c_str());
  GdkPixbuf* source = setup.icon ? icon_pixbuf(*setup.icon) : nullptr;
  if (!source) return;
  GList* list = nullptr;
  for (int size : kIconSizes) {
    GdkPixbuf* scaled = gdk_pixbuf_get_width(source) == size && gdk_pixbuf_get_height(source) == size
                            ? GDK_PIXBUF(g_object_ref(source))
                            : gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
    if (scaled) list = g_list_append(list, scaled);
  }
  gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
  g_object_unref(source);
}

void GtkBackend::set_color_scheme(ColorScheme scheme) {
  if (!window) return;
  const bool dark = scheme == ColorScheme::Dark;
  GtkSettings* settings = gtk_widget_get_settings(window);
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (static_cast<bool>(current) != dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", static_cast<gboolean>(dark), nullptr);
  }
}

}  // namespace vostrel::shell
