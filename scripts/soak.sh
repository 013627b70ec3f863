#!/usr/bin/env bash
# Runs the end-to-end suite again and again with every core kept busy, the way
# a shared CI machine is, and names each test that failed in each run.
#   scripts/soak.sh [build] [runs]      (make soak RUNS=10)
# Ends with a failure status when any run failed. The busy workers are started
# here and stopped on the way out, whatever happens.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
case $build in
  /*) bin="$build/vostrel" ;;
  *) bin="$PWD/$build/vostrel" ;;
esac
[ -x "$bin" ] || { echo "soak: $bin is missing (make build)" >&2; exit 2; }

load=()
stop_load() {
  [ ${#load[@]} -gt 0 ] && kill "${load[@]}" 2>/dev/null
  wait "${load[@]}" 2>/dev/null
  load=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$(nproc)"); do
  bash -c 'while :; do :; done' &
  load+=($!)
done
echo "soak: $runs runs of the end-to-end suite beside ${#load[@]} busy workers"

logs=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-soak.XXXXXX")
passed=0
failed=0
streak=0
best=0
for run in $(seq "$runs"); do
  start=$SECONDS
  scripts/with-display.sh bash -c "cd e2e && VOSTREL_BIN='$bin' node --test --test-concurrency=1 \
    --test-reporter=spec --test-reporter-destination='$logs/run-$run.log' \
    --test-reporter=./lib/failures.mjs --test-reporter-destination='$logs/run-$run.failures' tests/" \
    >>"$logs/run-$run.log" 2>&1
  status=$?
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    streak=$((streak + 1))
    [ $streak -gt $best ] && best=$streak
    echo "run $run: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    streak=0
    echo "run $run: FAILED ($((SECONDS - start)) s, log $logs/run-$run.log)"
    if [ -s "$logs/run-$run.failures" ]; then
      sed 's/^/  /' "$logs/run-$run.failures"
    else
      echo "  no test failed: the runner ended with status $status"
    fi
  fi
done
echo "soak: $passed of $runs runs passed, $best in a row; logs in $logs"
[ $failed -eq 0 ]
