#!/usr/bin/env bash
# MCP endpoint benchmark: bench/mcp/run.sh <build dir> [seconds per case]
# Starts the SDK server (node) on a free loopback port, then bench_mcp, which
# starts our server in-process and measures both. Stops the SDK server at the end.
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
cleanup() {
  if [ -n "$node_pid" ]; then
    kill "$node_pid" 2>/dev/null
    wait "$node_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$bin" --tools-json >"$tmp/tools.json" || exit 2
sdk_args=()
if [ -d "$root/e2e/node_modules/@modelcontextprotocol/sdk" ] && command -v node >/dev/null; then
  node "$root/bench/mcp/sdk_server.mjs" "$tmp/tools.json" >"$tmp/sdk.out" 2>"$tmp/sdk.err" &
  node_pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(grep -o 'listening [0-9]*' "$tmp/sdk.out" 2>/dev/null | grep -o '[0-9]*$')"
    [ -n "$port" ] && break
    kill -0 "$node_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$port" ]; then
    sdk_args=(--sdk-port "$port")
  else
    echo "bench/mcp: the SDK server did not start:" >&2
    cat "$tmp/sdk.err" >&2
  fi
else
  echo "bench/mcp: e2e/node_modules has no @modelcontextprotocol/sdk (run npm ci in e2e); measuring our server alone" >&2
fi

timeout 300 "$bin" --seconds "$seconds" "${sdk_args[@]}"
status=$?

echo
VOSTREL_BIN="$build/vostrel" timeout 180 node "$root/bench/mcp/bridge.mjs" || status=1
exit $status
