// WebKitGTK side of the transport (transport.h): the page's messages arrive
// on one script message handler with a reply, as JavaScript values read and
// built through the value API (gtk.values.cpp), so an answer is data and
// never runs as script. Everything else about a message is the transport's.
#include <cstring>

#include "shell/gtk.internal.h"
#include "shell/gtk.values.h"

namespace vostrel::shell {
namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// A reply that may be completed from any thread; it hops to the main loop,
// where the transport sees the answer and it is built as a value of the
// message's context.
Reply make_reply(Application::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))});
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&impl, pending, answered](Result<OrderedJson> result) {
    if (answered->exchange(true)) return;
    auto held = std::make_shared<Result<OrderedJson>>(std::move(result));
    impl.owner->post([&impl, pending, held]() mutable {
      JSCValue* value = js_answer(pending->js, impl.transport->outgoing(std::move(*held)));
      held.reset();
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
    });
  };
}

std::optional<Result<Json>> window_command(Application::Impl& impl, std::string_view name, const Json& args) {
  GtkWindow* w = impl.window ? GTK_WINDOW(impl.window) : nullptr;
  if (!w) return fail("window not found");
  if (name == "set_title") {
    if (!args.contains("title") || !args["title"].is_string())
      return fail("invalid args `title` for command `set_title`");
    gtk_window_set_title(w, args["title"].get<std::string>().c_str());
    return Json(nullptr);
  }
  if (name == "title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (name == "minimize") {
    gtk_window_iconify(w);
    return Json(nullptr);
  }
  if (name == "maximize") {
    gtk_window_maximize(w);
    return Json(nullptr);
  }
  if (name == "unmaximize") {
    gtk_window_unmaximize(w);
    return Json(nullptr);
  }
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    if (name == "internal_toggle_maximize" && !gtk_window_get_resizable(w)) return Json(nullptr);
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return Json(nullptr);
  }
  if (name == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (name == "is_minimized") {
    GdkWindow* gw = gtk_widget_get_window(impl.window);
    return Json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED));
  }
  if (name == "is_fullscreen") {
    GdkWindow* gw = gtk_widget_get_window(impl.window);
    return Json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN));
  }
  if (name == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
  if (name == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (name == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (name == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(impl.window)));
  if (name == "is_maximizable" || name == "is_minimizable" || name == "is_closable" || name == "is_enabled") {
    return Json(true);
  }
  if (name == "is_always_on_top") return Json(false);
  if (name == "scale_factor") return Json(gtk_widget_get_scale_factor(impl.window));
  if (name == "inner_size" || name == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    const int s = gtk_widget_get_scale_factor(impl.window);
    return Json{{"width", width * s}, {"height", height * s}};
  }
  if (name == "inner_position" || name == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    const int s = gtk_widget_get_scale_factor(impl.window);
    return Json{{"x", x * s}, {"y", y * s}};
  }
  if (name == "get_all_windows") return Json::array({impl.context.windows.front().label});
  if (name == "start_dragging") {
    if (!start_dragging(impl)) return fail("no button press to drag from");
    return Json(nullptr);
  }
  if (name == "close") {
    // The same way in as the window manager's close button.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(impl.window)));
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    return Json(nullptr);
  }
  if (name == "destroy") {
    // After the answer is on its way.
    impl.owner->post([&impl] {
      if (impl.window) gtk_widget_destroy(impl.window);
    });
    return Json(nullptr);
  }
  return std::nullopt;
}

class GtkToolkit final : public Toolkit {
 public:
  explicit GtkToolkit(Application::Impl& impl) : impl_(impl) {}
  std::optional<Result<Json>> window_command(std::string_view name, const Json& args) override {
    return shell::window_command(impl_, name, args);
  }
  void dialog_open(const Json& options, Reply reply) override { shell::dialog_open(impl_, options, std::move(reply)); }
  void dialog_save(const Json& options, Reply reply) override { shell::dialog_save(impl_, options, std::move(reply)); }
  void dialog_message(const Json& args, Reply reply) override { shell::dialog_message(impl_, args, std::move(reply)); }
  void open_with_system(const std::string& url) override { shell::open_with_system(url); }

 private:
  Application::Impl& impl_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* js_reply, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  const std::string own = std::string(kOrigin) + "/";
  const bool local = uri && std::strncmp(uri, own.c_str(), own.size()) == 0;
  JSCContext* js = jsc_value_get_context(value);

  auto message = jsc_value_is_object(value) && !jsc_value_is_array(value) ? json_from_js(value, kMessageMostDepth)
                                                                          : Result<Json>(fail("malformed message"));
  if (message && Transport::asks_for_chunk(*message)) {
    JSCValue* answer = nullptr;
    impl->transport->take_chunk(*message, local, [&](Result<std::string_view> chunk) {
      answer = chunk ? js_text_answer(js, *chunk) : js_answer(js, fail(chunk.error()));
    });
    webkit_script_message_reply_return_value(js_reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  Reply reply = make_reply(*impl, js_reply, js);
  if (!message) {
    reply(fail("malformed message"));
    return TRUE;
  }
  impl->transport->receive(std::move(*message), local, std::move(reply));
  return TRUE;
}

}  // namespace

void install_ipc(Application::Impl& impl, WebKitUserContentManager* manager) {
  impl.toolkit = std::make_unique<GtkToolkit>(impl);
  impl.transport = std::make_unique<Transport>(impl.context, impl.handler, impl.services, *impl.toolkit);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vostrel", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vostrel", G_CALLBACK(on_message), &impl);
}

}  // namespace vostrel::shell
