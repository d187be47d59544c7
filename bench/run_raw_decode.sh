#!/usr/bin/env bash
# RAW decode through our host and plug-in against LibRaw directly, on a
# generated 24-megapixel DNG: time (same process, alternating) and peak memory
# (GNU time -v, one decode per process).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bin/make_dng" "$work/big.dng" 6000 4000 >/dev/null
"$bin/raw_decode_bench" "$work/big.dng" "${ROUNDS:-7}"
echo
echo "| decoder | peak resident memory (MiB) |"
echo "|---|---|"
for mode in libraw host; do
  kb=$(/usr/bin/time -v "$bin/raw_decode_bench" "$work/big.dng" --once "$mode" 2>&1 >/dev/null |
       awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  echo "| $mode | $((kb / 1024)) |"
done
