#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Debian packages as root (or through sudo), then the npm packages from the
# committed lock files.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  libboost1.81-dev nlohmann-json3-dev libbrotli-dev libssl-dev libcurl4-openssl-dev libfontconfig-dev
  libgtest-dev googletest
  clang libclang-rt-14-dev clang-format
  nodejs
  xvfb xauth x11-utils xdotool xclip dbus-daemon openbox webkit2gtk-driver minisign
  at-spi2-core python3-gi gir1.2-atspi-2.0
  dpkg-dev file desktop-file-utils appstream lintian
  fonts-dejavu-core fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: install Node.js 20 or newer with npm" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "Node.js 20 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
for dir in ui e2e; do
  stamp="$dir/node_modules/.vostrel-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "npm ci in $dir/"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
