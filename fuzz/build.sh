#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ (or the folder given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
if ! log=$(ninja -C "$out" 2>&1); then echo "$log"; exit 1; fi
