#!/usr/bin/env bash
# A step in the viewer to a neighbour loaded ahead, on CR2-like files (a
# 3504 x 2336 raw image with the 1728 x 1152 JPEG preview an 8-megapixel camera
# writes), against a step to an image loaded when the key is pressed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for i in $(seq -w 1 "${FILES:-24}"); do
  "$bin/make_dng" "$work/IMG_$i.dng" "${RAW_WIDTH:-3504}" "${RAW_HEIGHT:-2336}" \
    --jpeg-preview 1728 1152 >/dev/null
done
"$bin/viewer_step_bench" "$work" "${STEPS:-10}"
