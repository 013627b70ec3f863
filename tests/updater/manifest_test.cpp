/*
 * Checks how a JSON release manifest is parsed and how a package for this platform is picked from
 * it. parse_manifest yields the version, optional notes and pub_date, an optional platforms map
 * and the raw JSON. select_package then walks a key list from platform_keys, so parsing and
 * selection are separate steps, each with its own error text. The last tests cover
 * detect_package_kind, which returns kinds such as "deb" or "appimage" (strings platform_keys
 * accepts), and dpkg_names_owner, which reads dpkg-query search output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "updater/manifest.h"

namespace vostrel::updater {
namespace {

// Keys are tried in order, so the package-specific entry wins over the generic linux-x86_64 one.
const std::vector<std::string> kDebKeys = {"linux-x86_64-deb", "linux-x86_64"};

TEST(Manifest, TopLevelForm) {
  auto m = parse_manifest(R"({"version":"v0.6.0","notes":"Fixes","pub_date":"2024-05-01T12:30:00Z",
                              "url":"https://example.invalid/vostrel","signature":"c2ln"})");
  ASSERT_TRUE(m) << m.error();
  // A leading v in the manifest's version is accepted and not kept, while parse_semver alone
  // refuses "v1.2.3".
  EXPECT_EQ(m->version.to_string(), "0.6.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-05-01T12:30:00Z");
  // Without a platforms object, the top-level url and signature form the only package.
  EXPECT_FALSE(m->platforms);
  auto pkg = select_package(*m, kDebKeys);
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg->url, "https://example.invalid/vostrel");
  EXPECT_EQ(pkg->signature, "c2ln");
  // raw keeps the whole JSON object, so fields the struct does not model stay reachable.
  EXPECT_EQ(m->raw["notes"], "Fixes");

  // Only `version` is required besides the package; nulls count as absent.
  m = parse_manifest(R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://h/p","signature":"s"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
}

TEST(Manifest, PlatformsFormAndFallbackOrder) {
  // When platforms is present, the top-level url is ignored, as the results below show.
  auto m = parse_manifest(R"({"version":"0.6.0","url":"https://top/ignored","signature":"t","platforms":{
      "linux-x86_64-deb":{"url":"https://h/deb","signature":"d"},
      "linux-x86_64":{"url":"https://h/generic","signature":"g"},
      "windows-x86_64":{"url":"https://h/win","signature":"w"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(select_package(*m, kDebKeys)->url, "https://h/deb");
  EXPECT_EQ(select_package(*m, platform_keys(std::nullopt))->url, "https://h/generic");
  // "appimage" also lands on the generic entry here, since no other listed key matches.
  EXPECT_EQ(select_package(*m, platform_keys("appimage"))->url, "https://h/generic");

  m = parse_manifest(R"({"version":"0.6.0","platforms":{"windows-x86_64":{"url":"https://h/win","signature":"w"}}})");
  ASSERT_TRUE(m) << m.error();
  auto pkg = select_package(*m, kDebKeys);
  ASSERT_FALSE(pkg);
  // The error lists every key tried, quoted and in order, so a log shows exactly what was looked
  // for.
  EXPECT_EQ(pkg.error(),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  EXPECT_EQ(select_package(*m, platform_keys(std::nullopt)).error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

TEST(Manifest, PlatformKeys) {
  EXPECT_EQ(platform_keys("deb"), kDebKeys);
  EXPECT_EQ(platform_keys(std::nullopt), std::vector<std::string>{"linux-x86_64"});
  // An empty kind is treated like no kind at all.
  EXPECT_EQ(platform_keys(""), std::vector<std::string>{"linux-x86_64"});
}

TEST(Manifest, Errors) {
  // Each expected text is only a prefix of the actual error; the invalid-version message goes on
  // with the parser's own reason, which is not pinned here.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0","url":"https://h/p","signature":"s"})", "invalid value for `version`: "},
      {R"({"version":1,"url":"https://h/p","signature":"s"})", "invalid type: integer for `version`"},
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"http://h/p","signature":"s"})",
       "the update package URL must use https: http://h/p"},
      {R"({"version":"1.0.0","url":"https://h/p","signature":"s","pub_date":"2024-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: the `month` component is out of range"},
      {R"({"version":"1.0.0","url":"https://h/p","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: the `year` component could not be parsed"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence for `platforms`, expected a map"},
      {R"([1,2])", "invalid type: sequence, expected a release manifest object"},
      {"<html>", ""},
      {"", ""},
  };
  for (auto [body, expected] : cases) {
    auto m = parse_manifest(body);
    ASSERT_FALSE(m) << body;
    // rfind(expected, 0) == 0 tests for a prefix; with an empty expected text it always holds, so
    // the last two cases only have to fail.
    EXPECT_EQ(m.error().rfind(expected, 0), 0u) << body << " -> " << m.error();
  }
  // A broken entry for our platform fails the lookup.
  auto m = parse_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})");
  ASSERT_TRUE(m);
  // The deb key is absent, so the lookup reaches linux-x86_64 and reports that entry's error
  // instead of treating it as not found.
  EXPECT_EQ(select_package(*m, kDebKeys).error(), "the update package URL must use https: http://h/p");
  m = parse_manifest(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})");
  // The missing signature is found only at selection time, after parse_manifest took the text.
  EXPECT_EQ(select_package(*m, kDebKeys).error(), "the `signature` field was not set on the updater response");
}

TEST(Manifest, PubDateIsRfc3339) {
  // Accepted: lower-case t and z, a leap day in a year divisible by 4 and by 400, fractions of any
  // digit count, and offsets with minutes.
  for (const char* good : {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-02-29T00:00:00+02:00",
                           "2000-02-29T23:59:59.123456789-11:30", "2020-06-22T19:25:57.0Z"})
    EXPECT_TRUE(check_rfc3339(good)) << good;
  // Refused: Feb 29 in 2023 and in 1900 (divisible by 100 but not 400), April 31, hour 24, minute
  // or second 60, a space separator, no offset, a dot without digits, a one-digit or out-of-range
  // offset hour, a bare date, trailing text, and month or day zero.
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z", "2024-05-01T12:00:60Z", "2024-05-01 12:00:00Z", "2024-05-01T12:00:00",
        "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+2:00", "2024-05-01T12:00:00+24:00", "2024-05-01",
        "2024-05-01T12:00:00Zx", "2024-00-10T00:00:00Z", "2024-05-00T00:00:00Z"})
    EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

TEST(PackageKind, AppImageDebOrPlainBuild) {
  InstallProbe probe;
  // dpkg as installed with our package: it knows /usr/bin/vostrel only.
  probe.dpkg_search = [](const std::filesystem::path& p) -> std::string {
    return p == "/usr/bin/vostrel" ? "vostrel: /usr/bin/vostrel\n" : "";
  };
  probe.executable = "/usr/bin/vostrel";
  EXPECT_EQ(detect_package_kind(probe), "deb");
  probe.executable = "/usr/local/bin/vostrel";  // under /usr but not dpkg's
  EXPECT_EQ(detect_package_kind(probe), std::nullopt);
  probe.executable = "/home/u/vostrel/build/vostrel";
  EXPECT_EQ(detect_package_kind(probe), std::nullopt);
  probe.appimage = "/home/u/Apps/vostrel.AppImage";
  probe.appdir = "/tmp/.mount_vostreAbC";
  EXPECT_EQ(detect_package_kind(probe), std::nullopt) << "variables inherited from another AppImage";
  probe.executable = "/tmp/.mount_vostreAbC/usr/bin/vostrel";
  // Only once the executable lies under appdir does the AppImage kind apply.
  EXPECT_EQ(detect_package_kind(probe), "appimage");
  probe.appimage = "";
  probe.executable = "/usr/bin/vostrel";
  // dpkg owns the path, but under a different package name, so it does not count.
  probe.package_name = "other";
  EXPECT_EQ(detect_package_kind(probe), std::nullopt);
  // What the executable records holds wherever it runs from.
  probe.recorded_kind = "deb";
  probe.executable = "/tmp/unpacked/usr/bin/vostrel";
  EXPECT_EQ(detect_package_kind(probe), "deb");
}

TEST(PackageKind, ReadsDpkgQuerySearchOutput) {
  struct Case {
    const char* output;
    bool ours;
  };
  // Owner lines read "packages: path"; the name may carry an architecture after a colon or be one
  // of several comma-separated owners, but it must match exactly, and so must the path.
  const Case cases[] = {
      {"vostrel: /usr/bin/vostrel\n", true},
      {"vostrel:amd64: /usr/bin/vostrel\n", true},
      {"other, vostrel: /usr/bin/vostrel\n", true},
      {"diversion by x from: /usr/bin/vostrel\ndiversion by x to: /usr/bin/vostrel.real\nx: /usr/bin/vostrel\n", false},
      {"vostrel-extra: /usr/bin/vostrel\n", false},
      {"vostrel: /usr/bin/vostrel-helper\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dpkg_names_owner(c.output, "/usr/bin/vostrel", "vostrel"), c.ours) << c.output;
}

}  // namespace
}  // namespace vostrel::updater
