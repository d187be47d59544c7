# Shared by the benchmark scripts (sourced): the median of numbers on standard
# input, and `measure`, which times a whole process with GNU time. Needs $work
# (a scratch folder) set by the caller.

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure LABEL N CLEANUP COMMAND...: runs the command N times (CLEANUP before
# each, untimed) and prints a table row with the medians; last_wall and
# last_mem (KiB) keep them for ratios.
measure() {
  local label="$1" n="$2" cleanup="$3"
  shift 3
  local stats="$work/stats"
  : >"$stats"
  for ((r = 0; r < n; r++)); do
    bash -c "$cleanup"
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" >/dev/null 2>"$work/err"; then
      echo "| $label | failed: $(tail -1 "$work/err") | | |"
      return
    fi
    cat "$work/t" >>"$stats"
  done
  local wall cpu mem
  wall=$(awk '{ print $1 }' "$stats" | median)
  last_wall=$wall
  last_mem=$mem
  cpu=$(awk '{ print $2 + $3 }' "$stats" | median)
  mem=$(awk '{ print $4 }' "$stats" | median)
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v m="$mem" \
    'BEGIN { printf "| %s | %.2f | %.2f | %d |\n", l, w, c, m / 1024 }'
}
