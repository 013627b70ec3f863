/*
 * Stands in for the toolkit backend. Each operation the tests watch appends a line to calls, and
 * window queries answer from public fields the test sets. Dialogs complete at once with chosen or
 * answer_yes, and posted work queues until run_posted drains it. run() plays the event loop: it
 * logs, drains the queue, calls during_run, then tells the client the window was destroyed and
 * marks it gone.
 */
#pragma once
// A backend without a toolkit: it records each operation as a line, holds a
// window state the tests set, answers dialogs with what the test chose, and
// runs posted work when the test says.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace vostrel::shell {

class FakeBackend final : public Backend {
 public:
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  // The queue is checked again after each item, so work posted while draining runs in the same
  // call; the function is moved out before popping, which keeps it alive while it runs and posts
  // more.
  void run_posted() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
  void run() override {
    log("run");
    run_posted();
    if (during_run) during_run();
    // The client is told only if the window was not destroyed earlier, so window_destroyed reaches
    // it at most once per run.
    if (client && window) client->window_destroyed();
    window = false;
  }

  BusClaim claim_bus_name(const std::string& id, std::chrono::milliseconds) override {
    log("claim_bus_name " + id);
    return bus;
  }
  std::vector<std::string> system_languages() override { return languages; }
  CaretBlink caret_blink() override { return blink; }
  void open_with_system(const std::string& url) override { log("open_with_system " + url); }

  std::string message_channel() const override { return channel; }
  void open_window(const WindowSetup& s, WebViewClient& c) override {
    log("open_window");
    setup = s;
    client = &c;
    window = true;
  }
  void send_event(const std::string& name, const std::string& payload) override {
    log("send_event " + name + " " + payload);
  }
  bool has_window() const override { return window; }
  void set_title(const std::string& t) override {
    log("set_title " + t);
    window_title = t;
  }
  // title and the size and position queries log nothing, so commands that only read them leave
  // calls empty.
  std::string title() override { return window_title; }
  void minimize() override { log("minimize"); }
  void set_maximized(bool m) override {
    log(m ? "maximize" : "unmaximize");
    window_state.maximized = m;
  }
  WindowState state() override {
    // Each state read is logged, which is how the tests count reads of the window state.
    log("state");
    return window_state;
  }
  int scale_factor() override { return scale; }
  PixelSize size() override { return {600, 400}; }
  PixelPoint position() override { return {10, 20}; }
  bool start_dragging() override {
    log("start_dragging");
    return can_drag;
  }
  void request_close() override { log("request_close"); }
  void destroy_window() override {
    log("destroy_window");
    window = false;
  }
  void set_color_scheme(ColorScheme scheme) override {
    log(scheme == ColorScheme::Dark ? "color_scheme dark" : "color_scheme light");
  }
  void file_dialog(const FileDialog& d, std::function<void(std::vector<std::filesystem::path>)> done) override {
    log("file_dialog");
    file_dialogs.push_back(d);
    // Completes synchronously with the test's chosen paths, inside the call itself.
    done(chosen);
  }
  void message_dialog(const MessageDialog& d, std::function<void(bool)> done) override {
    log("message_dialog " + d.text);
    message_dialogs.push_back(d);
    done(answer_yes);
  }

  void log(std::string line) { calls.push_back(std::move(line)); }

  std::vector<std::string> calls;
  std::function<void()> during_run;  // what happens while the loop runs
  std::deque<std::function<void()>> posted;
  BusClaim bus = BusClaim::Unavailable;
  std::vector<std::string> languages;
  CaretBlink blink;
  // Script text reported as the message channel; the application wraps it into the page's first
  // start script.
  std::string channel = "(message) => Promise.resolve(message)";
  WindowSetup setup;
  WebViewClient* client = nullptr;
  // Starts true, so window commands work without open_window; run and destroy_window clear it.
  bool window = true;
  std::string window_title = "vostrel";
  WindowState window_state;
  int scale = 1;
  bool can_drag = true;
  std::vector<std::filesystem::path> chosen;
  bool answer_yes = true;
  std::vector<FileDialog> file_dialogs;
  std::vector<MessageDialog> message_dialogs;
};

}  // namespace vostrel::shell
