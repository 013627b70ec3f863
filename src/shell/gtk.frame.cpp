// What a window frame would do for a frameless window: resize edges, moving
// by the page's title area, and files dropped from outside.
#include <cmath>

#include <gdk/gdkx.h>

#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// Logical pixels inside each edge that resize instead of reaching the page: as
// wide as the grip of a GTK window's frame. The page keeps its scroll bars out
// of the right edge's strip (ui/src/lib/frame/AppPage.svelte, --window-edge).
constexpr int kEdge = 8;

std::optional<GdkWindowEdge> edge_at(GtkBackend& impl, double x, double y) {
  if (!impl.window || !gtk_window_get_resizable(GTK_WINDOW(impl.window)) ||
      gtk_window_is_maximized(GTK_WINDOW(impl.window))) {
    return std::nullopt;
  }
  const int w = gtk_widget_get_allocated_width(GTK_WIDGET(impl.view));
  const int h = gtk_widget_get_allocated_height(GTK_WIDGET(impl.view));
  const bool left = x < kEdge, right = x >= w - kEdge, top = y < kEdge, bottom = y >= h - kEdge;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  auto edge = edge_at(*impl, event->x, event->y);
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (edge) {
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
    gdk_window_set_cursor(gw, c);
    if (c) g_object_unref(c);
    return TRUE;  // the page keeps its own cursor elsewhere
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    if (auto edge = edge_at(*impl, event->x, event->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
    impl->last_press = GtkBackend::PagePress{*event};
    impl->handed_move.reset();
  }
  return FALSE;
}

// Moves the window by the pointer's travel since the press, as a move by the
// window manager would have ended. A maximized window stays.
void move_by(GtkBackend& impl, int window_x, int window_y, double dx, double dy) {
  if (gtk_window_is_maximized(GTK_WINDOW(impl.window))) return;
  const int x = static_cast<int>(std::lround(dx)), y = static_cast<int>(std::lround(dy));
  if (x != 0 || y != 0) gtk_window_move(GTK_WINDOW(impl.window), window_x + x, window_y + y);
}

// Tells the window manager to drop a move it was asked for (EWMH
// _NET_WM_MOVERESIZE_CANCEL); X11 only, where it may have missed the release.
void cancel_manager_move(GtkBackend& impl) {
  GdkWindow* gw = gtk_widget_get_window(impl.window);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(gw);
  e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_MOVERESIZE");
  e.xclient.format = 32;
  e.xclient.data.l[2] = 11;  // cancel
  e.xclient.data.l[4] = 1;   // from a normal application
  XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_get_default_root_window()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (auto move = impl->handed_move) {
    // Once the window manager holds the pointer the release goes to it; this
    // one came first, so it would take the window along until the next click.
    impl->handed_move.reset();
    cancel_manager_move(*impl);
    move_by(*impl, move->window_x, move->window_y, event->x_root - move->press_x, event->y_root - move->press_y);
  } else if (impl->last_press) {
    impl->last_press->released = true;
    impl->last_press->release_x = event->x_root;
    impl->last_press->release_y = event->y_root;
  }
  return FALSE;
}

// ---- files dragged from outside ---------------------------------------------

bool carries_files(GdkDragContext* context) {
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
    const bool uri_list = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uri_list) return true;
  }
  return false;
}

void emit_drag(GtkBackend& impl, FileDrag::Kind kind, std::vector<std::filesystem::path> paths, int x, int y) {
  FileDrag drag{kind, std::move(paths), std::nullopt};
  if (x >= 0) drag.position = PixelPoint{x, y};
  impl.client->files_dragged(drag);
}

void cancel_leave_timer(GtkBackend& impl) {
  if (impl.drag_leave_timer) {
    g_source_remove(impl.drag_leave_timer);
    impl.drag_leave_timer = 0;
  }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (!carries_files(context)) return FALSE;
  cancel_leave_timer(*impl);
  const int scale = gtk_widget_get_scale_factor(impl->window);
  emit_drag(*impl, impl->drag_inside ? FileDrag::Kind::Over : FileDrag::Kind::Enter, {}, x * scale, y * scale);
  impl->drag_inside = true;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (!carries_files(context) || !impl->drag_inside) return;
  // GTK sends a leave right before every drop: report it only if no drop follows.
  cancel_leave_timer(*impl);
  impl->drag_leave_timer = g_timeout_add(
      100,
      [](gpointer p) -> gboolean {
        auto* i = static_cast<GtkBackend*>(p);
        i->drag_leave_timer = 0;
        i->drag_inside = false;
        emit_drag(*i, FileDrag::Kind::Leave, {}, -1, -1);
        return G_SOURCE_REMOVE;
      },
      impl);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (!carries_files(context)) return FALSE;
  cancel_leave_timer(*impl);
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(impl->view, "drag-data-received");
  std::vector<std::filesystem::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  impl->drag_inside = false;
  const int scale = gtk_widget_get_scale_factor(impl->window);
  emit_drag(*impl, FileDrag::Kind::Drop, paths, x * scale, y * scale);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

// The page answers a press with start_dragging after a round trip, which may
// end after the release when the page is busy: the move then is the
// pointer's travel from press to release. A button the server already has up
// is not handed to the window manager either, which would otherwise move the
// window with the pointer until the next click.
bool start_dragging(GtkBackend& impl) {
  if (!impl.window || !impl.last_press) return false;
  const auto press = *impl.last_press;
  const GdkEventButton& e = press.event;
  impl.last_press.reset();
  int window_x = 0, window_y = 0;
  gtk_window_get_position(GTK_WINDOW(impl.window), &window_x, &window_y);
  if (press.released) {
    move_by(impl, window_x, window_y, press.release_x - e.x_root, press.release_y - e.y_root);
    return true;
  }
  GdkWindow* gw = gtk_widget_get_window(impl.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(gdk_get_default_root_window(), pointer, &x, &y, &state);
  if (!(state & GDK_BUTTON1_MASK)) {
    move_by(impl, window_x, window_y, x - e.x_root, y - e.y_root);
    return true;
  }
  impl.handed_move = GtkBackend::HandedMove{window_x, window_y, e.x_root, e.y_root};
  gtk_window_begin_move_drag(GTK_WINDOW(impl.window), static_cast<gint>(e.button), static_cast<gint>(e.x_root),
                             static_cast<gint>(e.y_root), e.time);
  return true;
}

void install_frame_handling(GtkBackend& impl) {
  GtkWidget* view = GTK_WIDGET(impl.view);
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &impl);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &impl);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &impl);
  if (impl.window_config->drag_drop_enabled) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &impl);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &impl);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &impl);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &impl);
  }
}

}  // namespace vostrel::shell
