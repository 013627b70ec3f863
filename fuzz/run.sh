#!/usr/bin/env bash
# Builds the fuzz targets and runs each from its committed corpus.
#   fuzz/run.sh                      every target for 5 seconds
#   fuzz/run.sh --time 600 session   one target for 10 minutes
#   fuzz/run.sh --runs 10000000 --jobs 8
#                                    10 million inputs per target, over 8 processes
#                                    (with --time as well, whichever ends first)
# New inputs go to a scratch corpus, never into fuzz/corpus. A crash, a
# sanitizer report, a broken property or a hang (5 s per input) fails the run;
# the input is kept in build-fuzz/artifacts/.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${FUZZ_BUILD:-$root/build-fuzz}"
time_limit=""
runs=""
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time_limit="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(session mcp_request mcp_config draft_journal)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing; install clang to build the fuzz targets" >&2
  exit 1
fi
echo "fuzz: building the targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)"
"$root/fuzz/build.sh" "$out" || { echo "fuzz: build failed"; exit 1; }

mkdir -p "$out/artifacts"
work="$(mktemp -d "${TMPDIR:-/tmp}/vostrel-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT

status=0
summary=()
for t in "${targets[@]}"; do
  bin="$out/fuzz_$t"
  if [ ! -x "$bin" ]; then
    summary+=("$t: no such target"); status=1; continue
  fi
  mkdir -p "$work/$t"
  args=(-timeout=5 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1)
  [ -f "$root/fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  # Whichever limit comes first ends the run; with neither, 5 seconds.
  [ -n "$runs" ] && args+=(-runs=$(( (runs + jobs - 1) / jobs )))
  [ -n "$time_limit" ] && args+=(-max_total_time="$time_limit")
  [ -z "$runs$time_limit" ] && args+=(-max_total_time=5)
  [ "$jobs" -gt 1 ] && args+=(-reload=1)
  pids=()
  for ((j = 0; j < jobs; j++)); do
    "$bin" "${args[@]}" -seed=$((j + 1)) "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.$j.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for ((j = 0; j < jobs; j++)); do
    wait "${pids[$j]}" || failed=1
  done
  total=0
  for ((j = 0; j < jobs; j++)); do
    n=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$work/$t.$j.log" | grep -o '[0-9]*$' | tail -1)
    total=$((total + ${n:-0}))
  done
  if [ $failed -ne 0 ]; then
    status=1
    summary+=("$t: FAILED after $total runs")
    for ((j = 0; j < jobs; j++)); do
      if grep -q 'ERROR\|property broken\|Test unit written' "$work/$t.$j.log"; then
        echo "---- fuzz_$t (process $j) ----"
        grep -v '^#[0-9]' "$work/$t.$j.log" | tail -60
      fi
    done
  else
    summary+=("$t: ok, $total runs, no crash")
  fi
done

echo "== Fuzzing summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
