// Page to host: one script message handler with a reply. A message is the
// object {cmd, args}; the answer is the object {ok, value} or {ok, error}.
// Both travel as JavaScript values, read and built through the value API
// (gtk.values.cpp), so an answer is data and never runs as script.
#include <cstring>
#include <unistd.h>

#include "common/large_text.h"
#include "common/utf8.h"
#include "shell/gtk.internal.h"
#include "shell/gtk.values.h"

namespace vostrel::shell {
namespace {

constexpr std::size_t kMaxMessageBytes = 1024u * 1024u * 1024u;
constexpr int kMaxDepth = 256;

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// A text answer longer than this goes in parts of at most kAnswerPartBytes,
// which the page asks for all at once: the host makes the next part's value
// while the page's process takes in the last one, instead of one after the
// other for the whole text.
constexpr std::size_t kAnswerInPartsFrom = 4u * 1024 * 1024;
constexpr std::size_t kAnswerPartBytes = 2u * 1024 * 1024;
// Parts the page never took (it went away meanwhile) are dropped after this.
constexpr gint64 kAnswerPartsKeptMicros = 60 * G_USEC_PER_SEC;

JSCValue* answer_in_parts(Application::Impl& impl, JSCContext* js, std::string&& text) {
  const gint64 now = g_get_monotonic_time();
  std::erase_if(impl.answer_parts, [now](const auto& entry) { return now - entry.second.made > kAnswerPartsKeptMicros; });
  const std::string id = "a" + std::to_string(++impl.answers_in_parts);
  auto cuts = utf8_cuts(text, kAnswerPartBytes);
  const std::size_t count = cuts.size();
  impl.answer_parts[id] = Application::Impl::AnswerInParts{std::move(text), std::move(cuts), count, now};
  return js_answer_in_parts(js, id, count);
}

// {take: id, index}: one part of a long answer, as {ok: true, value}; the
// text is let go once every part is taken.
JSCValue* take_answer_part(Application::Impl& impl, JSCContext* js, const Json& message) {
  const Json& id = message["take"];
  const Json& index = message.contains("index") ? message["index"] : Json();
  auto it = id.is_string() ? impl.answer_parts.find(id.get<std::string>()) : impl.answer_parts.end();
  if (it == impl.answer_parts.end() || !index.is_number_unsigned() || index.get<std::uint64_t>() >= it->second.cuts.size()) {
    return js_answer(js, fail("malformed message"));
  }
  auto& answer = it->second;
  const std::size_t i = index.get<std::size_t>();
  const std::size_t from = i == 0 ? 0 : answer.cuts[i - 1];
  JSCValue* out = js_text_answer(js, std::string_view(answer.text).substr(from, answer.cuts[i] - from));
  if (--answer.left == 0) impl.answer_parts.erase(it);
  return out;
}

// A reply that may be completed from any thread; it hops to the main loop,
// where the answer is built as a value of the message's context.
Reply make_reply(Application::Impl& impl, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(PendingReply{webkit_script_message_reply_ref(reply),
                                                             JSC_CONTEXT(g_object_ref(js))});
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&impl, pending, answered](Result<OrderedJson> result) {
    if (answered->exchange(true)) return;
    auto held = std::make_shared<Result<OrderedJson>>(std::move(result));
    impl.owner->post([&impl, pending, held]() mutable {
      const bool long_text = held->ok() && held->value().is_string() &&
                             held->value().get_ref<const std::string&>().size() > kAnswerInPartsFrom;
      JSCValue* value = long_text
                            ? answer_in_parts(impl, pending->js, std::move(held->value().get_ref<std::string&>()))
                            : js_answer(pending->js, *held);
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
      held.reset();
    });
  };
}

// The message as JSON: the page's object, or JSON text as older pages and
// the test harness may still send.
Result<Json> read_message(JSCValue* value) {
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    auto parsed = parse_json_message(raw ? raw : "", StrictJsonLimits{kMaxMessageBytes, kMaxDepth, true, false});
    g_free(raw);
    return parsed;
  }
  if (jsc_value_is_object(value) && !jsc_value_is_array(value)) return json_from_js(value, kMaxDepth);
  return fail("malformed message");
}

