#!/bin/bash
# Stamps the launch (wall clock, the clock performance.timeOrigin uses) and
# the pid, then becomes the measured program: the stamp is the process start.
printf '%s %s\n' "$$" "$EPOCHREALTIME" > "$BENCH_LAUNCH_STAMP"
exec "$BENCH_LAUNCH_TARGET" "$@"
