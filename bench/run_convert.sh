#!/usr/bin/env bash
# `kelvara convert` against its peers on generated 24-megapixel DNGs, each
# measured as a whole process with GNU time (wall time, processor time, peak
# resident memory):
#
#   one file to a quality-100 JPEG:
#     kelvara convert --jobs 1
#     dcraw_emu -q 0 -Z - | cjpeg -rgb -progressive -optimize -quality 100
#     rawtherapee-cli -j100 -js3, darktable-cli with JPEG quality 100
#     dcraw_emu -q 0 alone (the memory reference)
#   a folder of BATCH files:
#     kelvara convert --jobs 1 and --jobs 2, rawtherapee-cli and darktable-cli
#     each converting the whole folder in one run
#
# Environment: BIN (folder of kelvara and make_dng; default build/bin), ROUNDS
# (runs per one-file figure, the median is shown; default 3), BATCH (files in
# the batch; default 10), BATCH_ROUNDS (default 1), RAW (a real RAW file to
# time as well), ONLY ("one" or "batch": just that half).
#
# rawtherapee-cli runs with OMP_WAIT_POLICY=passive: with spinning OpenMP
# threads its times on two cores are erratic. The peers are not needed by the
# tests; install them for this script with
#   apt-get install rawtherapee darktable
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
rounds="${ROUNDS:-3}"
batch="${BATCH:-10}"
batchRounds="${BATCH_ROUNDS:-1}"
only="${ONLY:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for tool in "$bin/kelvara" "$bin/make_dng" /usr/bin/time; do
  if [ ! -x "$tool" ]; then
    echo "run_convert.sh: $tool is missing (build first; GNU time: apt-get install time)" >&2
    exit 1
  fi
done
have() { command -v "$1" >/dev/null 2>&1; }
for peer in dcraw_emu:libraw-bin cjpeg:libjpeg-turbo-progs rawtherapee-cli:rawtherapee \
            darktable-cli:darktable; do
  if ! have "${peer%%:*}"; then
    echo "note: ${peer%%:*} not found, its rows are skipped (apt-get install ${peer##*:})" >&2
  fi
done
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

echo "machine: $(nproc) processors, load average $(loadavg) at the start"
mkdir -p "$work/batch" "$work/out"
"$bin/make_dng" "$work/one.dng" 6000 4000 >/dev/null
for i in $(seq -w 1 "$batch"); do cp "$work/one.dng" "$work/batch/img_$i.dng"; done
sources=("$work/one.dng")
if [ -n "${RAW:-}" ]; then sources+=("$RAW"); fi
if [ "$only" = batch ]; then sources=(); fi

# median, measure LABEL N CLEANUP COMMAND... (sets last_wall)
. "$root/bench/measure.sh"

dt() {
  darktable-cli "$@" --core --configdir "$work/dtconf" --library :memory: \
    --conf plugins/imageio/format/jpeg/quality=100
}
export -f dt
export work
kelvara=("$bin/kelvara" --settings "$work/none.ini" convert --output-dir "$work/out")
clean="rm -rf '$work/out'; mkdir -p '$work/out'"
pipe="cjpeg -rgb -progressive -optimize -quality 100"

for src in "${sources[@]}"; do
  camera=$(raw-identify "$src" 2>/dev/null | head -1 | sed 's/.* is an* //; s/ image\.$//' || true)
  echo
  echo "### One file: $(basename "$src") ($camera)"
  echo
  echo "| command | wall s | processor s | peak MiB |"
  echo "|---|---|---|---|"
  measure "kelvara convert --jobs 1" "$rounds" "$clean" "${kelvara[@]}" --jobs 1 "$src"
  if have dcraw_emu && have cjpeg; then
    measure "dcraw_emu -q 0 -Z - \| $pipe" "$rounds" "$clean" \
      bash -c "dcraw_emu -q 0 -Z - '$src' | $pipe >'$work/out/pipe.jpg'"
    measure "dcraw_emu -q 0 (to /dev/null)" "$rounds" "true" \
      bash -c "exec dcraw_emu -q 0 -Z - '$src' >/dev/null"
  fi
  if have rawtherapee-cli; then
    measure "rawtherapee-cli -j100 -js3" "$rounds" "$clean" \
      env OMP_WAIT_POLICY=passive rawtherapee-cli -o "$work/out" -q -j100 -js3 -Y -c "$src"
  fi
  if have darktable-cli; then
    measure "darktable-cli (JPEG quality 100)" "$rounds" "$clean" \
      bash -c "dt '$src' '$work/out/dt.jpg'"
  fi
done

if [ "$only" != one ]; then
  echo
  echo "### A folder of $batch files (6000 x 4000 DNG)"
  echo
  echo "| command | wall s | processor s | peak MiB |"
  echo "|---|---|---|---|"
  measure "kelvara convert --jobs 1" "$batchRounds" "$clean" \
    "${kelvara[@]}" --jobs 1 "$work"/batch/*.dng
  jobs1=$last_wall
  measure "kelvara convert --jobs 2" "$batchRounds" "$clean" \
    "${kelvara[@]}" --jobs 2 "$work"/batch/*.dng
  jobs2=$last_wall
  # How far two decodes side by side scale on this machine at all: the same
  # files through dcraw_emu, one process each, one and two at a time.
  if have dcraw_emu; then
    measure "dcraw_emu -q 0, one file at a time (to /dev/null)" "$batchRounds" "true" \
      bash -c "for f in '$work'/batch/*.dng; do dcraw_emu -q 0 -Z - \"\$f\" >/dev/null; done"
    peer1=$last_wall
    measure "dcraw_emu -q 0, two files at a time (to /dev/null)" "$batchRounds" "true" \
      bash -c "printf '%s\\0' '$work'/batch/*.dng | xargs -0 -P 2 -n 1 sh -c 'exec dcraw_emu -q 0 -Z - \"\$0\" >/dev/null'"
    peer2=$last_wall
  fi
  if have rawtherapee-cli; then
    measure "rawtherapee-cli -j100 -js3 (folder)" "$batchRounds" "$clean" \
      env OMP_WAIT_POLICY=passive rawtherapee-cli -o "$work/out" -q -j100 -js3 -Y -c "$work/batch"
  fi
  if have darktable-cli; then
    measure "darktable-cli (folder)" "$batchRounds" "$clean" \
      bash -c "dt '$work/batch' '$work/out'"
  fi
fi
if [ -n "${jobs2:-}" ]; then
  echo
  awk -v a="$jobs1" -v b="$jobs2" 'BEGIN { printf "--jobs 2 is %.2f x as fast as --jobs 1", a / b }'
  if [ -n "${peer2:-}" ]; then
    awk -v a="$peer1" -v b="$peer2" \
      'BEGIN { printf "; dcraw_emu two at a time %.2f x as fast as one at a time", a / b }'
  fi
  echo
fi
echo
echo "load average at the end: $(loadavg)"