// Long texts come ahead of their call in parts, each its own message
// {part, text, first} (the first also with the whole text's length), so that
// no single message holds the page for long while it is copied out; the call
// then carries {"vostrel:part": id} in the text's place, and the parts are put
// back together here.
constexpr const char* kPartKey = "vostrel:part";

Result<Json> store_part(Application::Impl& impl, Json& message) {
  if (!message["part"].is_string() || !message.contains("text") || !message["text"].is_string()) {
    return fail("malformed message");
  }
  std::string& held = impl.text_parts[message["part"].get<std::string>()];
  // A text's first part starts it afresh: what a page that went away left
  // under the same name is dropped.
  const bool first = message.contains("first") && message["first"] == true;
  if (first) held.clear();
  const auto& text = message["text"].get_ref<const std::string&>();
  std::size_t total = text.size();
  for (const auto& [id, part] : impl.text_parts) total += part.size();
  if (total > kMaxMessageBytes) {
    impl.text_parts.clear();
    return fail("message too long");
  }
  // The first part tells the whole text's length: room for all of it now
  // spares copying what came so far each time the text outgrows its buffer.
  const Json& length = message.contains("length") ? message["length"] : Json();
  if (first && length.is_number_unsigned()) {
    reserve_large_text(held, std::min<std::size_t>(length.get<std::uint64_t>(), kMaxMessageBytes - (total - text.size())));
  }
  held += text;
  return Json(nullptr);
}

// Puts every text sent in parts back in its place; false when a call names a
// part that never came.
bool join_parts(Application::Impl& impl, Json& value) {
  if (value.is_array()) {
    for (auto& item : value)
      if (!join_parts(impl, item)) return false;
    return true;
  }
  if (!value.is_object()) return true;
  if (value.size() == 1 && value.contains(kPartKey)) {
    const Json& id = value[kPartKey];
    if (!id.is_string()) return false;
    auto it = impl.text_parts.find(id.get<std::string>());
    if (it == impl.text_parts.end()) return false;
    value = Json(std::move(it->second));
    impl.text_parts.erase(it);
    return true;
  }
  for (auto& [key, item] : value.items())
    if (!join_parts(impl, item)) return false;
  return true;
}

Result<Json> not_found(const std::string& cmd) { return fail("command " + cmd + " not found"); }

Result<Json> window_command(Application::Impl& impl, const std::string& name, const Json& args) {
  GtkWindow* w = impl.window ? GTK_WINDOW(impl.window) : nullptr;
  if (!w) return fail("window not found");
  if (name == "set_title") {
    if (!args.contains("title") || !args["title"].is_string()) return fail("invalid args `title` for command `set_title`");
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
    // Same road as the window manager's close button.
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
  return not_found("plugin:window|" + name);
}

// Relaunch: the same executable replaces this process (the configuration
// folder lock is released by close-on-exec).
Result<Json> restart_process() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return fail("cannot locate the running executable");
  path[n] = '\0';
  std::string exe(path);
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
  char* argv[] = {exe.data(), nullptr};
  ::execv(exe.c_str(), argv);
  return fail("cannot restart: " + std::string(std::strerror(errno)));
}

