// The desktop's caret blink settings, so the editor's caret blinks and rests
// as GTK's own text views do.
#include "shell/gtk.internal.h"

namespace vostrel::shell {

CaretBlink GtkBackend::caret_blink() {
  CaretBlink c;
  gboolean blink = TRUE;
  gint time_ms = c.time_ms;
  gint timeout_s = c.timeout_s;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &time_ms, "gtk-cursor-blink-timeout",
                 &timeout_s, nullptr);
  }
  c.blink = blink;
  c.time_ms = time_ms;
  c.timeout_s = timeout_s;
  return c;
}

}  // namespace vostrel::shell
