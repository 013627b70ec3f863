// How the window looks to the desktop around it: its icon in every size the
// package installs, and GTK's dark variant while the page shows a dark theme.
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

// The page says whether its theme is light or dark by the colour scheme set on
// its root element (which the web view's own controls follow). This script, run in
// every page of the window, passes each change on; all it can tell the host
// is one of the two.
constexpr const char* kSchemeChannel = "vostrelScheme";
constexpr const char* kSchemeWatcher = R"js((() => {
  const root = document.documentElement;
  let told = null;
  const tell = () => {
    const dark = root.style.getPropertyValue('color-scheme') === 'dark';
    if (dark === told) return;
    told = dark;
    window.webkit.messageHandlers.vostrelScheme.postMessage(dark);
  };
  new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ['style'] });
  tell();
})();)js";

gboolean on_scheme(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  const bool dark = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (impl->window) {
    GtkSettings* settings = gtk_widget_get_settings(impl->window);
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (static_cast<bool>(current) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  JSCValue* nothing = jsc_value_new_undefined(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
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

void follow_page_darkness(GtkBackend& impl, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kSchemeChannel, nullptr);
  g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kSchemeChannel).c_str(),
                   G_CALLBACK(on_scheme), &impl);
  WebKitUserScript* script = webkit_user_script_new(kSchemeWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace vostrel::shell
