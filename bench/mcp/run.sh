#!/usr/bin/env bash
# MCP endpoint benchmark: bench/mcp/run.sh <build dir> [seconds per case]
# Starts the SDK server (node) on a free loopback port and, with
# BENCH_BEFORE_MCP=<an earlier build's bench_mcp>, that build's server; then
# bench_mcp, which starts our server and the bare anchor in-process and
# measures them all in one interleaved run. Stops the others at the end.
# Then the bridge through the real program, and crowds of 600 clients at it
# (BENCH_BEFORE=<an earlier vostrel> adds that build to the crowds).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$root/$build"
seconds="${2:-2}"
bin="$build/bench/bench_mcp"
if [ ! -x "$bin" ]; then
  echo "bench/mcp: $bin is missing; build it with: cmake --build $build --target bench_mcp" >&2
  exit 2
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vostrel-bench-mcp-XXXXXX")"
node_pid=""
before_pid=""
cleanup() {
  for pid in "$node_pid" "$before_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The port a server started in the background prints as "listening N" to
# `out`; empty when it ends or says nothing within 10 s.
listening_port() {
  local out=$1 pid=$2 port
  for _ in $(seq 100); do
    port="$(grep -o 'listening [0-9]*' "$out" 2>/dev/null | grep -o '[0-9]*$')"
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$port"
}

"$bin" --tools-json >"$tmp/tools.json" || exit 2
sdk_args=()
if [ -d "$root/e2e/node_modules/@modelcontextprotocol/sdk" ] && command -v node >/dev/null; then
  node "$root/bench/mcp/sdk_server.mjs" "$tmp/tools.json" >"$tmp/sdk.out" 2>"$tmp/sdk.err" &
  node_pid=$!
  port="$(listening_port "$tmp/sdk.out" "$node_pid")"
  if [ -n "$port" ]; then
    sdk_args=(--sdk-port "$port")
  else
    echo "bench/mcp: the SDK server did not start:" >&2
    cat "$tmp/sdk.err" >&2
  fi
else
  echo "bench/mcp: e2e/node_modules has no @modelcontextprotocol/sdk (run npm ci in e2e); measuring our server alone" >&2
fi

before_args=()
if [ -n "${BENCH_BEFORE_MCP:-}" ]; then
  mkfifo "$tmp/before.in"
  "$BENCH_BEFORE_MCP" --serve <"$tmp/before.in" >"$tmp/before.out" 2>"$tmp/before.err" &
  before_pid=$!
  exec 9>"$tmp/before.in"  # its stdin stays open until this script ends
  port="$(listening_port "$tmp/before.out" "$before_pid")"
  if [ -n "$port" ]; then
    before_args=(--before-port "$port")
  else
    echo "bench/mcp: the earlier build's server did not start:" >&2
    cat "$tmp/before.err" >&2
  fi
fi

timeout 600 "$bin" --seconds "$seconds" "${sdk_args[@]}" "${before_args[@]}"
status=$?

echo
VOSTREL_BIN="$build/vostrel" timeout 180 node "$root/bench/mcp/bridge.mjs" || status=1
echo
VOSTREL_BIN="$build/vostrel" timeout 600 node "$root/bench/mcp/crowd.mjs" || status=1
exit $status
