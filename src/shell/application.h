#pragma once
// Our desktop web-view shell: one frameless window whose content is the
// system web view, the interface served from the embedded assets, named
// commands from the page and named events to it.
//
// This library holds no toolkit: the window, its web view and the dialogs
// are a Backend's (backend.h), which the GTK/WebKitGTK files (gtk.*.cpp, a
// library of their own) implement.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/json_io.h"
#include "common/result.h"
#include "config/context.h"
#include "shell/backend.h"
#include "shell/transport.h"

namespace vostrel::shell {

class Application;
// How long a second start waits for the bus and for the running copy's
// answer before it gives up on handing over.
inline constexpr std::chrono::milliseconds kHandOverPatience{3000};
// Runs once when the event loop starts, right after the window is created.
using SetupHook = std::function<void(Application&)>;

class Application : public AppHandle {
 public:
  // Fails with a text when the context has no window.
  static Result<std::unique_ptr<Application>> build(std::unique_ptr<Backend> backend, config::Context context,
                                                    CommandHandler handler, SetupHook setup, Services services = {});
  ~Application() override;

  // Makes this process the one running copy for its configuration folder.
  // Otherwise another copy runs and this process should end without showing
  // anything: HandedOver when that copy was asked over the session bus to
  // bring its window to the front, Locked when it holds the folder's lock but
  // cannot be reached (no bus, or another one), NotAnswering when a copy
  // holds it that answers neither on the bus nor otherwise (stopped or hung).
  enum class Claim { Claimed, HandedOver, Locked, NotAnswering };
  Claim claim_single_instance();

  // Creates the window, runs the set-up hook and the event loop until the
  // window is destroyed.
  int run();

  // Runs `fn` on the main thread later; never blocks the caller.
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread when the event loop has ended, before the
  // runtime stops (servers on the runtime close while it still runs).
  void on_quit(std::function<void()> fn);

  const config::Context& context() const;

  // AppHandle
  Result<std::filesystem::path> config_dir() const override;
  Result<void> emit(std::string_view event, const OrderedJson& payload) override;
  boost::asio::any_io_executor executor() override;
  boost::asio::any_io_executor connection_executor() override;

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostrel::shell
