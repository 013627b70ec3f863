/*
 * Keeps the application's state in an Impl that is also the web view's client, so the backend
 * calls serve, navigate, close_requested, resized, files_dragged and window_destroyed on it while
 * the loop runs. build moves the backend, context, handler, hook and services into the Impl. run
 * then creates the Transport, opens the first configured window, calls the set-up hook, runs the
 * backend loop, and afterwards runs the quit hooks and stops the runtime. Events reach the page
 * only while the page listens for them, and emit checks the atomic window_alive flag before
 * posting work to the main thread.
 */
#include "shell/application.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/runtime.h"
#include "common/utf8.h"
#include "shell/instance.h"
#include "shell/page.h"

namespace vostrel::shell {

struct Application::Impl final : WebViewClient {
  std::unique_ptr<Backend> backend;
  config::Context context;
  CommandHandler handler;
  SetupHook setup;
  Services services;
  std::vector<std::function<void()>> quit_hooks;
  std::unique_ptr<Runtime> runtime;  // made on first use
  std::mutex runtime_mutex;
  std::atomic<bool> window_alive{false};
  std::unique_ptr<Transport> transport_;  // made with the window; main thread only

  // The lock makes sure that two first calls from different threads cannot both make a Runtime;
  // every later call returns the same one.
  Runtime& runtime_instance() {
    std::lock_guard lock(runtime_mutex);
    if (!runtime) runtime = std::make_unique<Runtime>();
    return *runtime;
  }

