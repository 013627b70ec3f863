/*
 * Runs update checks and installs on one worker thread that drains a task queue. Each result goes
 * back through the Post callback when one is set, or is delivered directly on the worker.
 * check_now tries the endpoints in order until one yields a manifest, offers it only when it is
 * newer than the running version, and records the offer under the mutex. download_and_install_now
 * fetches the chosen package, verifies its minisign signature and only then installs it.
 * Destruction stops the queue, aborts any transfer and joins the worker.
 */
#include "updater/updater.h"
#include <cctype>

#include "updater/install.h"
#include "updater/minisign.h"

namespace vostrel::updater {
namespace {

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string head = url.substr(0, 8);
  for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return head == "https://";
}

}  // namespace

Json UpdateInfo::to_json() const {
  Json j = Json::object();
  j["available"] = true;
  j["version"] = version;
  j["currentVersion"] = current_version;
  j["date"] = date ? Json(*date) : Json(nullptr);
  j["body"] = notes ? Json(*notes) : Json(nullptr);
  j["rawJson"] = raw;
  return j;
}

std::string user_agent(const std::string& current_version) { return "vostrel-updater/" + current_version; }

UpdaterEnvironment UpdaterEnvironment::detect(const std::string& current_version, std::string recorded_kind) {
  UpdaterEnvironment env;
  env.http = std::make_shared<CurlHttpClient>(user_agent(current_version));
  InstallProbe probe = current_install_probe(std::move(recorded_kind));
  env.package_kind = detect_package_kind(probe);
  env.platform_keys = updater::platform_keys(env.package_kind);
  // Without an install target the path stays empty, and download_and_install_now refuses an empty
  // path before downloading.
  if (auto target = updater::install_target(probe)) env.install_target = *target;
  env.may_replace = updater::may_replace;
  return env;
}

Updater::Updater(config::UpdaterSettings settings, std::string current_version, Post post)
    : Updater(settings, current_version, UpdaterEnvironment::detect(current_version), std::move(post)) {}

Updater::Updater(config::UpdaterSettings settings, std::string current_version, UpdaterEnvironment env, Post post)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      env_(std::move(env)),
      post_(std::move(post)) {
  // The worker starts in the body, after every member is initialised, because run() reads the
  // queue, mutex and flag at once.
  worker_ = std::thread([this] { run(); });
}

Updater::~Updater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued tasks are dropped unrun. A task already running finishes, but deliver discards its
    // results once stopping_ is set. Aborting the HTTP client cuts a transfer short, so join need
    // not wait for a whole download.
    queue_.clear();
  }
  if (env_.http) env_.http->abort();
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Updater::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Updater::deliver(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
  }
  // The mutex is released first, so a callback, which runs on the worker thread when no post_ is
  // set, can call back into the Updater.
  if (post_)
    post_(std::move(task));
  else
    task();
}

