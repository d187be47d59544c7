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
  cpu=$(awk '{ print $2 + $3 }' "$stats" | median)
  mem=$(awk '{ print $4 }' "$stats" | median)
  last_wall=$wall
  last_mem=$mem
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v m="$mem" \
    'BEGIN { printf "| %s | %.2f | %.2f | %d |\n", l, w, c, m / 1024 }'
}

# Contenders timed side by side: `contender LABEL CLEANUP COMMAND` (COMMAND is
# a bash string) adds one; `alternate N` runs each once a round, N rounds, the
# order reversed every other round so that no contender always follows the
# same one, and prints a row for each with the medians. alt_wall[i] and
# alt_mem[i] (KiB) keep them; `alt_ratio I J` prints the median over the rounds
# of I's wall time over J's in the same round.
alt_labels=() alt_cleanups=() alt_commands=() alt_wall=() alt_mem=()
contender() {
  alt_labels+=("$1")
  alt_cleanups+=("$2")
  alt_commands+=("$3")
}
alternate() {
  local n="$1" count=${#alt_labels[@]} r k i
  for ((i = 0; i < count; i++)); do : >"$work/alt.$i"; done
  for ((r = 0; r < n; r++)); do
    for ((k = 0; k < count; k++)); do
      i=$k
      if ((r % 2)); then i=$((count - 1 - k)); fi
      bash -c "${alt_cleanups[i]}"
      if /usr/bin/time -f "%e %U %S %M" -o "$work/t" bash -c "${alt_commands[i]}" \
        >/dev/null 2>"$work/err"; then
        cat "$work/t" >>"$work/alt.$i"
      else
        echo "${alt_labels[i]}: failed: $(tail -1 "$work/err")" >&2
        echo "nan nan nan nan" >>"$work/alt.$i"
      fi
    done
  done
  for ((i = 0; i < count; i++)); do
    local stats="$work/alt.$i" wall cpu mem
    wall=$(awk '{ print $1 }' "$stats" | median)
    cpu=$(awk '{ print $2 + $3 }' "$stats" | median)
    mem=$(awk '{ print $4 }' "$stats" | median)
    alt_wall[i]=$wall
    alt_mem[i]=$mem
    awk -v l="${alt_labels[i]}" -v w="$wall" -v c="$cpu" -v m="$mem" \
      'BEGIN { printf "| %s | %.2f | %.2f | %d |\n", l, w, c, m / 1024 }'
  done
}
alt_ratio() {
  paste -d' ' "$work/alt.$1" "$work/alt.$2" | awk '$1 + 0 > 0 && $5 + 0 > 0 { print $1 / $5 }' |
    median
}
