#!/usr/bin/env bash
# The runtime and MCP tests under AddressSanitizer with UndefinedBehaviorSanitizer,
# and the runtime, bridge and server tests under ThreadSanitizer. Each sanitizer
# has its own build folder beside the main one (<build>-asan, <build>-tsan) and
# builds only the test targets it runs.
#   scripts/sanitize-tests.sh [build dir]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
status=0

# Builds the two test programs in `dir` with `sanitize`, then runs each with its filter.
run() {
  local dir=$1 sanitize=$2 common_filter=$3 mcp_filter=$4
  # Warnings are not errors here: the instrumentation makes the compiler warn
  # inside the standard library's regex; the main build holds the line.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_SANITIZE="$sanitize" \
    -DVOSTREL_WARNINGS_AS_ERRORS=OFF >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" --target test_common test_mcp >"$dir/sanitize-build.log" 2>&1 || {
    tail -n 40 "$dir/sanitize-build.log"
    return 1
  }
  local failed=0
  "$dir/test_common" --gtest_brief=1 --gtest_filter="$common_filter" || failed=1
  "$dir/test_mcp" --gtest_brief=1 --gtest_filter="$mcp_filter" || failed=1
  return $failed
}

# A sanitizer's report fails the test program it comes from.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "-- AddressSanitizer and UndefinedBehaviorSanitizer: runtime and MCP tests"
run "$build-asan" address,undefined 'Runtime.*' '*' || status=1

echo "-- ThreadSanitizer: runtime, bridge and server tests"
run "$build-tsan" thread 'Runtime.*' 'Bridge*.*:RealServer.*:Server.*:Shutdown.*' || status=1

exit $status
