// The window's typed operations on GTK.
#include "shell/gtk.internal.h"

namespace vostrel::shell {

void GtkBackend::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window), title.c_str()); }

// gtk_window_get_title gives null when no title was ever set, and that comes back as an empty
// string.
std::string GtkBackend::title() {
  const gchar* t = gtk_window_get_title(GTK_WINDOW(window));
  return t ? t : "";
}

void GtkBackend::minimize() { gtk_window_iconify(GTK_WINDOW(window)); }

void GtkBackend::set_maximized(bool maximized) {
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window));
  }
}

// Minimized and fullscreen come from the GdkWindow's state bits, which exist only once the widget
// is realized, so before that both read false. The other fields come from the GtkWindow and its
// widget.
WindowState GtkBackend::state() {
  GtkWindow* w = GTK_WINDOW(window);
  GdkWindow* gw = gtk_widget_get_window(window);
  const GdkWindowState s = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  WindowState state;
  state.maximized = gtk_window_is_maximized(w);
  state.minimized = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  state.focused = gtk_window_is_active(w);
  state.decorated = gtk_window_get_decorated(w);
  state.resizable = gtk_window_get_resizable(w);
  state.visible = gtk_widget_get_visible(window);
  return state;
}

// GTK's integer factor, such as 2 on a doubled display.
int GtkBackend::scale_factor() { return gtk_widget_get_scale_factor(window); }

PixelSize GtkBackend::size() {
  PixelSize s;
  gtk_window_get_size(GTK_WINDOW(window), &s.width, &s.height);
  return s;
}

PixelPoint GtkBackend::position() {
  PixelPoint p;
  gtk_window_get_position(GTK_WINDOW(window), &p.x, &p.y);
  return p;
}

bool GtkBackend::start_dragging() { return shell::start_dragging(*this); }

void GtkBackend::request_close() {
  // The same way in as the window manager's close button.
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // The event holds its own reference to the GdkWindow, since gdk_event_free releases it.
  ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  ev->any.send_event = TRUE;
  // Delivered synchronously, so a delete-event handler can still keep the window open before this
  // returns.
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void GtkBackend::destroy_window() { gtk_widget_destroy(window); }

}  // namespace vostrel::shell
