#!/usr/bin/env bash
# Phone pictures: `kelvara convert` to JPEG against libheif's own heif-convert
# (both at JPEG quality 100; kelvara's JPEG is progressive with optimal Huffman
# tables, heif-convert's baseline) and to an uncompressed TIFF, which shows
# the decode alone, on 12-megapixel files made by make_heif with a photograph's
# grain, turned by irot, with EXIF: an 8-bit HEIC, a 10-bit HEIC and an 8-bit
# AVIF; then `kelvara info` against heif-info on the HEIC. Each figure is the
# median of ROUNDS runs: wall time, CPU time and peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
common=(4032 3024 --noise 6 --orientation 6 --thumbnail 320)
"$bin/make_heif" "$work/photo8.heic" "${common[@]}" --quality 50
"$bin/make_heif" "$work/photo10.heic" "${common[@]}" --quality 50 --bits 10
"$bin/make_heif" "$work/photo8.avif" "${common[@]}" --quality 80
mkdir "$work/out"

# Wall seconds, CPU seconds (user and system, every thread) and peak KiB of
# one run, by GNU time. On a shared machine the CPU time is the steadier figure.
once() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
medianOf() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# One cell: median wall time, median CPU time, median peak memory of a command.
cell() {
  local wall=() cpu=() mem=()
  for ((r = 0; r < rounds; r++)); do
    read -r w c m < <(once "$@")
    wall+=("$w") cpu+=("$c") mem+=("$m")
  done
  printf '%s s (CPU %s s), %s MB' "$(medianOf "${wall[@]}")" "$(medianOf "${cpu[@]}")" \
    "$(($(medianOf "${mem[@]}") / 1024))"
}

row() {
  local name="$1" file="$2"
  local jpeg tiff peer
  jpeg="$(cell "$bin/kelvara" --settings "$work/none.ini" convert --format jpg --quality 100 \
    --output-dir "$work/out" "$file")"
  tiff="$(cell "$bin/kelvara" --settings "$work/none.ini" convert --format tif \
    --compression uncompressed --output-dir "$work/out" "$file")"
  peer="$(cell heif-convert -q 100 "$file" "$work/out/reference.jpg")"
  printf '| %s | %s KB | %s | %s | %s |\n' "$name" "$(($(stat -c %s "$file") / 1024))" "$jpeg" \
    "$tiff" "$peer"
}

echo "| file | size | kelvara convert, JPEG q100 | kelvara convert, TIFF | heif-convert, JPEG q100 |"
echo "|---|---|---|---|---|"
row "HEIC 8-bit 4032 x 3024" "$work/photo8.heic"
row "HEIC 10-bit 4032 x 3024" "$work/photo10.heic"
row "AVIF 8-bit 4032 x 3024" "$work/photo8.avif"

echo
echo "| description only | kelvara info | heif-info |"
echo "|---|---|---|"
printf '| HEIC 8-bit 4032 x 3024 | %s | %s |\n' \
  "$(cell "$bin/kelvara" --settings "$work/none.ini" info "$work/photo8.heic")" \
  "$(cell heif-info "$work/photo8.heic")"
