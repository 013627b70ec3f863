#include "app/startup.h"

#include <malloc.h>
#include <pthread.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/command_table.h"
#include "app/setup.h"
#include "assets/asset_bundle.h"
#include "shell/application.h"
#include "shell/backend.h"

#ifndef VOSTREL_UPDATE_ENDPOINT
#define VOSTREL_UPDATE_ENDPOINT ""
#endif
#ifndef VOSTREL_UPDATE_PUBKEY
#define VOSTREL_UPDATE_PUBKEY ""
#endif

namespace vostrel::app {
namespace {

struct ContextJob {
  std::shared_ptr<const assets::AssetProvider> bundle;
  std::optional<config::Context> result;
  std::string failure;
};

void* app_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    config::UpdaterSettings updater;
    if (std::strlen(VOSTREL_UPDATE_ENDPOINT) > 0) updater.endpoints.push_back(VOSTREL_UPDATE_ENDPOINT);
    updater.pubkey = VOSTREL_UPDATE_PUBKEY;
    job->result = config::build_app_context(std::move(job->bundle), std::move(updater));
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

// Builds the context on a short-lived thread with a large stack; exits 101
// when that thread cannot run.
config::Context build_context_on_thread(std::shared_ptr<const assets::AssetProvider> bundle) {
  ContextJob job{std::move(bundle), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, sizes::kContextThreadStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, app_context_thread, &job); err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    std::exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result) {
    if (!job.failure.empty()) std::fprintf(stderr, "%s\n", job.failure.c_str());
    std::fprintf(stderr, "the application context failed during its creation\n");
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace

int host_main(std::string_view installer_kind) {
  // Whole documents pass through the host as strings of many megabytes. With
  // glibc's moving threshold, once such a buffer is freed the next ones come
  // from the heap, which keeps their pages after they are freed; a fixed
  // threshold keeps every large buffer in its own mapping, given back on free.
  mallopt(M_MMAP_THRESHOLD, sizes::kMinMappedBuffer);
  auto bundle = std::make_shared<assets::AssetBundle>(assets::embedded_bundle());
  config::Context context = build_context_on_thread(std::move(bundle));

  auto state = std::make_shared<SetupState>();
  shell::Application* app_ptr = nullptr;
  // Made once the runtime exists; the page calls nothing before the window runs.
  std::optional<CommandRouter> router;
  auto handler = [&app_ptr, &router, state](std::string_view name, Json&& args, Reply reply) {
    return router->invoke(name, std::move(args), std::move(reply), Host{app_ptr, state->mcp.get()});
  };
  shell::Services services = make_services(context.updater, installer_kind);
  auto backend = shell::make_backend(context.identifier);
  if (!backend) {
    std::fprintf(stderr, "Fatal error: %s\n", backend.error().c_str());
    return 1;
  }
  auto built = shell::Application::build(
      std::move(*backend), std::move(context), handler, [state](shell::Application& app) { setup(app, *state); },
      std::move(services));
  if (!built) {
    std::fprintf(stderr, "Fatal error: %s\n", built.error().c_str());
    return 1;
  }
  app_ptr = built->get();
  switch ((*built)->claim_single_instance()) {
    case shell::Application::Claim::Claimed: break;
    case shell::Application::Claim::HandedOver: return 0;  // the running copy's window comes to the front
    // Nothing reached the running copy and no window opened: the start failed.
    case shell::Application::Claim::Locked:
      std::fprintf(stderr, "vostrel is already running with this configuration folder\n");
      return 1;
    case shell::Application::Claim::NotAnswering:
      std::fprintf(stderr, "vostrel is already running with this configuration folder but does not answer\n");
      return 1;
  }
  // The reads of the page's first frame start now, while the window and its page load.
  router.emplace(app_ptr->executor(), app_ptr->config_dir());
  int status = (*built)->run();
  // Its queue belongs to the runtime, which goes with the application.
  router.reset();
  return status;
}

}  // namespace vostrel::app
