#pragma once
// The update service: asks the update host whether a newer release exists,
// downloads its package, verifies the signature and replaces the program.
// Blocking work runs on the service's own worker thread; the callbacks are
// handed to `Post` so the shell can run them on its main thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"
#include "common/sizes.h"
#include "config/context.h"
#include "updater/http.h"
#include "updater/manifest.h"

namespace vostrel::updater {

// An offered release, as the check found it.
struct UpdateInfo {
  std::string version;               // the release's version, normalised
  std::string current_version;       // the running version
  std::optional<std::string> date;   // `pub_date` as given (RFC 3339)
  std::optional<std::string> notes;  // `notes`
  std::string target;                // the platform key used, "" for a top-level package
  PackageRef package;                // url and signature; stays on the host side
  Json raw;                          // the manifest as received

  // What the page gets: {"available": true, "body", "currentVersion", "date",
  // "rawJson", "version"}; absent body and date are null. Downloads never
  // take their URL from the page (see download_and_install_offered).
  Json to_json() const;
};

// What the service works with besides its settings; `detect` fills it for
// this process, tests put in their own.
struct UpdaterEnvironment {
  std::shared_ptr<HttpClient> http;
  std::vector<std::string> platform_keys;   // lookup order in `platforms`
  std::filesystem::path install_target;     // the file an update replaces (empty: unknown)
  std::optional<std::string> package_kind;  // how the running copy was installed ("deb"), if known
  std::function<bool(const std::filesystem::path&)> may_replace;  // empty: assume so

  // `recorded_kind`: the installer kind the executable was built with.
  static UpdaterEnvironment detect(const std::string& current_version, std::string recorded_kind = {});
};

// User agent of the service's requests.
std::string user_agent(const std::string& current_version);

class Updater {
 public:
  using Task = std::function<void()>;
  // Runs a callback where the caller wants it (e.g. the GTK main loop);
  // the default runs it on the worker thread.
  using Post = std::function<void(Task)>;
  using CheckDone = std::function<void(Result<std::optional<UpdateInfo>>)>;
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  using InstallDone = std::function<void(Result<void>)>;

  Updater(config::UpdaterSettings settings, std::string current_version, Post post = {});
  Updater(config::UpdaterSettings settings, std::string current_version, UpdaterEnvironment env, Post post = {});
  // Stops a running transfer, drops queued work and joins the worker; the
  // callbacks of unfinished work are not called.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Asynchronous; `done` gets no value when no newer release exists, when the
  // host answers 204, or when no endpoint is configured.
  void check(CheckDone done);
  // Asynchronous: download, verify, install. Nothing is written unless the
  // signature holds. `progress` may be empty.
  void download_and_install(UpdateInfo info, Progress progress, InstallDone done);
  // The same for the release the last successful check offered (so the page
  // never supplies a URL); fails with "no update has been offered" otherwise.
  void download_and_install_offered(Progress progress, InstallDone done);

  // Blocking forms (the worker runs these).
  Result<std::optional<UpdateInfo>> check_now();
  Result<void> download_and_install_now(const UpdateInfo& info, const Progress& progress);

  std::optional<UpdateInfo> last_offered() const;
  // What to exec after a successful install (the installed file).
  const std::filesystem::path& relaunch_path() const { return env_.install_target; }

 private:
  void enqueue(Task task);
  void deliver(Task task);
  void run();

  config::UpdaterSettings settings_;
  std::string current_version_;
  UpdaterEnvironment env_;
  Post post_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::optional<UpdateInfo> offered_;
  std::thread worker_;
};

}  // namespace vostrel::updater
