#!/usr/bin/env bash
# `kelvara info` over a folder of 200 CR2-like files (a 3504 x 2336 raw image
# and a 1728 x 1152 JPEG preview of about 370 KB) against `exiv2 -pa` over the
# same files, each tool one process for the whole folder (kelvara also on one
# thread), the tools alternating in each of ROUNDS rounds;
# then `kelvara info --keys` on a 24-megapixel DNG: time and peak memory, which
# show whether any image data was decoded. BEFORE=path/to/older/kelvara adds a
# column for another build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/200"
for i in $(seq -w 1 200); do
  "$bin/make_dng" "$work/200/IMG_$i.dng" 3504 2336 --jpeg-preview 1728 1152 >/dev/null
done
"$bin/make_dng" "$work/big.dng" 6000 4000 --jpeg-preview 1728 1152 >/dev/null
cat "$work/200"/* "$work/big.dng" >/dev/null

# Wall time of one run of a command, in seconds. The clock is bash's own:
# running `date` around the command would add its start-up (several
# milliseconds on a virtual machine) to every figure.
once() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  echo "$EPOCHREALTIME - $t0" | bc
}
medianOf() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# side FILES...: `rounds` rounds of kelvara info and exiv2 -pa over the files,
# one after the other in each round so that a change in the machine's load
# meets both; sets ours, peer (median times) and ratio (median of the rounds'
# ratios).
# With SINGLE set, also kelvara info --jobs 1 (single, singleRatio).
side() {
  local a b c os=() ps=() rs=() ss=() srs=()
  for _ in $(seq "$rounds"); do
    a=$(once "$bin/kelvara" --settings "$settings" info "$@")
    b=$(once exiv2 -pa "$@")
    os+=("$a")
    ps+=("$b")
    rs+=("$(echo "$a / $b" | bc -l)")
    if [ -n "${SINGLE:-}" ]; then
      c=$(once "$bin/kelvara" --settings "$settings" info --jobs 1 "$@")
      ss+=("$c")
      srs+=("$(echo "$c / $b" | bc -l)")
    fi
  done
  ours=$(medianOf "${os[@]}")
  peer=$(medianOf "${ps[@]}")
  ratio=$(medianOf "${rs[@]}")
  if [ -n "${SINGLE:-}" ]; then
    single=$(medianOf "${ss[@]}")
    singleRatio=$(medianOf "${srs[@]}")
  fi
}

settings="$work/none.ini"
SINGLE=1 side "$work/200"/*.dng
echo "| 200 CR2-like files, one process | seconds | ms a file | against exiv2 -pa |"
echo "|---|---|---|---|"
printf '| kelvara info (a thread per processor) | %.3f | %.2f | %.2f x |\n' "$ours" \
  "$(echo "$ours * 5" | bc -l)" "$ratio"
printf '| kelvara info --jobs 1 | %.3f | %.2f | %.2f x |\n' "$single" \
  "$(echo "$single * 5" | bc -l)" "$singleRatio"
if [ -n "${BEFORE:-}" ]; then
  times=()
  for _ in $(seq "$rounds"); do
    times+=("$(once "$BEFORE" --settings "$settings" info "$work/200"/*.dng)")
  done
  before=$(medianOf "${times[@]}")
  printf '| kelvara info, %s | %.3f | %.2f | %.2f x |\n' "$BEFORE" "$before" \
    "$(echo "$before * 5" | bc -l)" "$(echo "$before / $peer" | bc -l)"
fi
printf '| exiv2 -pa | %.3f | %.2f | 1 |\n' "$peer" "$(echo "$peer * 5" | bc -l)"

# Real camera JPEGs (their maker notes are most of their metadata), 200 names
# for each.
echo
echo "| real camera file, 200 names, one process | kelvara info (s) | exiv2 -pa (s) | ratio |"
echo "|---|---|---|---|"
for sample in canon-ixus.jpg DSCN0021.jpg nikon-e950.jpg; do
  mkdir "$work/$sample.d"
  for i in $(seq -w 1 200); do ln -s "$root/tests/data/camera/$sample" "$work/$sample.d/$i.jpg"; done
  side "$work/$sample.d"/*.jpg
  printf '| %s | %.3f | %.3f | %.2f x |\n' "$sample" "$ours" "$peer" "$ratio"
done

echo
echo "| 24-megapixel DNG | seconds | peak memory (MB) | keys |"
echo "|---|---|---|---|"
for cmd in "info --keys" "info"; do
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin/kelvara" --settings "$settings" $cmd \
    "$work/big.dng" >"$work/out"
  read -r secs kib <"$work/time"
  printf '| kelvara %s | %s | %d | %d |\n' "$cmd" "$secs" $((kib / 1024)) \
    "$(grep -c '=' "$work/out" || true)"
done
/usr/bin/time -f '%e %M' -o "$work/time" "$bin/kelvara" --settings "$settings" convert \
  --output-dir "$work/out.d" "$work/big.dng" >/dev/null 2>&1 || true
read -r secs kib <"$work/time"
printf '| kelvara convert (decodes, for scale) | %s | %d | |\n' "$secs" $((kib / 1024))