  // WebViewClient
  Result<assets::ServedAsset> serve(std::string_view uri) override {
    // The path is computed before the check so that the failure text names it.
    const std::string path = asset_path(uri);
    if (!context.assets) return fail("asset not found: " + path);
    return assets::serve(*context.assets, path);
  }
  bool navigate(const Navigation& navigation) override {
    // OpenWithSystem hands the URL to the desktop but still stops the web view, so both it and
    // Refuse answer false.
    switch (judge_navigation(navigation, context.grant)) {
      case NavigationVerdict::Proceed: return true;
      case NavigationVerdict::OpenWithSystem: backend->open_with_system(navigation.url); break;
      case NavigationVerdict::Refuse: break;
    }
    return false;
  }
  bool is_app_page(std::string_view uri) const override { return is_app_origin(uri); }
  bool close_requested() override {
    // While the page listens, it decides; before that the window just closes.
    if (!is_listened(kCloseRequested)) return false;
    // The payload is the JSON text null; answering true keeps the window open until the page acts.
    backend->send_event(kCloseRequested, "null");
    return true;
  }
  void resized(PixelSize physical) override {
    if (!is_listened(kResized)) return;
    backend->send_event(kResized, to_compact_text(Json{{"width", physical.width}, {"height", physical.height}}));
  }
  void files_dragged(const FileDrag& drag) override {
    if (!is_listened(kDragDrop)) return;
    // Indexed by FileDrag::Kind, so this must stay in the enum's order Enter, Over, Leave, Drop:
    // Kind::Leave is 2, which gives "leave".
    static constexpr const char* kKinds[] = {"enter", "over", "leave", "drop"};
    Json paths = Json::array();
    for (const auto& p : drag.paths) paths.push_back(path_to_page_text(p.string()));
    Json payload = {{"type", kKinds[static_cast<int>(drag.kind)]}, {"paths", std::move(paths)}};
    // Leave has no position, so its payload carries no "position" key.
    if (drag.position) payload["position"] = {{"x", drag.position->x}, {"y", drag.position->y}};
    backend->send_event(kDragDrop, to_compact_text(payload));
  }
  // Clearing the flag makes emit refuse from here on.
  void window_destroyed() override { window_alive = false; }
  // Dereferences without a check; run creates transport_ before it opens the window, so this is
  // set whenever the backend calls it.
  Transport& transport() override { return *transport_; }
  // Answers false before run has made the transport, so no event is sent then.
  bool is_listened(std::string_view event) const { return transport_ && transport_->is_listened(event); }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  // A runtime exists only if executor or connection_executor was called at some point.
  if (impl_->runtime) impl_->runtime->stop();
}

Result<std::unique_ptr<Application>> Application::build(std::unique_ptr<Backend> backend, config::Context context,
                                                        CommandHandler handler, SetupHook setup, Services services) {
  // run takes windows.front(), which this check keeps valid.
  if (context.windows.empty()) return fail("no window configured");
  auto impl = std::make_unique<Impl>();
  impl->backend = std::move(backend);
  impl->context = std::move(context);
  impl->handler = std::move(handler);
  impl->setup = std::move(setup);
  impl->services = std::move(services);
  // Uses new because the constructor is private, which make_unique cannot reach.
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

Application::Claim Application::claim_single_instance() {
  auto dir = config::config_dir();
  const char* home = std::getenv("HOME");
  std::optional<std::filesystem::path> home_dir;
  // HOME is used only when it is an absolute path.
  if (home && home[0] == '/') home_dir = home;
  // Without a config folder, the id is the bare identifier and no lock is taken
  // (InstanceLock::None).
  const std::string id = dir ? instance_bus_id(impl_->context.identifier, *dir, home_dir) : impl_->context.identifier;

  // The desktop's convention first: the running copy owns the id on the
  // session bus and is activated through it. Without a bus the lock alone
  // decides; a copy that holds the name but does not answer (stopped, hung)
  // is found by the lock as well, and then nothing else is tried.
  const BusClaim bus = impl_->backend->claim_bus_name(id, kHandOverPatience);
  if (bus == BusClaim::HandedOver) return Claim::HandedOver;
  // The lock is tried only after the bus has not handed over.
  const InstanceLock lock = dir ? hold_instance_lock(*dir) : InstanceLock::None;
  // NoAnswer with our lock gives Claimed; NoAnswer with theirs or with none gives NotAnswering.
  if (bus == BusClaim::NoAnswer) return lock == InstanceLock::Ours ? Claim::Claimed : Claim::NotAnswering;
  // Unavailable or Owned: a lock held by another copy gives Locked, and anything else gives
  // Claimed.
  return lock == InstanceLock::Theirs ? Claim::Locked : Claim::Claimed;
}

int Application::run() {
  Impl& impl = *impl_;
  // Must come before open_window, because the client's transport() and is_listened read it.
  impl.transport_ = std::make_unique<Transport>(impl.context, impl.handler, impl.services, *impl.backend);
  WindowSetup setup;
  setup.window = &impl.context.windows.front();
  setup.icon = &impl.context.default_window_icon;
  setup.scheme = kScheme;
  setup.start_url = std::string(kOrigin) + "/";
  setup.languages = page_languages(impl.backend->system_languages());
  setup.start_scripts = {host_script(impl.backend->message_channel()), caret_blink_script(impl.backend->caret_blink())};
  // Set before the window opens, so an emit from the set-up hook is accepted.
  impl.window_alive = true;
  impl.backend->open_window(setup, impl);
  if (impl.setup) impl.setup(*this);
  impl.backend->run();
  impl.window_alive = false;
  // Quit hooks run while the runtime is still running, so servers on it can close.
  for (auto& fn : impl.quit_hooks) fn();
  if (impl.runtime) impl.runtime->stop();
  return 0;
}

void Application::post(std::function<void()> fn) { impl_->backend->post(std::move(fn)); }

void Application::on_quit(std::function<void()> fn) { impl_->quit_hooks.push_back(std::move(fn)); }

const config::Context& Application::context() const { return impl_->context; }

Result<std::filesystem::path> Application::config_dir() const { return config::config_dir(); }

Result<void> Application::emit(std::string_view event, const OrderedJson& payload) {
  if (!impl_->window_alive) return fail("the window is closed");
  Impl* impl = impl_.get();
  // Never waits for the main thread.
  impl->backend->post([impl, name = std::string(event), text = to_compact_text(payload)] {
    if (impl->backend->has_window()) impl->backend->send_event(name, text);
  });
  return {};
}

boost::asio::any_io_executor Application::executor() { return impl_->runtime_instance().executor(); }
boost::asio::any_io_executor Application::connection_executor() {
  return impl_->runtime_instance().connection_executor();
}

}  // namespace vostrel::shell
