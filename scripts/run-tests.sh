#!/usr/bin/env bash
# Every test: GoogleTest through CTest, the interface's type checks, Vitest,
# then the end-to-end tests in the real program under a virtual display, the
# Debian package and its checks, then a short fuzzing run. Runs all suites, fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== C++ tests (CTest)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

echo "== Runtime and MCP tests under sanitizers (own build folders, these targets only)"
scripts/sanitize-tests.sh "$build" || status=1

echo "== Interface type checks (svelte-check, tsc)"
(cd ui && npm run check --silent) || status=1

echo "== Interface tests (Vitest)"
(cd ui && npx vitest run) || status=1

echo "== End-to-end tests (real program under Xvfb)"
scripts/with-display.sh bash -c "cd e2e && VOSTREL_BIN='$PWD/$build/vostrel' npm test --silent" || status=1

echo "== Debian package (built from this build, checked, started unpacked)"
if deb=$(scripts/package.sh "$build"); then
  scripts/check-package.sh "$deb" || status=1
else
  status=1
fi

echo "== Fuzzing (each target a few seconds from its corpus)"
fuzz/run.sh || status=1

exit $status