void service_command(Application::Impl& impl, const std::string& service, const std::string& name, const Json& args,
                     Reply reply) {
  const std::string full = "plugin:" + service + "|" + name;
  if (service == "window") return reply(window_command(impl, name, args));
  if (service == "event") {
    if (name == "listen" || name == "unlisten") {
      if (!args.contains("event") || !args["event"].is_string()) {
        return reply(fail("invalid args `event` for command `" + name + "`"));
      }
      int& count = impl.listened[args["event"].get<std::string>()];
      count = name == "listen" ? count + 1 : std::max(0, count - 1);
      return reply(OrderedJson(nullptr));
    }
    return reply(not_found(full));
  }
  if (service == "dialog") {
    const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    if (name == "open") return dialog_open(impl, options, std::move(reply));
    if (name == "save") return dialog_save(impl, options, std::move(reply));
    if (name == "message") return dialog_message(impl, args, std::move(reply));
    return reply(not_found(full));
  }
  if (service == "opener" && name == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) return reply(fail("invalid args `url` for command `open_url`"));
    const auto url = args["url"].get<std::string>();
    if (auto ok = config::check_opener_url(impl.context.grant, url); !ok) return reply(fail(ok.error()));
    open_with_system(url);
    return reply(OrderedJson(nullptr));
  }
  if (service == "process" && name == "restart") {
    return reply(impl.services.relaunch ? impl.services.relaunch() : restart_process());
  }
  if (service == "updater") {
    if (name == "check" && impl.services.update_check) return impl.services.update_check(std::move(reply));
    if (name == "download_and_install" && impl.services.update_download_and_install) {
      return impl.services.update_download_and_install(std::move(reply));
    }
    return reply(not_found(full));
  }
  if (service == "app") {
    const auto& pkg = impl.context.package;
    if (name == "version") return reply(OrderedJson(pkg.version));
    if (name == "name") return reply(OrderedJson(pkg.name));
    if (name == "identifier") return reply(OrderedJson(impl.context.identifier));
    if (name == "supports_multiple_windows") return reply(OrderedJson(false));
    return reply(not_found(full));
  }
  reply(not_found(full));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* js_reply, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  const std::string own = std::string(kOrigin) + "/";
  const bool local = uri && std::strncmp(uri, own.c_str(), own.size()) == 0;

  auto message = read_message(value);
  if (message && message->is_object() && message->contains("take") && !message->contains("cmd")) {
    JSCValue* part = local ? take_answer_part(*impl, jsc_value_get_context(value), *message)
                           : js_answer(jsc_value_get_context(value), fail("malformed message"));
    webkit_script_message_reply_return_value(js_reply, part);
    g_object_unref(part);
    return TRUE;
  }
  Reply reply = make_reply(*impl, js_reply, jsc_value_get_context(value));
  if (message && message->is_object() && message->contains("part") && !message->contains("cmd")) {
    reply(local ? Result<OrderedJson>(store_part(*impl, *message)) : Result<OrderedJson>(fail("malformed message")));
    return TRUE;
  }
  if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    reply(fail("malformed message"));
    return TRUE;
  }
  const std::string cmd = (*message)["cmd"].get<std::string>();
  Json args = message->contains("args") ? std::move((*message)["args"]) : Json::object();
  if (!args.is_object()) args = Json::object();
  message->clear();
  if (!join_parts(*impl, args)) {
    reply(fail("malformed message"));
    return TRUE;
  }
  const config::Caller caller{impl->context.windows.front().label, impl->context.windows.front().label, local};
  if (auto admitted = config::admit(impl->context.grant, cmd, caller); !admitted) {
    reply(fail(admitted.error()));
    return TRUE;
  }

  if (cmd.starts_with("plugin:")) {
    const auto bar = cmd.find('|');
    if (bar == std::string::npos) {
      reply(not_found(cmd));
      return TRUE;
    }
    service_command(*impl, cmd.substr(7, bar - 7), cmd.substr(bar + 1), args, std::move(reply));
    return TRUE;
  }
  if (!impl->handler || !impl->handler(cmd, std::move(args), reply)) reply(not_found(cmd));
  return TRUE;
}

}  // namespace

void install_ipc(Application::Impl& impl, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vostrel", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::vostrel", G_CALLBACK(on_message), &impl);
}

}  // namespace vostrel::shell
