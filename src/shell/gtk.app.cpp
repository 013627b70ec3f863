#include "common/fs_io.h"
#include "shell/gtk.internal.h"

namespace vostrel::shell {
namespace {

// ---- assets on our scheme ----------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  const gchar* raw_uri = webkit_uri_scheme_request_get_uri(request);
  auto served = impl->client->serve(raw_uri ? raw_uri : "");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes_owner = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Headers too, so scripts (fetch) see the media type as well as the loader.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served->mime_type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes)).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The shell decides; this only reads the navigation and carries it out.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
  const guint mods = webkit_navigation_action_get_modifiers(nav);
  Navigation n;
  n.url = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  n.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  n.link_clicked = webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  n.primary_button = webkit_navigation_action_get_mouse_button(nav) == 1;
  n.meta_or_alt = (mods & (GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD1_MASK)) != 0;
  n.ctrl_or_shift = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  if (impl->client->navigate(n)) return FALSE;  // let WebKit go on
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_view_close(WebKitWebView*, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  if (impl->window) gtk_widget_destroy(impl->window);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<GtkBackend*>(data)->client->close_requested();
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  impl->client->window_destroyed();
  gtk_main_quit();
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  const int scale = gtk_widget_get_scale_factor(widget);
  static_cast<GtkBackend*>(data)->client->resized({event->width * scale, event->height * scale});
  return FALSE;
}

void set_languages(WebKitWebContext* ctx, const std::vector<std::string>& langs) {
  if (langs.empty()) return;
  std::vector<const gchar*> ptrs;
  for (const auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(ctx, ptrs.data());
}

// Automation sessions: WebKit starts its automation server only when its own
// environment asks for it; the window's web view then serves the session.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkBackend*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// On a renderer that draws on the CPU, WebKit's compositing keeps redrawing
// the window (the rounded corners clip the editor's layers), a core's worth of
// work while idle; painting without it costs next to nothing and looks the same
// here (a blur of what lies behind the window is drawn in neither mode). With
// a GPU, or when the kind cannot be told, WebKit keeps its own choice.
bool renders_on_cpu(GtkBackend& impl) { return impl.gl_kind.valid() && impl.gl_kind.get() == GlKind::SoftwareOnly; }

// Without compositing WebKit never shares GPU buffers with the window, yet it
// sets up the renderer that would when its context is made, loading the GL
// driver (on a CPU renderer, a compiler among it) on the way to the first
// frame. Turned off before the context exists; a value the user set stays.
constexpr const char* kBufferRendererSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";
bool buffer_renderer_switched_off = false;

void choose_rendering(GtkBackend& impl, WebKitSettings* settings) {
  if (!impl.software_rendering) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void create_window(GtkBackend& impl, const WindowSetup& setup) {
  const config::WindowConfig& wc = *setup.window;
  const bool automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  impl.software_rendering = renders_on_cpu(impl);
  if (impl.software_rendering && !g_getenv(kBufferRendererSwitch)) {
    g_setenv(kBufferRendererSwitch, "1", TRUE);
    buffer_renderer_switched_off = true;
  }
  // The web view keeps its storage and cache in folders named after the
  // program; made here first, they are owner-only whatever the umask.
  for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()})
    (void)create_private_dir_all(std::filesystem::path(base) / impl.identifier);
  impl.web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl.web_context, setup.scheme.c_str(), on_scheme_request, &impl, nullptr);
  auto* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, setup.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup.scheme.c_str());
  set_languages(impl.web_context, setup.languages);
  if (automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_ipc(impl, manager);
  for (const auto& source : setup.start_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  choose_rendering(impl, settings);
  webkit_settings_set_enable_developer_extras(settings, wc.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  impl.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context, "user-content-manager",
                                   manager, "settings", settings, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  g_object_unref(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl.window = window;
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(wc.width), static_cast<int>(wc.height));
  if (wc.min_width && wc.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(*wc.min_width);
    geometry.min_height = static_cast<int>(*wc.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(impl.view, &clear);
  }
  give_window_icons(impl, setup);

  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(impl.view, "close", G_CALLBACK(on_web_view_close), &impl);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &impl);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &impl);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &impl);
  install_script_dialogs(impl);
  install_frame_handling(impl);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(impl.view));
  webkit_web_view_load_uri(impl.view, setup.start_url.c_str());
  gtk_widget_show_all(window);
  if (wc.focus) gtk_widget_grab_focus(GTK_WIDGET(impl.view));
}

struct Posted {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  static_cast<Posted*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

GtkBackend::~GtkBackend() = default;

void GtkBackend::open_with_system(const std::string& url) {
  // What the browser or file manager started here gets the desktop's own
  // rendering, not the switch this window set for itself.
  GAppLaunchContext* launch = g_app_launch_context_new();
  if (buffer_renderer_switched_off) g_app_launch_context_unsetenv(launch, kBufferRendererSwitch);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch, &err)) {
    if (err) g_error_free(err);
  }
  g_object_unref(launch);
}

void GtkBackend::open_window(const WindowSetup& setup, WebViewClient& web_client) {
  client = &web_client;
  window_config = setup.window;
  create_window(*this, setup);
}

void GtkBackend::send_event(const std::string& event, const std::string& payload_json) {
  if (!view) return;
  // The payload travels as an argument, never spliced into script text.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view, kEventCall, -1, g_variant_builder_end(&b), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void GtkBackend::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, free_posted);
}

// The registration on the session bus lasts until the process ends
// (GApplication unregisters only inside its own run loop) and the bus drops
// the name then; an activation after the window is gone finds nothing.
void GtkBackend::run() { gtk_main(); }

std::vector<std::string> GtkBackend::system_languages() {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  return names;
}

Result<std::unique_ptr<Backend>> make_backend(const std::string& identifier) {
  // Beside GTK's own start, so it costs no time.
  auto backend = std::make_unique<GtkBackend>(identifier, std::async(std::launch::async, probe_gl_kind));
  // The window's class (X11) and app id (Wayland) are the identifier, which the
  // desktop entry names, so docks pair the window with its entry and icon.
  g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");
  gdk_set_program_class(identifier.c_str());  // after init, which sets its own
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace vostrel::shell
