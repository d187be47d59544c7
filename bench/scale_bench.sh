#!/usr/bin/env bash
# Two costs of converting a large collection with `kelvara convert`, each run
# timed as a whole with GNU time:
#
#   (a) walking a big tree with --recursive: FOLDERS folders of FILES entries
#       each (default 100 x 1000 = 100 000), all of them names the program does
#       not read (.xmp, .txt) except one small real JPEG, so the run lists the
#       whole tree and converts one file. The same JPEG converted alone is
#       timed too; the difference is the cost of the walk.
#   (b) sharding on one machine: `--shard 1/2 --jobs 1` and `--shard 2/2
#       --jobs 1` run side by side against one run with `--jobs 2`, over the
#       sample camera JPEGs (about 20).
#
# Environment: BIN (folder of kelvara; default build/bin), SAMPLES (folder of
# camera JPEGs; default ../shared/samples beside the repository), FOLDERS,
# FILES, COPIES (copies of the samples in (b); default 1), ROUNDS (runs per
# figure, the median is shown; default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
samples="${SAMPLES:-$root/../shared/samples}"
folders="${FOLDERS:-100}"
files="${FILES:-1000}"
copies="${COPIES:-1}"
rounds="${ROUNDS:-3}"
me="scale_bench.sh"
kelvara="$bin/kelvara"
for tool in "$kelvara" /usr/bin/time; do
  [ -x "$tool" ] || { echo "$me: $tool is missing (build first; GNU time: apt-get install time)" >&2; exit 1; }
done
grep -q -- --shard <<<"$("$kelvara" convert --help)" || { echo "$me: $kelvara has no --shard (an old build?)" >&2; exit 1; }
work="$(mktemp -d /tmp/kelvara-scale.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The sample camera JPEGs (the sample RAW files carry no image data), and the
# smallest of them for the big tree.
mapfile -t pictures < <(find "$samples" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
((${#pictures[@]})) || { echo "$me: no JPEG files in $samples (set SAMPLES)" >&2; exit 1; }
jpeg="$(stat -c '%s %n' "${pictures[@]}" | sort -n | head -n 1 | cut -d' ' -f2-)"

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# timed CLEANUP COMMAND...: the median wall seconds of ROUNDS runs (CLEANUP
# before each, untimed). A failing run stops the script with its message.
timed() {
  local cleanup="$1"
  shift
  : >"$work/times"
  for ((r = 0; r < rounds; r++)); do
    bash -c "$cleanup"
    if ! /usr/bin/time -f "%e" -o "$work/t" "$@" >"$work/log" 2>&1; then
      echo "$me: failed: $* ($(tail -n 2 "$work/log"))" >&2
      exit 1
    fi
    cat "$work/t" >>"$work/times"
  done
  median <"$work/times"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# (a) The big tree.
tree="$work/tree"
for ((d = 1; d <= folders; d++)); do
  dir="$tree/$(printf 'roll%03d' "$d")"
  mkdir -p "$dir"
  (cd "$dir" && seq -f 'IMG_%04g.xmp' 1 2 "$files" | xargs touch &&
    seq -f 'IMG_%04g.txt' 2 2 "$files" | xargs touch)
done
# One real picture in the middle of the tree, in place of one of the entries.
mid="$tree/$(printf 'roll%03d' $(((folders + 1) / 2)))"
rm -f "$mid/IMG_0001.xmp"
cp "$jpeg" "$mid/IMG_0001.jpg"
entries=$(find "$tree" -mindepth 1 | wc -l)
cp "$jpeg" "$work/alone.jpg"
clean="rm -rf '$work/out'"
t_alone=$(timed "$clean" "$kelvara" convert --jobs 1 --output-dir "$work" "$work/alone.jpg")
t_tree=$(timed "$clean; mkdir -p '$work/out'" "$kelvara" convert -r --jobs 1 --output-dir "$work/out" "$tree")
[ -f "$work/out/$(basename "$mid")/IMG_0001_Kv.jpg" ] || { echo "$me: the tree's one picture was not converted" >&2; exit 1; }
echo
echo "(a) --recursive over $entries entries ($folders folders, one JPEG):"
echo "    the tree:         $t_tree s"
echo "    the JPEG alone:   $t_alone s"
echo "    the walk:         $(awk -v a="$t_tree" -v b="$t_alone" 'BEGIN { printf "%.2f", a - b }') s"
rm -rf "$tree"

# (b) Two shards side by side against one run of two jobs.
set_dir="$work/set"
mkdir -p "$set_dir"
for ((c = 1; c <= copies; c++)); do
  for f in "${pictures[@]}"; do cp "$f" "$set_dir/$c-$(basename "$f")"; done
done
count=$(find "$set_dir" -type f | wc -l)
run=("$kelvara" convert -r --output-dir "$work/out")
words="$(printf '%q ' "${run[@]}")"
cat >"$work/shards.sh" <<EOF
# Both shards at once; fails when either does.
$words --jobs 1 --shard 1/2 $(printf %q "$set_dir") & one=\$!
$words --jobs 1 --shard 2/2 $(printf %q "$set_dir") & two=\$!
status=0
wait \$one || status=1
wait \$two || status=1
exit \$status
EOF
t_jobs=$(timed "$clean; mkdir -p '$work/out'" "${run[@]}" --jobs 2 "$set_dir")
t_shards=$(timed "$clean; mkdir -p '$work/out'" bash "$work/shards.sh")
echo
echo "(b) $count sample files, median of $rounds runs:"
echo "    one run, --jobs 2:                   $t_jobs s"
echo "    --shard 1/2 and 2/2, --jobs 1 each:  $t_shards s"
echo "    shards / one run:                    $(ratio "$t_shards" "$t_jobs")"
