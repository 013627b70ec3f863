#!/usr/bin/env bash
# Checks a built Debian package: lintian, its fields and file list, the desktop
# entry and AppStream metadata through their validators, the icons, and that the
# executable unpacked from it starts and shows its window under a display.
set -uo pipefail
cd "$(dirname "$0")/.."
deb=${1:?usage: check-package.sh build/vostrel_<version>_amd64.deb}
version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
id=com.vostrel.app
status=0
problem() { echo "package: $*" >&2; status=1; }

info=$(dpkg-deb --info "$deb") || { echo "package: dpkg-deb cannot read $deb" >&2; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = vostrel ] || problem "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || problem "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || problem "Architecture is '$(field Architecture)'"
grep -q '^[^<>]* <[^<>@ ]\+@[^<>@ ]\+>$' <<<"$(field Maintainer)" || problem "Maintainer has no contact address: '$(field Maintainer)'"
depends=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libfontconfig1 libbrotli1; do
  grep -q "\b$lib\b" <<<"$depends" || problem "Depends lacks $lib: $depends"
done
# Japanese, Chinese and Korean labels need a font the base system lacks.
grep -q '\bfonts-noto-cjk\b' <<<"$(field Recommends)" || problem "Recommends lacks fonts-noto-cjk: '$(field Recommends)'"

contents=$(dpkg-deb --contents "$deb")
expected=(
  ./usr/bin/vostrel
  ./usr/share/applications/$id.desktop
  ./usr/share/metainfo/$id.metainfo.xml
)
for size in 32 64 128 256; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
expected+=(./usr/share/doc/vostrel/copyright ./usr/share/doc/vostrel/changelog.gz)
for path in "${expected[@]}"; do
  grep -q " $path\$" <<<"$contents" || problem "missing $path"
done
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/vostrel$' <<<"$contents" || problem "/usr/bin/vostrel is not root's 0755 file"

# Debian's own package checks: no errors (warnings are shown, not fatal).
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' ; [ "${PIPESTATUS[0]}" -eq 0 ] || problem "lintian reports errors"
else
  problem "lintian is missing (scripts/setup.sh installs it)"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
root=$tmp/root
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml

desktop-file-validate "$desktop" | grep -v '^.*: hint: ' ; [ "${PIPESTATUS[0]}" -eq 0 ] || problem "desktop-file-validate failed"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = vostrel ] || problem "Exec is '$(entry Exec)'"
[ "$(entry Icon)" = "$id" ] || problem "Icon is '$(entry Icon)'"
[ "$(entry StartupWMClass)" = "$id" ] || problem "StartupWMClass is '$(entry StartupWMClass)'"
# One main category (Utility) with its additional one; more main categories
# put the entry in several menus and draw a hint from the validator.
[ "$(entry Categories)" = "Utility;TextEditor;" ] || problem "Categories are '$(entry Categories)'"
hints=$(desktop-file-validate "$desktop" | grep ': hint: ')
[ -z "$hints" ] || problem "desktop-file-validate hints: $hints"

appstreamcli validate --no-net --no-color "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log" >&2; problem "appstreamcli validate failed"; }
grep -q "<release version=\"$version\"" "$metainfo" || problem "the metadata does not name version $version"

for size in 32 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  file -b "$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" || problem "$png: $(file -b "$png")"
done
file -b "$root/usr/bin/vostrel" | grep -q 'ELF 64-bit .* x86-64.*, stripped' || problem "the executable is not a stripped x86-64 ELF file"
# It must be the package build, which records its installer kind (updates go
# by it), not the plain one: stripped, the two differ only there.
package_build=$(dirname "$deb")/deb/vostrel
if strip -o "$tmp/package-build" "$package_build" 2>/dev/null; then
  cmp -s "$tmp/package-build" "$root/usr/bin/vostrel" || problem "/usr/bin/vostrel is not the package build $package_build"
else
  problem "no package build at $package_build to compare /usr/bin/vostrel with"
fi

# The unpacked program under a private display: it starts, maps its window
# with the class the desktop entry names, and shows the launcher's picture.
scripts/with-display.sh bash -c "cd e2e && VOSTREL_BIN='$root/usr/bin/vostrel' \
  VOSTREL_DESKTOP_ENTRY='$desktop' VOSTREL_ICONS='$root/usr/share/icons/hicolor' \
  node --test package/" || problem "the unpacked program did not show its window"

[ $status -eq 0 ] && echo "package: $deb passes"
exit $status
