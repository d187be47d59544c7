#!/usr/bin/env bash
# Thumbnails of 500 generated RAW files through the grid's loader against
# exiv2 -ep1 run once per file; then the grid's fill of a 2000-file folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/500" "$work/2000"
for i in $(seq -w 1 500); do
  "$bin/make_dng" "$work/500/IMG_$i.dng" "${RAW_WIDTH:-1024}" "${RAW_HEIGHT:-768}" >/dev/null
done
"$bin/thumbnail_bench" "$work/500" "${ROUNDS:-3}"
# 2000 entries: each file linked four times under other names.
for k in 1 2 3 4; do
  for f in "$work/500"/*.dng; do ln "$f" "$work/2000/${k}_$(basename "$f")"; done
done
echo
"$bin/thumbnail_bench" "$work/2000" --grid-only
