#!/usr/bin/env bash
# The EXIF reader against exiv2 (library call and command) and exiftool, on a
# generated 6000 x 4000 DNG (uncompressed 160 x 120 preview) and a generated
# CR2-like file (1620 x 1080 JPEG preview in IFD0, 160 x 120 JPEG thumbnail in
# IFD1, maker note of 40 entries, 20 MB of raw data). Needs exiv2,
# libexiv2-dev and exiftool.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bin/make_dng" "$work/big.dng" 6000 4000 >/dev/null
"$bin/exif_read_bench" --make-camera-like "$work/camera.cr2"
"$bin/exif_read_bench" "$work/big.dng" "$work/camera.cr2" --rounds "${ROUNDS:-201}"
