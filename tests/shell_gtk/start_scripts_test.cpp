// The scripts the shell runs before the page's own, run in JavaScriptCore as
// the web view runs them: with this backend's message channel over a stand-in
// for WebKit's message handler, and a stand-in for the page's document.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk.internal.h"
#include "shell/page.h"

namespace vostrel::shell {
namespace {

// What the web view gives a start script, reduced to what the scripts use:
// the message handler records each message and answers as the host would; the
// root element holds its `color-scheme` and tells its observers of a change.
constexpr const char* kWebView = R"js(
var window = globalThis;
var posted = [];
window.webkit = { messageHandlers: { vostrel: { postMessage: (m) => (posted.push(m), Promise.resolve({ ok: true, value: null })) } } };
var observers = [];
var MutationObserver = class {
  constructor(fn) { this.fn = fn; }
  observe(target, options) { observers.push({ fn: this.fn, target, options }); }
};
var whenLoaded = [];
var root = { style: { scheme: '', getPropertyValue(name) { return name === 'color-scheme' ? this.scheme : ''; } } };
var document = { documentElement: null, addEventListener(type, fn) { if (type === 'DOMContentLoaded') whenLoaded.push(fn); } };
function setScheme(value) {
  root.style.scheme = value;
  for (const o of observers) if (o.target === root && o.options.attributeFilter.includes('style')) o.fn([]);
}
function load() { document.documentElement = root; for (const fn of whenLoaded.splice(0)) fn(); }
)js";

class StartScripts : public ::testing::Test {
 protected:
  StartScripts() : js_(jsc_context_new()) { run(kWebView); }
  ~StartScripts() override { g_object_unref(js_); }

  // Runs `script`; answers the JSON text of its value, or the exception's message.
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(js_, script.c_str(), -1);
    std::string out;
    if (JSCException* e = jsc_context_get_exception(js_)) {
      out = std::string("exception: ") + jsc_exception_get_message(e);
      jsc_context_clear_exception(js_);
    } else if (char* json = jsc_value_to_json(value, 0)) {
      out = json;
      g_free(json);
    }
    g_object_unref(value);
    return out;
  }

  std::string host_script_of_this_backend() {
    GtkBackend backend("com.vostrel.test", {});
    return host_script(backend.message_channel());
  }

  JSCContext* js_;
};

TEST_F(StartScripts, ThePagePostsThroughAFrozenHostThatReachesTheMessageHandler) {
  run("document.documentElement = root;");
  run(host_script_of_this_backend());
  run("posted.length = 0;");
  EXPECT_EQ(run("window.__vostrelHost.post({ cmd: 'get_settings', args: {} }).then((a) => (window.answer = a)); 0"),
            "0");
  EXPECT_EQ(run("posted"), R"([{"cmd":"get_settings","args":{}}])");
  EXPECT_EQ(run("answer"), R"({"ok":true,"value":null})");

  // The page can neither replace the host nor its post, nor reach another
  // handler by replacing WebKit's after the start.
  run("window.__vostrelHost = { post: () => 'stolen' }; window.__vostrelHost.post = () => 'stolen';"
      "delete window.__vostrelHost;");
  EXPECT_EQ(run("Object.isFrozen(window.__vostrelHost)"), "true");
  run("window.webkit.messageHandlers.vostrel = { postMessage: () => 'elsewhere' };");
  run("posted.length = 0; window.__vostrelHost.post('text');");
  EXPECT_EQ(run("posted"), R"(["text"])");
}

TEST_F(StartScripts, TellTheHostThePagesColourSchemeEachTimeItChanges) {
  run("document.documentElement = root;");
  run(host_script_of_this_backend());
  EXPECT_EQ(run("posted"), R"([{"colorScheme":"light"}])");
  run("setScheme('dark'); setScheme('dark'); setScheme('light'); setScheme(''); setScheme('dark');");
  EXPECT_EQ(run("posted.map((m) => m.colorScheme).join()"), R"("light,dark,light,dark")");
}

TEST_F(StartScripts, WatchTheColourSchemeFromWhenTheRootElementExists) {
  // At document start the page may have no root element yet.
  run(host_script_of_this_backend());
  EXPECT_EQ(run("posted"), "[]");
  run("root.style.scheme = 'dark'; load();");
  EXPECT_EQ(run("posted"), R"([{"colorScheme":"dark"}])");
  run("setScheme('light');");
  EXPECT_EQ(run("posted.map((m) => m.colorScheme).join()"), R"("dark,light")");
}

TEST_F(StartScripts, CaretBlinkCarriesTheDesktopsSettingsFrozen) {
  run(caret_blink_script({false, 530, 3}));
  EXPECT_EQ(run("window.__vostrelCaretBlink"), R"({"blink":false,"timeMs":530,"timeoutS":3})");
  run("window.__vostrelCaretBlink.timeMs = 0;");
  EXPECT_EQ(run("window.__vostrelCaretBlink.timeMs"), "530");
  run(caret_blink_script({true, 1200, 10}));
  EXPECT_EQ(run("window.__vostrelCaretBlink"), R"({"blink":true,"timeMs":1200,"timeoutS":10})");
}

}  // namespace
}  // namespace vostrel::shell
