#pragma once
// The release manifest that the update host answers with, and the choice of
// the package for this platform.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/result.h"
#include "updater/semver.h"

namespace vostrel::updater {

struct PackageRef {
  std::string url;        // where the package lies
  std::string signature;  // Base64 of its minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text, checked
  // Either `platforms` (target key -> package) or one package at the top level.
  std::optional<std::map<std::string, Json>> platforms;
  std::optional<PackageRef> package;
  Json raw;  // the manifest as received
};

// Parses a manifest body. Errors name the field, e.g.
// "invalid value for `pub_date`: the `month` component is out of range".
Result<ReleaseManifest> parse_manifest(std::string_view body);

// Picks the package: the first of `keys` present in `platforms`, or the
// top-level package. Fails with "None of the fallback platforms `[...]` were
// found in the response `platforms` object".
Result<PackageRef> select_package(const ReleaseManifest& manifest, const std::vector<std::string>& keys);

// "linux-x86_64-{kind}" then "linux-x86_64"; only the latter without a kind.
std::vector<std::string> platform_keys(const std::optional<std::string>& kind);

// Checks an RFC 3339 date-time ("2024-05-01T12:30:00Z", "...+02:00",
// optional fraction); the error says which component is wrong.
Result<void> check_rfc3339(std::string_view text);

// What tells how the running copy was installed.
struct InstallProbe {
  std::string recorded_kind;            // the installer kind the executable was built with ("deb"), or ""
  std::optional<std::string> appimage;  // $APPIMAGE and $APPDIR, set by the AppImage runtime
  std::optional<std::string> appdir;
  std::filesystem::path executable;  // the running executable, resolved
  // What `dpkg-query --search` prints for a path ("" when no package has
  // it); the real query when empty.
  std::function<std::string(const std::filesystem::path&)> dpkg_search;
  std::string package_name = "vostrel";
};

// The package kind of the running copy: the kind the executable records when
// it was built for a package; otherwise "appimage" when started from an
// AppImage (the executable lies in the image's mount, $APPDIR: the variables
// alone may be inherited from another AppImage program), "deb" when the executable lies under /usr and dpkg says our
// package installed it, otherwise none (a plain build, which only the generic
// platform key serves). Other installers are not recognised.
std::optional<std::string> detect_package_kind(const InstallProbe& probe);

// Whether `dpkg-query --search` output says `package` installed `path`.
bool dpkg_names_owner(std::string_view search_output, std::string_view path, std::string_view package);

// The probe for this process, which was built recording `recorded_kind`.
InstallProbe current_install_probe(std::string recorded_kind = {});

}  // namespace vostrel::updater
