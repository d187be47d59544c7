#!/usr/bin/env bash
# Thumbnails of a folder of 200 CR2-like files (a 3504 x 2336 raw image and a
# 1728 x 1152 JPEG preview of about 370 KB, as an 8-megapixel camera writes)
# through the grid's loader, against the floor (each preview read and decoded by
# libjpeg-turbo at the scale the cell needs) and exiv2 -ep1 run once per file;
# then the grid's fill of a 2000-file folder of the same files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/200" "$work/2000"
for i in $(seq -w 1 "${FILES:-200}"); do
  "$bin/make_dng" "$work/200/IMG_$i.dng" "${RAW_WIDTH:-3504}" "${RAW_HEIGHT:-2336}" \
    --jpeg-preview "${PREVIEW_WIDTH:-1728}" "${PREVIEW_HEIGHT:-1152}" >/dev/null
done
cat "$work/200"/* >/dev/null
"$bin/thumbnail_bench" "$work/200" "${ROUNDS:-3}"
# 2000 entries: each file linked ten times under other names.
for k in $(seq 0 9); do
  for f in "$work/200"/*.dng; do ln "$f" "$work/2000/${k}_$(basename "$f")"; done
done
echo
"$bin/thumbnail_bench" "$work/2000" --grid-only
