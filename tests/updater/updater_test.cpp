/*
 * Drives Updater against FakeHttp, which answers each URL from a table and records every request,
 * while TempDir holds a fake executable and TestSigner supplies the public key setting and
 * manifest signatures. Each test builds an Updater from settings(), a current version and env().
 * It then calls check_now to fetch and judge a manifest, and download_and_install_now to fetch,
 * verify and replace the executable. The async test hands posted tasks back to its own thread and
 * runs them there. The last test checks that the real CurlHttpClient refuses schemes other than
 * https.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "updater/signer.h"
#include "updater/temp_dir.h"
#include "updater/updater.h"

namespace vostrel::updater {
namespace {

namespace fs = std::filesystem;
using testing::elf_bytes;
using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::TestSigner;
using testing::write_file;

// Answers from a table; records what was asked. Never touches the network.
class FakeHttp : public HttpClient {
 public:
  // Keyed by exact URL; a stored entry may itself be a failure, which get returns as is.
  std::map<std::string, Result<HttpResponse>> answers;
  std::vector<HttpRequest> requests;
  // Locked by get, so requests made from other threads append one at a time.
  std::mutex mutex;

  void answer(const std::string& url, long status, std::string body) {
    answers.insert_or_assign(url, Result<HttpResponse>(HttpResponse{status, std::move(body)}));
  }
  Result<HttpResponse> get(const HttpRequest& request) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    auto it = answers.find(request.url);
    if (it == answers.end()) return fail("request to " + request.url + " failed: no route");
    // Progress is reported once, with done and total both equal to the full body size; the async
    // test relies on this for its final progress value.
    if (it->second && request.progress) request.progress(it->second->body.size(), it->second->body.size());
    // Bodies larger than the request's max_bytes fail instead of being returned.
    if (it->second && it->second->body.size() > request.max_bytes) return fail("too large");
    return it->second;
  }
  void abort() override {}
};

const std::string kEndpoint = "https://updates.example.invalid/latest.json";
const std::string kPackageUrl = "https://updates.example.invalid/vostrel-0.6.0";

struct UpdaterFlow : ::testing::Test {
  TempDir dir;
  // Initialised from dir.path, so dir must stay declared before exe.
  fs::path exe = dir.path / "vostrel";
  TestSigner signer;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::string package = elf_bytes("the new program");

  // Tests compare against this exact content to prove the executable was left alone.
  void SetUp() override { write_file(exe, elf_bytes("the old program")); }

  config::UpdaterSettings settings(std::vector<std::string> endpoints = {kEndpoint}) {
    return {std::move(endpoints), signer.public_key_setting()};
  }
  // kind goes to platform_keys; with "deb" the check tries linux-x86_64-deb before linux-x86_64,
  // as the error message test shows.
  UpdaterEnvironment env(std::optional<std::string> kind = std::nullopt) { return {http, platform_keys(kind), exe}; }
  // One platform entry, linux-x86_64, pointing at kPackageUrl; the signature is stored verbatim,
  // so tests can pass placeholder text.
  std::string manifest(const std::string& version, const std::string& signature) {
    Json m = {{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2024-05-01T12:30:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signature}}}}}};
    return m.dump();
  }
};

TEST_F(UpdaterFlow, NoEndpointMeansNoRequestAndNoUpdate) {
  Updater u(settings({}), "0.5.0", env());
  auto r = u.check_now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(http->requests.empty());
}

TEST_F(UpdaterFlow, CheckOffersANewerReleaseOnly) {
  http->answer(kEndpoint, 200, manifest("0.6.0", signer.signature_setting(package)));
  Updater u(settings(), "0.5.0", env("deb"));
  auto r = u.check_now();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  const UpdateInfo& info = **r;
  EXPECT_EQ(info.version, "0.6.0");
  EXPECT_EQ(info.target, "linux-x86_64");
  EXPECT_EQ(info.package.url, kPackageUrl);
  // Compared as parsed JSON; rawJson must equal the fetched manifest, rebuilt here with the
  // signature the Updater read.
  Json page = info.to_json();
  EXPECT_EQ(page, Json::parse(R"({"available":true,"version":"0.6.0","currentVersion":"0.5.0",
      "date":"2024-05-01T12:30:00Z","body":"Faster start","rawJson":)" +
                              manifest("0.6.0", info.package.signature) + "}"));

  ASSERT_EQ(http->requests.size(), 1u);
  EXPECT_EQ(http->requests[0].url, kEndpoint);
  EXPECT_EQ(http->requests[0].headers, std::vector<std::string>{"Accept: application/json"});
  EXPECT_EQ(u.last_offered()->version, "0.6.0");

  // A placeholder signature suffices because check_now does not verify signatures; same, older and
  // pre-release versions of 0.5.0 all yield no offer.
  for (const char* same_or_older : {"0.5.0", "0.4.2", "0.5.0-rc.1"}) {
    http->answer(kEndpoint, 200, manifest(same_or_older, "sig"));
    auto none = u.check_now();
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << same_or_older;
  }
}

TEST_F(UpdaterFlow, CheckAnswersAndFailures) {
  Updater u(settings(), "0.5.0", env("deb"));
  // Status 204 is treated as no update, not as an error.
  http->answer(kEndpoint, 204, "");
  auto r = u.check_now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);

  http->answer(kEndpoint, 500, "oops");
  EXPECT_EQ(u.check_now().error(), "the update endpoint answered with status 500");
  http->answer(kEndpoint, 200, "<html>not json</html>");
  EXPECT_FALSE(u.check_now());
  http->answer(kEndpoint, 200, R"({"version":"0.6.0","pub_date":"soon","url":"https://h/p","signature":"s"})");
  EXPECT_EQ(u.check_now().error().rfind("invalid value for `pub_date`: ", 0), 0u);
  http->answer(kEndpoint, 200,
               R"({"version":"0.6.0","platforms":{"darwin-aarch64":{"url":"https://h/p","signature":"s"}}})");
  EXPECT_EQ(u.check_now().error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // With no route for the only endpoint, the check fails rather than reporting no update.
  http->answers.clear();
  EXPECT_FALSE(u.check_now());
}

TEST_F(UpdaterFlow, CheckTriesTheNextEndpointAndRefusesPlainHttp) {
  const std::string second = "https://mirror.example.invalid/latest.json";
  // The plain-http endpoint is answered with a higher version, so asking it would show in the
  // result.
  http->answer("http://updates.example.invalid/latest.json", 200, manifest("9.0.0", "s"));
  http->answer(second, 200, manifest("0.6.0", "s"));
  Updater u(settings({"http://updates.example.invalid/latest.json", kEndpoint, second}), "0.5.0", env());
  auto r = u.check_now();
  // kEndpoint has no answer here, so its failure moves the check on to the mirror, giving the two
  // recorded requests.
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.6.0");
  ASSERT_EQ(http->requests.size(), 2u) << "the plain-http endpoint is never asked";
  EXPECT_EQ(http->requests[0].url, kEndpoint);

  Updater only_http(settings({"http://updates.example.invalid/latest.json"}), "0.5.0", env());
  EXPECT_EQ(only_http.check_now().error(),
            "the update endpoint must use https: http://updates.example.invalid/latest.json");
}

TEST_F(UpdaterFlow, CheckFailsWithoutAUsableKey) {
  http->answer(kEndpoint, 200, manifest("0.6.0", "s"));
  // An empty public key setting fails the check before any request.
  Updater u({{kEndpoint}, ""}, "0.5.0", env());
  EXPECT_FALSE(u.check_now());
  EXPECT_TRUE(http->requests.empty());
}

TEST_F(UpdaterFlow, DownloadVerifiesBeforeInstalling) {
  for (bool prehashed : {true, false}) {
    // Restored each round because the previous round replaced it with the package.
    write_file(exe, elf_bytes("the old program"));
    http->answer(kEndpoint, 200, manifest("0.6.0", signer.signature_setting(package, prehashed)));
    http->answer(kPackageUrl, 200, package);
    Updater u(settings(), "0.5.0", env());
    auto info = u.check_now();
    // Both signature forms must pass, and the package request asks for octet-stream with the
    // package size limit.
    ASSERT_TRUE(info && *info);
    auto ok = u.download_and_install_now(**info, {});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(exe), package);
    EXPECT_EQ(u.relaunch_path(), exe);
    EXPECT_EQ(http->requests.back().headers, std::vector<std::string>{"Accept: application/octet-stream"});
    EXPECT_EQ(http->requests.back().max_bytes, sizes::kMaxUpdatePackage);
  }
}

TEST_F(UpdaterFlow, NothingIsWrittenWhenThePackageOrSignatureIsWrong) {
  TestSigner stranger({7, 7, 7, 7, 7, 7, 7, 7});
  std::string tampered = package;
  // Flips the lowest bit of the last byte, so the signature for the untouched package no longer
  // matches.
  tampered.back() ^= 1;
  // Signed with the right key but lacking the ELF header, so only a content check can refuse it.
  std::string not_elf = "#!/bin/sh\nrm -rf ~\n";
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    long status;
  } cases[] = {
      {"tampered package", tampered, signer.signature_setting(package), 200},
      {"other key", package, stranger.signature_setting(package), 200},
      {"garbage signature", package, "bm90IGEgc2lnbmF0dXJl", 200},
      {"signed but not an executable", not_elf, signer.signature_setting(not_elf), 200},
      {"not found", package, signer.signature_setting(package), 404},
  };
  // Each case passes the check, since signatures are checked only at download. It must then fail
  // to install, leave the old executable unchanged and leave exe as the directory's only entry, so
  // no partial download remains.
  for (const auto& c : cases) {
    http->answer(kEndpoint, 200, manifest("0.6.0", c.signature));
    http->answer(kPackageUrl, c.status, c.served);
    Updater u(settings(), "0.5.0", env());
    auto info = u.check_now();
    ASSERT_TRUE(info && *info) << c.name;
    EXPECT_FALSE(u.download_and_install_now(**info, {})) << c.name;
    EXPECT_EQ(read_file(exe), elf_bytes("the old program")) << c.name;
    EXPECT_EQ(entries(dir.path), 1) << c.name;
  }

  // A URL that is not https is refused before any request.
  Updater u(settings(), "0.5.0", env());
  // Built by hand to skip the check; only the package URL and signature are set.
  UpdateInfo info;
  info.package = {"http://updates.example.invalid/pkg", signer.signature_setting(package)};
  http->requests.clear();
  EXPECT_EQ(u.download_and_install_now(info, {}).error(),
            "the update package URL must use https: http://updates.example.invalid/pkg");
  EXPECT_TRUE(http->requests.empty());
}

TEST_F(UpdaterFlow, APackageInstallAsksForItsEntryAndSaysWhenItMayNotBeReplaced) {
  const std::string deb_url = "https://updates.example.invalid/vostrel-0.6.0-deb";
  Json m = {{"version", "0.6.0"},
            {"platforms",
             {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", signer.signature_setting(package)}}},
              {"linux-x86_64-deb", {{"url", deb_url}, {"signature", signer.signature_setting(package)}}}}}};
  http->answer(kEndpoint, 200, m.dump());
  http->answer(deb_url, 200, package);
  // may_replace stands in for the write check on the executable path, letting one test cover both
  // outcomes.
  auto deb_env = [&](bool writable) {
    UpdaterEnvironment e = env("deb");
    e.package_kind = "deb";
    e.may_replace = [writable](const fs::path&) { return writable; };
    return e;
  };

  Updater locked(settings(), "0.5.0", deb_env(false));
  auto info = locked.check_now();
  ASSERT_TRUE(info && *info);
  // The deb-specific entry wins over the generic one for a deb environment.
  EXPECT_EQ((*info)->target, "linux-x86_64-deb");
  EXPECT_EQ((*info)->package.url, deb_url);
  // Cleared so the next assertion sees only requests made by the install attempt.
  http->requests.clear();
  EXPECT_EQ(locked.download_and_install_now(**info, {}).error(),
            "This copy of vostrel was installed from a Debian package, and only an administrator may replace " +
                exe.string() + ". Install the package of version 0.6.0 with apt instead.");
  EXPECT_TRUE(http->requests.empty()) << "nothing is downloaded for an install that cannot happen";
  EXPECT_EQ(read_file(exe), elf_bytes("the old program"));

  // The administrator's own copy is replaced like any other.
  Updater admin(settings(), "0.5.0", deb_env(true));
  info = admin.check_now();
  ASSERT_TRUE(info && *info);
  auto ok = admin.download_and_install_now(**info, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(exe), package);
}

TEST_F(UpdaterFlow, AsyncCallsDeliverThroughPost) {
  http->answer(kEndpoint, 200, manifest("0.6.0", signer.signature_setting(package)));
  http->answer(kPackageUrl, 200, package);
  std::mutex m;
  std::vector<Updater::Task> posted;
  // The fourth argument receives each completion as a task; callbacks run only when the test runs
  // those tasks.
  Updater u(settings(), "0.5.0", env(), [&](Updater::Task t) {
    std::lock_guard lock(m);
    posted.push_back(std::move(t));
  });
  auto run_posted = [&] {
    // Swapped out under the lock and run after it is released, so a task that posts again does not
    // block on m.
    std::vector<Updater::Task> tasks;
    {
      std::lock_guard lock(m);
      tasks.swap(posted);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  };
  // Polls every 5 ms and runs whatever was posted meanwhile, since the promises are fulfilled only
  // inside posted tasks.
  auto wait_for = [&](auto& future) {
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) run_posted();
  };

  // Nothing offered yet.
  std::promise<Result<void>> early;
  auto early_f = early.get_future();
  // Called before any check, so there is no offered update to install.
  u.download_and_install_offered({}, [&](Result<void> r) { early.set_value(std::move(r)); });
  wait_for(early_f);
  EXPECT_EQ(early_f.get().error(), "no update has been offered");

  std::promise<Result<std::optional<UpdateInfo>>> checked;
  auto checked_f = checked.get_future();
  u.check([&](Result<std::optional<UpdateInfo>> r) { checked.set_value(std::move(r)); });
  wait_for(checked_f);
  auto r = checked_f.get();
  ASSERT_TRUE(r && *r);

  std::promise<Result<void>> installed;
  auto installed_f = installed.get_future();
  std::uint64_t last_progress = 0;
  // The progress callback gets bytes so far and an optional total; the last value must reach the
  // package size.
  u.download_and_install_offered([&](std::uint64_t got, std::optional<std::uint64_t>) { last_progress = got; },
                                 [&](Result<void> res) { installed.set_value(std::move(res)); });
  wait_for(installed_f);
  auto res = installed_f.get();
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(last_progress, package.size());
  EXPECT_EQ(read_file(exe), package);
}

// The real client speaks https only: other schemes fail before any connection.
TEST(CurlClient, RefusesEverySchemeButHttps) {
  CurlHttpClient client(user_agent("0.5.0"));
  for (const char* url : {"http://127.0.0.1:9/latest.json", "file:///etc/hostname", "ftp://127.0.0.1:9/x"}) {
    HttpRequest req;
    req.url = url;
    req.max_bytes = 1024;
    auto r = client.get(req);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().find("not supported"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vostrel::updater
