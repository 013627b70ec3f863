/* The reference for the startup benchmark: a GtkWindow holding one
 * WebKitWebView that shows a trivial page from its own scheme. It follows the
 * editor's shell in what costs time (own web context, own scheme, a 1200x800
 * window) and nothing else, and it serves WebDriver sessions the same way so
 * both programs are measured alike.
 *
 * With BENCH_PAGE_DIR set it serves the files of that folder instead
 * (bench://app/ is its index.html): the keystroke benchmark's bare editor.
 *
 * With BENCH_ROUND_TRIPS=n it times n round trips from the host into the
 * page and back, made as the editor's bridge makes them (a function called
 * in the page with its argument, answered by a script message with a
 * reply), a millisecond apart; prints "round-trips" and each time in ms, and
 * ends. The web view's own share of an MCP call that goes through the page. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div class=\"app\" data-app-ready=\"true\">Hello</div></body></html>";

static WebKitWebView* the_view;

static int trips_wanted;
static int trips_done;
static gint64 trip_sent_at;
static GString* trip_times;

static gboolean send_trip(gpointer data) {
  (void)data;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(trips_done));
  trip_sent_at = g_get_monotonic_time();
  webkit_web_view_call_async_javascript_function(the_view, "window.webkit.messageHandlers.echo.postMessage(n);", -1,
                                                 g_variant_builder_end(&args), NULL, NULL, NULL, NULL, NULL);
  return G_SOURCE_REMOVE;
}

static gboolean on_echo(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  (void)manager;
  (void)data;
  const gint64 now = g_get_monotonic_time();
  g_string_append_printf(trip_times, " %.3f", (double)(now - trip_sent_at) / 1000.0);
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (++trips_done < trips_wanted) {
    g_timeout_add(1, send_trip, NULL);
  } else {
    printf("round-trips%s\n", trip_times->str);
    fflush(stdout);
    gtk_main_quit();
  }
  return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  // The page settles first, as the editor's has before a client calls.
  if (event == WEBKIT_LOAD_FINISHED && trips_wanted > 0) g_timeout_add(500, send_trip, NULL);
}

static const char* mime_of(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  return "text/plain";
}

static void serve_from(const char* dir, WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  gchar* file = strstr(path, "..") ? NULL : g_build_filename(dir, path, NULL);
  gchar* body = NULL;
  gsize length = 0;
  if (!file || !g_file_get_contents(file, &body, &length, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* dir = g_getenv("BENCH_PAGE_DIR");
  if (dir && *dir) {
    serve_from(dir, request);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return the_view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-webview");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

static void on_close(WebKitWebView* view, gpointer window) {
  (void)view;
  gtk_widget_destroy(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != NULL;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", on_scheme_request, NULL, NULL);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const char* trips = g_getenv("BENCH_ROUND_TRIPS");
  trips_wanted = trips ? atoi(trips) : 0;
  if (trips_wanted > 0) {
    trip_times = g_string_new(NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", NULL);
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
  }
  the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                          "is-controlled-by-automation", automation, NULL));
  g_signal_connect(the_view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(the_view, "close", G_CALLBACK(on_close), window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
  webkit_web_view_load_uri(the_view, "bench://app/");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(the_view));
  gtk_main();
  return 0;
}
