#!/usr/bin/env bash
# Runs the metadata fuzz target for a bounded time, seeded from the regression
# corpus in tests/data and the EXIF and TIFF samples Debian ships.
#
#   tests/fuzz/run_fuzz_metadata.sh FUZZ_BINARY [SECONDS]
#
# Exits non-zero when the fuzzer finds a crash, a leak or a hang; the input is
# left in the current folder as crash-*, leak-* or timeout-*: add it to
# tests/data and fix the reader.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fuzzer="$1"
seconds="${2:-60}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seeds=("$root/tests/data")
for package in golang-github-rwcarlsen-goexif-dev checkit-tiff; do
  while IFS= read -r dir; do seeds+=("$dir"); done < <(dpkg -L "$package" 2>/dev/null |
    grep -E '/goexif/exif/(samples|corrupt)$|/tiffs_should_(fail|pass)$' || true)
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# New inputs go to the scratch corpus (the first folder), never to the seeds.
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/metadata.dict" -print_final_stats=1 "$work" "${seeds[@]}"
