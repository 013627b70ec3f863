#!/usr/bin/env bash
# Builds the Debian package from an already built tree (make build) and prints
# its path: build/vostrel_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build/vostrel_${version}_amd64.deb"
# Only an optimised build goes into a package (its debug information is stripped).
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$type" in
  Release|RelWithDebInfo|MinSizeRel) ;;
  *) echo "$build is a '$type' build; a package needs Release or RelWithDebInfo" >&2; exit 1 ;;
esac
rm -f "$deb"
log=$(cd "$build" && cpack -G DEB 2>&1) || { echo "$log" >&2; exit 1; }
# Without dpkg-shlibdeps CPack only warns and leaves the dependencies out.
if grep -q 'dpkg-shlibdeps is not found' <<<"$log"; then
  echo "$log" >&2
  echo "the package would list no dependencies: dpkg-shlibdeps (dpkg-dev) is missing" >&2
  rm -f "$deb"
  exit 1
fi
[ -f "$deb" ] || { echo "$log" >&2; echo "no $deb" >&2; exit 1; }
echo "$deb"
