// The desktop's caret blink settings, handed to the page before its scripts
// run, so the editor's caret blinks and rests as GTK's own text views do.
#include <string>

#include "shell/gtk.internal.h"

namespace vostrel::shell {

void hand_caret_blink_to_page(WebKitUserContentManager* manager) {
  gboolean blink = TRUE;
  gint time_ms = 1200;
  gint timeout_s = 10;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &time_ms, "gtk-cursor-blink-timeout",
                 &timeout_s, nullptr);
  }
  const std::string source =
      "window.__vostrelCaretBlink = Object.freeze({ blink: " + std::string(blink ? "true" : "false") +
      ", timeMs: " + std::to_string(time_ms) + ", timeoutS: " + std::to_string(timeout_s) + " });";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace vostrel::shell
