#!/usr/bin/env bash
# RAW development against its peers.
#
# Colour: the 24-patch chart (make_dng --chart), with a camera matrix like
# sRGB's and with a real sensor's, developed by each tool and judged by
# score_chart as a colour-managed viewer shows it (mean and largest CIEDE2000
# of the patches; an embedded profile honoured, an untagged file taken as sRGB).
#
# Speed: a generated 24-megapixel DNG developed the accurate way,
#   to a quality-100 JPEG:  kelvara convert --develop accurate
#                           dcraw_emu -q 3 -w -o 1 -g 2.4 12.92 -W -Z - | cjpeg ...
#   to a 16-bit TIFF:       kelvara convert --develop accurate --depth 16 --format tif
#                           dcraw_emu -q 3 -w -o 1 -g 2.4 12.92 -W -4 -T
# each timed as a whole process with GNU time; the ratios follow the tables.
#
# Environment: BIN (folder of kelvara, make_dng and score_chart; default
# build/bin), ROUNDS (runs per figure, the median is shown; default 3), ONLY
# ("colour" or "speed"). rawtherapee-cli and darktable-cli are measured when
# installed (apt-get install rawtherapee darktable); the tests need neither.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
rounds="${ROUNDS:-3}"
only="${ONLY:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for tool in "$bin/kelvara" "$bin/make_dng" "$bin/score_chart" /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "run_develop.sh: $tool is missing (build first; GNU time: apt-get install time)" >&2
    exit 1
  fi
done
have() { command -v "$1" >/dev/null 2>&1; }
# median, measure LABEL N CLEANUP COMMAND... (sets last_wall, last_mem)
. "$root/bench/measure.sh"
kelvara=("$bin/kelvara" --settings "$work/none.ini" convert --output-dir "$work/out")
accurate="-q 3 -w -o 1 -g 2.4 12.92 -W"
mkdir -p "$work/out"

# score LABEL FILE: one row of the colour table.
score() {
  local line
  if ! line=$("$bin/score_chart" "$2" 2>&1); then
    echo "| $1 | failed: $line | |"
    return
  fi
  echo "$line" | sed -E "s/.*mean dE00 ([0-9.]+), max ([0-9.]+).*/| $1 | \1 | \2 |/"
}

if [ "$only" != speed ]; then
  sensor="0.6722,-0.0635,-0.0963,-0.4287,1.2460,0.2028,-0.0908,0.2162,0.5668"
  for matrix in srgb sensor; do
    src="$work/chart.dng"
    if [ "$matrix" = srgb ]; then
      "$bin/make_dng" "$src" 768 512 --chart --no-preview >/dev/null
    else
      "$bin/make_dng" "$src" 768 512 --chart --no-preview --matrix "$sensor" >/dev/null
    fi
    echo
    echo "### The colour chart, camera matrix: $matrix"
    echo
    echo "| developer | mean dE00 | max dE00 |"
    echo "|---|---|---|"
    for space in srgb adobe prophoto; do
      "${kelvara[@]}" --develop accurate --color-space "$space" --depth 16 --format tif "$src" \
        >/dev/null
      score "kelvara --develop accurate --color-space $space --depth 16 (TIFF)" \
        "$work/out/chart_Kv.tif"
      "${kelvara[@]}" --develop accurate --color-space "$space" "$src" >/dev/null
      score "kelvara --develop accurate --color-space $space (JPEG, quality 100)" \
        "$work/out/chart_Kv.jpg"
    done
    "${kelvara[@]}" --format tif "$src" >/dev/null
    score "kelvara, classic (the default)" "$work/out/chart_Kv.tif"
    if have dcraw_emu; then
      cp "$src" "$work/a.dng"
      dcraw_emu -w -o 1 -g 2.4 12.92 -6 -T "$work/a.dng"
      score "dcraw_emu -w -o 1 -g 2.4 12.92 -6 -T" "$work/a.dng.tiff"
      cp "$src" "$work/b.dng"
      dcraw_emu -T "$work/b.dng"
      score "dcraw_emu -T (its defaults)" "$work/b.dng.tiff"
    fi
    if have rawtherapee-cli; then
      rm -f "$work/out/chart.tif"
      rawtherapee-cli -o "$work/out/chart.tif" -q -tz -b16 -Y -c "$src" >/dev/null 2>&1 || true
      score "rawtherapee-cli -b16 -tz (its defaults)" "$work/out/chart.tif"
    fi
    if have darktable-cli; then
      rm -f "$work/out/dt.tif"
      darktable-cli "$src" "$work/out/dt.tif" --core --configdir "$work/dtconf" \
        --library :memory: >/dev/null 2>&1 || true
      score "darktable-cli (its defaults)" "$work/out/dt.tif"
    fi
  done
fi

if [ "$only" != colour ]; then
  echo
  echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bin/make_dng" "$work/one.dng" 6000 4000 --chart --no-preview >/dev/null
  clean="rm -rf '$work/out'; mkdir -p '$work/out'"
  pipe="cjpeg -rgb -progressive -optimize -quality 100"
  echo
  echo "### The accurate development of a 24-megapixel DNG"
  echo
  echo "| command | wall s | processor s | peak MiB |"
  echo "|---|---|---|---|"
  measure "kelvara convert --develop accurate (JPEG)" "$rounds" "$clean" \
    "${kelvara[@]}" --jobs 1 --develop accurate "$work/one.dng"
  ourJpeg=$last_wall ourJpegMem=$last_mem
  measure "dcraw_emu $accurate -Z - \| $pipe" "$rounds" "$clean" \
    bash -c "dcraw_emu $accurate -Z - '$work/one.dng' | $pipe >'$work/out/pipe.jpg'"
  peerJpeg=$last_wall
  measure "dcraw_emu $accurate (to /dev/null)" "$rounds" "true" \
    bash -c "exec dcraw_emu $accurate -Z - '$work/one.dng' >/dev/null"
  peerMem=$last_mem
  measure "kelvara convert --develop accurate --depth 16 --format tif" "$rounds" "$clean" \
    "${kelvara[@]}" --jobs 1 --develop accurate --depth 16 --format tif "$work/one.dng"
  ourTiff=$last_wall ourTiffMem=$last_mem
  measure "dcraw_emu $accurate -4 -T" "$rounds" "rm -f '$work/one.dng.tiff'" \
    dcraw_emu $accurate -4 -T "$work/one.dng"
  peerTiff=$last_wall peerTiffMem=$last_mem
  echo
  awk -v a="$ourJpeg" -v b="$peerJpeg" -v m="$ourJpegMem" -v pm="$peerMem" \
    'BEGIN { printf "JPEG: %.2f x the pipeline'"'"'s time, %.2f x dcraw_emu'"'"'s peak memory\n", a / b, m / pm }'
  awk -v a="$ourTiff" -v b="$peerTiff" -v m="$ourTiffMem" -v pm="$peerTiffMem" \
    'BEGIN { printf "16-bit TIFF: %.2f x dcraw_emu -4 -T'"'"'s time, %.2f x its peak memory\n", a / b, m / pm }'
fi
