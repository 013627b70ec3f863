// The application over a backend without a toolkit: which copy runs, how
// the window starts, and what the window's events turn into.
#include "shell/application.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/fake_backend.h"
#include "shell/instance.h"
#include "shell/page.h"

namespace vostrel::shell {
namespace {

namespace fs = std::filesystem;

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per process id, so parallel test processes do not share configuration homes or
    // instance locks.
    root_ = fs::temp_directory_path() / ("vostrel-app-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    // make() overwrites XDG_CONFIG_HOME, so the old value is kept for TearDown to restore, or to
    // clear the variable if it was unset.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_home_ = old;
  }
  void TearDown() override {
    if (old_config_home_) {
      ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }

  // An application in a configuration home of its own.
  std::unique_ptr<Application> make(const std::string& home, SetupHook setup = {}) {
    ::setenv("XDG_CONFIG_HOME", (root_ / home).c_str(), 1);
    // Ownership of the backend moves into the application, so the tests keep a raw pointer to
    // script the fake and read its call log afterwards.
    auto fake = std::make_unique<FakeBackend>();
    backend_ = fake.get();
    auto built = Application::build(std::move(fake), config::build_app_context(nullptr, {}), {}, std::move(setup));
    EXPECT_TRUE(built.ok());
    // On a failed build the EXPECT has already recorded the failure, and callers get null.
    return built ? std::move(*built) : nullptr;
  }

  fs::path root_;
  std::optional<std::string> old_config_home_;
  FakeBackend* backend_ = nullptr;
};

// Holds the lock of `dir` in a child until the returned function ends it.
std::function<void()> hold_in_child(const fs::path& dir) {
  // Two pipes are used: the child reports over ready whether it got the lock, then blocks reading
  // release until the returned function writes to it, so the lock stays held by another process
  // for exactly that span.
  int ready[2], release[2];
  // If a pipe cannot be made, no lock is held and the returned function does nothing.
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return [] {};
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ours = hold_instance_lock(dir) == InstanceLock::Ours;
    char c = ours ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  EXPECT_EQ(c, 'y');
  // The release function wakes the child so it exits and drops the lock, reaps it, and then closes
  // all four pipe ends in the parent.
  return [=] {
    (void)!::write(release[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  };
}

// Each row sets the bus answer and whether another process holds the folder lock. Owning the bus,
// or having no bus with a free lock, gives Claimed, and a handover gives HandedOver. No bus with a
// held lock gives Locked. A bus with no answer gives Claimed only when the lock is free, and
// NotAnswering otherwise.
TEST_F(ApplicationTest, ASecondCopyHandsOverWaitsForNoOneAndNeverRunsBesideTheFirst) {
  using C = Application::Claim;
  struct Case {
    const char* name;
    BusClaim bus;
    bool lock_held_elsewhere;
    C claim;
  } cases[] = {
      {"first-on-bus", BusClaim::Owned, false, C::Claimed},
      {"first-without-bus", BusClaim::Unavailable, false, C::Claimed},
      {"handed-over", BusClaim::HandedOver, true, C::HandedOver},
      {"without-bus", BusClaim::Unavailable, true, C::Locked},
      {"bus-hung-first", BusClaim::NoAnswer, false, C::Claimed},
      {"copy-stopped", BusClaim::NoAnswer, true, C::NotAnswering},
  };
  for (const auto& c : cases) {
    auto app = make(c.name);
    backend_->bus = c.bus;
    // The configuration home made by make() plus the application id, so the child locks the same
    // folder the application will try.
    const fs::path dir = root_ / c.name / "com.vostrel.app";
    std::function<void()> release = [] {};
    if (c.lock_held_elsewhere) release = hold_in_child(dir);
    EXPECT_EQ(app->claim_single_instance(), c.claim) << c.name;
    ASSERT_EQ(backend_->calls.size(), 1u) << c.name;
    // Exactly one bus call per copy, asking for the id extended by a further element, because a
    // configuration home other than the usual one gets an id of its own.
    EXPECT_TRUE(backend_->calls[0].starts_with("claim_bus_name com.vostrel.app.c")) << backend_->calls[0];
    // Drops the child's lock before the next row reuses the fixture.
    release();
  }
}

TEST_F(ApplicationTest, RunsTheWindowThenItsSetupThenTheQuitHooks) {
  std::vector<std::string> order;
  auto app = make("run", [&](Application&) { order.push_back("setup"); });
  app->on_quit([&] { order.push_back("quit"); });
  // Only de-AT survives these names: the encoding-suffixed form and the plain one map to the same
  // tag, and C is dropped.
  backend_->languages = {"de_AT.UTF-8", "de_AT", "C"};
  backend_->blink = {false, 500, 3};
  EXPECT_EQ(app->run(), 0);
  // The backend's calls go ahead of the hook records, so this checks that the window opened before
  // the loop ran and that setup was recorded before the quit hooks.
  order.insert(order.begin(), backend_->calls.begin(), backend_->calls.end());
  EXPECT_EQ(order, (std::vector<std::string>{"open_window", "run", "setup", "quit"}));
  const WindowSetup& s = backend_->setup;
  EXPECT_EQ(s.start_url, "vostrel://localhost/");
  EXPECT_EQ(s.scheme, "vostrel");
  EXPECT_EQ(s.languages, std::vector<std::string>{"de-AT"});
  // The backend's channel goes into the script that hands it to the page, ahead of the rest.
  EXPECT_EQ(s.start_scripts,
            (std::vector<std::string>{host_script(backend_->channel), caret_blink_script({false, 500, 3})}));
  ASSERT_NE(s.window, nullptr);
  EXPECT_EQ(s.window->label, "main");
  // After run returns, the fake has dropped its window, so emitting fails.
  EXPECT_EQ(app->emit("any", OrderedJson(nullptr)).error(), "the window is closed");
}

// Close, resize and drag events reach the page only after it registers for them through
// plugin:event|listen; before that, close_requested returns false and the other events are
// dropped, as the call list shows.
TEST_F(ApplicationTest, WindowEventsReachThePageOnlyWhileItListens) {
  auto app = make("events");
  // The fake's run loop calls this while the window is open, so these client calls act as events
  // of a live window.
  backend_->during_run = [&] {
    WebViewClient& client = *backend_->client;
    EXPECT_FALSE(client.close_requested()) << "before the page listens the window just closes";
    client.resized({800, 600});
    client.files_dragged(FileDrag{FileDrag::Kind::Enter, {}, PixelPoint{1, 2}});
    int answers = 0;
    for (const char* event : {kCloseRequested, kResized, kDragDrop}) {
      // Each listen goes through the page's transport as a page message would, and the callback
      // counts the successful answers.
      client.transport().receive(Json{{"cmd", "plugin:event|listen"}, {"args", {{"event", event}}}}, true,
                                 [&](Result<OrderedJson> r) { answers += r.ok(); });
    }
    ASSERT_EQ(answers, 3);
    EXPECT_TRUE(client.close_requested()) << "the page decides";
    client.resized({800, 600});
    client.files_dragged(FileDrag{FileDrag::Kind::Leave, {}, std::nullopt});
    // A name that is not UTF-8 appears in the payload as a NUL character followed by the byte's
    // hex digits.
    client.files_dragged(FileDrag{FileDrag::Kind::Drop, {"/tmp/a b.txt", "/tmp/caf\xE9"}, PixelPoint{3, 4}});

    EXPECT_TRUE(client.navigate(Navigation{.url = "vostrel://localhost/x"}));
    // A primary-button link meant for a new window is not loaded in the view; it is handed to the
    // system, which the call list records.
    EXPECT_FALSE(client.navigate(
        Navigation{.url = "https://example.org/", .new_window = true, .link_clicked = true, .primary_button = true}));
    EXPECT_FALSE(client.navigate(Navigation{.url = "https://example.org/"}));
    EXPECT_TRUE(client.is_app_page("vostrel://localhost/"));
    EXPECT_FALSE(client.is_app_page("vostrel://localhost.evil/"));
    // The asset is looked up by its path without the query, and is not found in this context.
    EXPECT_EQ(client.serve("vostrel://localhost/index.html?x").error(), "asset not found: /index.html");

    ASSERT_TRUE(app->emit("doc", OrderedJson{{"a", 1}}).ok());
    // Runs any work left posted so far before the loop ends.
    backend_->run_posted();
  };
  app->run();
  EXPECT_EQ(backend_->calls,
            (std::vector<std::string>{"open_window", "run", "send_event window://close-requested null",
                                      "send_event window://resized {\"height\":600,\"width\":800}",
                                      "send_event window://drag-drop {\"paths\":[],\"type\":\"leave\"}",
                                      "send_event window://drag-drop {\"paths\":[\"/tmp/a b.txt\","
                                      "\"/tmp/caf\\u0000E9\"],\"position\":{\"x\":3,\"y\":4},"
                                      "\"type\":\"drop\"}",
                                      "open_with_system https://example.org/", "send_event doc {\"a\":1}"}));
}

}  // namespace
}  // namespace vostrel::shell