void Updater::run() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wake-ups. stopping_ is checked before the queue, so
      // pending tasks are abandoned at shutdown. Each task runs outside the lock.
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void Updater::check(CheckDone done) {
  enqueue([this, done = std::move(done)]() mutable {
    auto result = check_now();
    deliver([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

void Updater::download_and_install(UpdateInfo info, Progress progress, InstallDone done) {
  enqueue([this, info = std::move(info), progress = std::move(progress), done = std::move(done)]() mutable {
    Progress relay;
    if (progress) {
      // Progress reaches the caller through `Post` as well, at most once per sizes::kUpdateProgressEvery bytes.
      auto last = std::make_shared<std::uint64_t>(0);
      // The shared counter keeps the last reported byte count across calls. A call that reaches a
      // known total always passes, so the final size is reported even inside the throttle window.
      relay = [this, progress, last](std::uint64_t got, std::optional<std::uint64_t> total) {
        if (got - *last < sizes::kUpdateProgressEvery && (!total || got != *total)) return;
        *last = got;
        deliver([progress, got, total] { progress(got, total); });
      };
    }
    auto result = download_and_install_now(info, relay);
    deliver([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

void Updater::download_and_install_offered(Progress progress, InstallDone done) {
  auto offered = last_offered();
  if (!offered) {
    // Even this immediate failure goes through the queue and deliver, so done never runs inside
    // this call.
    enqueue([this, done = std::move(done)]() mutable {
      deliver([done = std::move(done)] { done(fail("no update has been offered")); });
    });
    return;
  }
  download_and_install(std::move(*offered), std::move(progress), std::move(done));
}

std::optional<UpdateInfo> Updater::last_offered() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

Result<std::optional<UpdateInfo>> Updater::check_now() {
  // With no endpoints configured, the result is "no update" rather than an error.
  if (settings_.endpoints.empty()) return std::optional<UpdateInfo>{};
  auto current = parse_semver(current_version_);
  if (!current) return fail("invalid running version `" + current_version_ + "`: " + current.error());
  // An update that could never be verified is not offered.
  if (auto key = parse_public_key(settings_.pubkey); !key) return fail(key.error());
  if (!env_.http) return fail("no HTTP client");

  std::optional<ReleaseManifest> manifest;
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    if (!is_https(endpoint)) {
      last_error = "the update endpoint must use https: " + endpoint;
      continue;
    }
    HttpRequest req;
    req.url = endpoint;
    req.headers = {"Accept: application/json"};
    req.max_bytes = sizes::kMaxUpdateManifest;
    auto res = env_.http->get(req);
    if (!res) {
      last_error = res.error();
      continue;
    }
    // A 204 ends the search at once without trying the remaining endpoints. Other failures move on
    // to the next endpoint, and only the last error is reported.
    if (res->status == 204) return std::optional<UpdateInfo>{};  // the host says: nothing newer
    if (res->status < 200 || res->status >= 300) {
      last_error = "the update endpoint answered with status " + std::to_string(res->status);
      continue;
    }
    auto parsed = parse_manifest(res->body);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return fail(last_error.empty() ? "could not fetch a valid release manifest" : last_error);
  // When nothing newer is found, offered_ is left unchanged.
  if (!is_newer(manifest->version, *current)) return std::optional<UpdateInfo>{};

  auto package = select_package(*manifest, env_.platform_keys);
  if (!package) return fail(package.error());
  UpdateInfo info;
  info.version = manifest->version.to_string();
  info.current_version = current_version_;
  info.date = manifest->pub_date;
  info.notes = manifest->notes;
  if (manifest->platforms) {
    for (const auto& key : env_.platform_keys) {
      // target names the first platform key found in platforms, the same one select_package picks
      // there; it stays unset for a top-level package.
      if (manifest->platforms->count(key)) {
        info.target = key;
        break;
      }
    }
  }
  info.package = std::move(*package);
  info.raw = manifest->raw;
  {
    std::lock_guard lock(mutex_);
    offered_ = info;
  }
  return std::optional<UpdateInfo>{std::move(info)};
}

Result<void> Updater::download_and_install_now(const UpdateInfo& info, const Progress& progress) {
  auto key = parse_public_key(settings_.pubkey);
  if (!key) return fail(key.error());
  if (!is_https(info.package.url)) return fail("the update package URL must use https: " + info.package.url);
  if (env_.install_target.empty()) return fail("the running executable could not be found");
  // A package puts the program where only the administrator may write: say
  // so before downloading anything rather than failing on the rename.
  if (env_.package_kind == "deb" && env_.may_replace && !env_.may_replace(env_.install_target))
    return fail("This copy of vostrel was installed from a Debian package, and only an administrator may replace " +
                env_.install_target.string() + ". Install the package of version " + info.version +
                " with apt instead.");
  if (!env_.http) return fail("no HTTP client");

  HttpRequest req;
  req.url = info.package.url;
  req.headers = {"Accept: application/octet-stream"};
  // The whole package is held in memory, capped by kMaxUpdatePackage. Progress goes to the
  // throttled relay, which may be empty.
  req.max_bytes = sizes::kMaxUpdatePackage;
  req.progress = progress;
  auto res = env_.http->get(req);
  if (!res) return fail(res.error());
  if (res->status < 200 || res->status >= 300)
    return fail("the package download answered with status " + std::to_string(res->status));

  // Nothing is written before the signature holds.
  if (auto ok = verify_minisign(*key, res->body, info.package.signature); !ok) return ok;
  if (auto ok = check_executable_package(res->body); !ok) return ok;
  return install_executable(env_.install_target, res->body);
}

}  // namespace vostrel::updater
