#!/usr/bin/env bash
# RAW development against its peers.
#
# Colour: the 24-patch chart (make_dng --chart), with a camera matrix like
# sRGB's and with a real sensor's, developed by each tool and judged by
# score_chart as a colour-managed viewer shows it (mean and largest CIEDE2000
# of the patches; an embedded profile honoured, an untagged file taken as sRGB).
#
# Speed: a generated 24-megapixel DNG (6000 x 4000, the chart with a sensor's
# noise, a 1728 x 1152 JPEG preview as in a CR2) developed the accurate way:
#   to a quality-100 JPEG:  kelvara convert --develop accurate
#                           dcraw_emu -q 3 -w -o 1 -g 2.4 12.92 -W -Z - piped into
#                           cjpeg -rgb -progressive -optimize -quality 100 (what
#                           our JPEG writer does: RGB components, 4:4:4,
#                           progressive, optimal Huffman tables)
#                           dcraw_emu alone to /dev/null, the memory reference
#   to a 16-bit TIFF:       kelvara convert --develop accurate --depth 16 --format tif
#                           dcraw_emu -q 3 -w -o 1 -g 2.4 12.92 -W -6 -T (-4 is
#                           -6 -W -g 1 1: 16 bits, no brightening, and a linear
#                           curve, which -6 -W with the sRGB curve replaces)
#                           dcraw_emu -q 3 -w -o 1 -4 -T as it stands
# each timed as a whole process with GNU time, one of each a round, the rounds
# alternating; the ratios follow the table.
#
# Environment: BIN (folder of kelvara, make_dng and score_chart; default
# build/bin), ROUNDS (rounds of the speed half, the median is shown; default
# 9), CPUS (the cores every timed process is held to with taskset, LibRaw's
# OpenMP team as large; default 0,1 as on a two-core machine, "all" for the
# whole machine), ONLY ("colour" or "speed"). rawtherapee-cli and darktable-cli
# are measured when installed (apt-get install rawtherapee darktable); the tests
# need neither.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
rounds="${ROUNDS:-9}"
cpus="${CPUS:-0,1}"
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
# median, contender LABEL CLEANUP COMMAND, alternate N, alt_ratio I J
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
  # Both sides on the same cores with LibRaw's OpenMP team of the same size;
  # cjpeg and the writers of both are single-threaded.
  if [ "$cpus" = all ]; then
    threads=$(nproc)
    pin=""
  else
    threads=$(taskset -c "$cpus" nproc)
    pin="taskset -c $cpus "
  fi
  export OMP_NUM_THREADS=$threads
  src="$work/one.dng"
  "$bin/make_dng" "$src" 6000 4000 --chart --jpeg-preview 1728 1152 >/dev/null
  q() { printf '%q ' "$@"; }
  ours="$pin$(q "${kelvara[@]}") --jobs 1 --develop accurate"
  pipe="cjpeg -rgb -progressive -optimize -quality 100"
  clean="rm -rf $(q "$work/out"); mkdir -p $(q "$work/out")"
  cleanTiff="rm -f $(q "$src.tiff")"
  echo
  echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
  echo "cores: ${cpus/all/all of them}; OMP_NUM_THREADS=$threads on both sides; $rounds rounds"
  echo
  echo "### The accurate development of a 24-megapixel DNG, medians of $rounds alternating rounds"
  echo
  echo "| command | wall s | processor s | peak MiB |"
  echo "|---|---|---|---|"
  contender "kelvara convert --develop accurate (JPEG, quality 100)" "$clean" "exec $ours $(q "$src")"
  contender "dcraw_emu $accurate -Z - \\| $pipe" "$clean" \
    "${pin}dcraw_emu $accurate -Z - $(q "$src") | ${pin}$pipe >$(q "$work/out/pipe.jpg")"
  contender "dcraw_emu $accurate (to /dev/null)" "true" \
    "exec ${pin}dcraw_emu $accurate -Z - $(q "$src") >/dev/null"
  contender "kelvara convert --develop accurate --depth 16 --format tif" "$clean" \
    "exec $ours --depth 16 --format tif $(q "$src")"
  contender "dcraw_emu $accurate -6 -T" "$cleanTiff" "exec ${pin}dcraw_emu $accurate -6 -T $(q "$src")"
  contender "dcraw_emu -q 3 -w -o 1 -4 -T (linear)" "$cleanTiff" \
    "exec ${pin}dcraw_emu -q 3 -w -o 1 -4 -T $(q "$src")"
  alternate "$rounds"
  echo
  awk -v a="${alt_wall[0]}" -v b="${alt_wall[1]}" -v r="$(alt_ratio 0 1)" \
    -v m="${alt_mem[0]}" -v pm="${alt_mem[2]}" 'BEGIN {
      printf "JPEG: %.2f x the pipeline'"'"'s time (median of the rounds'"'"' ratios %.2f), ", a / b, r
      printf "%.2f x dcraw_emu'"'"'s peak memory\n", m / pm }'
  awk -v a="${alt_wall[3]}" -v b="${alt_wall[4]}" -v r="$(alt_ratio 3 4)" \
    -v l="${alt_wall[5]}" -v rl="$(alt_ratio 3 5)" -v m="${alt_mem[3]}" -v pm="${alt_mem[4]}" 'BEGIN {
      printf "16-bit TIFF: %.2f x dcraw_emu -6 -T'"'"'s time (rounds: %.2f), ", a / b, r
      printf "%.2f x its peak memory; %.2f x dcraw_emu -4 -T'"'"'s (rounds: %.2f)\n", m / pm, a / l, rl }'
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
