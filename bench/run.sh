#!/usr/bin/env bash
# Runs the benchmarks against a build: bench/run.sh <build dir> [startup|idle|editor|keys|documents|drafts|session|mcp]...
# BENCH_BEFORE=<another vostrel binary> adds it to startup, idle, keys, documents, drafts, session and the MCP crowds, interleaved, as a before/after.
# Needs a display (make bench provides one through scripts/with-display.sh).
# Prints figures; exits non-zero only when a benchmark could not run at all.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
shift || true
[[ "$build" = /* ]] || build="$root/$build"
app="$build/vostrel"
bare="$build/bench/bench_bare_webview"
which=("$@")
[ ${#which[@]} -gt 0 ] || which=(startup idle editor keys documents drafts session mcp)

for f in "$app" "$bare"; do
  if [ ! -x "$f" ]; then
    echo "bench: $f is missing; build it with: cmake --build $build --target benchmarks" >&2
    exit 2
  fi
done

status=0
for b in "${which[@]}"; do
  echo "== $b"
  case "$b" in
    startup) timeout 900 node "$root/bench/startup/startup.mjs" "$app" "$bare" || status=1 ;;
    idle) timeout 400 node "$root/bench/idle/idle.mjs" "$app" "$bare" || status=1 ;;
    editor) VOSTREL_BIN="$app" timeout 420 node "$root/bench/editor/editor.mjs" || status=1 ;;
    keys) timeout 900 node "$root/bench/keys/keys.mjs" "$app" "$bare" "$build/bench/bench_keys_to_screen" || status=1 ;;
    documents) timeout 1800 node "$root/bench/documents/documents.mjs" "$app" ${BENCH_BEFORE:-} || status=1 ;;
    drafts) timeout 3600 node "$root/bench/drafts/drafts.mjs" "$app" "$build/bench/bench_draft_read" ${BENCH_BEFORE:-} || status=1 ;;
    session) VOSTREL_BIN="$app" timeout 600 node "$root/bench/editor/long-session.mjs" || status=1 ;;
    mcp) timeout 800 "$root/bench/mcp/run.sh" "$build" || status=1 ;;
    *) echo "bench: unknown benchmark $b" >&2; status=2 ;;
  esac
  echo
done
exit $status
