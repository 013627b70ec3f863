// WebKitGTK side of the transport (transport.h): the page's messages arrive
// on one script message handler with a reply, as JavaScript values read and
// built through the value API (gtk.values.cpp), so an answer is data and
// never runs as script. Everything else about a message is the transport's.
#include "shell/gtk.internal.h"
#include "shell/gtk.values.h"

namespace vostrel::shell {
namespace {

// The script message handler's name; only message_channel() names it to the page.
constexpr const char* kHandlerName = "vostrel";

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// A reply that may be completed from any thread; it hops to the main loop,
// where the transport sees the answer and it is built as a value of the
// message's context.
Reply make_reply(GtkBackend& impl, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))});
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [&impl, pending, answered](Result<OrderedJson> result) {
    if (answered->exchange(true)) return;
    auto held = std::make_shared<Result<OrderedJson>>(std::move(result));
    impl.post([&impl, pending, held]() mutable {
      JSCValue* value = js_answer(pending->js, impl.client->transport().outgoing(std::move(*held)));
      held.reset();
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
    });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* js_reply, gpointer data) {
  auto* impl = static_cast<GtkBackend*>(data);
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  const bool local = uri && impl->client->is_app_page(uri);
  JSCContext* js = jsc_value_get_context(value);

  auto message = jsc_value_is_object(value) && !jsc_value_is_array(value) ? json_from_js(value, kMaxMessageDepth)
                                                                          : Result<Json>(fail("malformed message"));
  if (message && Transport::asks_for_chunk(*message)) {
    JSCValue* answer = nullptr;
    impl->client->transport().take_chunk(*message, local, [&](Result<std::string_view> chunk) {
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
  impl->client->transport().receive(std::move(*message), local, std::move(reply));
  return TRUE;
}

}  // namespace

// The handler, taken once when the start script runs; its postMessage answers
// a promise of the reply.
std::string GtkBackend::message_channel() const {
  return std::string("((handler) => (message) => handler.postMessage(message))(window.webkit.messageHandlers.") +
         kHandlerName + ")";
}

void install_ipc(GtkBackend& impl, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &impl);
}

}  // namespace vostrel::shell
