#!/usr/bin/env bash
# Every test: GoogleTest through CTest, the runtime and MCP tests under
# sanitizers, the interface's type checks, Vitest, then the end-to-end tests in
# the real program under a virtual display, the Debian package and its checks,
# then a short fuzzing run. Runs all suites, fails if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

# The sanitizer builds take minutes of compiling and no display: they run
# beside the suites below, and their output is shown when they end.
sanitize_log="$(mktemp "${TMPDIR:-/tmp}/vostrel-sanitize-XXXXXX")"
scripts/sanitize-tests.sh "$build" >"$sanitize_log" 2>&1 &
sanitize_pid=$!
trap 'kill $sanitize_pid 2>/dev/null; rm -f "$sanitize_log"' EXIT

echo "== C++ tests (CTest)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=1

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

echo "== Runtime and MCP tests under sanitizers (own build folders, these targets only)"
wait "$sanitize_pid" || status=1
cat "$sanitize_log"

echo "== Fuzzing (each target a few seconds from its corpus)"
fuzz/run.sh || status=1

exit $status
