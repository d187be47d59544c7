#!/usr/bin/env bash
# Converts a folder tree as a Slurm job array: task K of an array 1-N converts
# every N-th file of the tree, from the K-th on (`kelvara convert --shard K/N`),
# so the N tasks together convert each file once. kelvara-merge.sbatch, run as
# a job that waits for the array, merges the tasks' reports:
#
#   jid=$(sbatch --parsable --array=1-N kelvara-array.sbatch SOURCE OUTPUT REPORTS [OPTION...])
#   sbatch --dependency=afterany:$jid kelvara-merge.sbatch SOURCE OUTPUT REPORTS [OPTION...]
#
# SOURCE   the folder tree to convert (read with --recursive)
# OUTPUT   where the images go, SOURCE's subfolders mirrored
# REPORTS  the tasks' reports, REPORTS/shards/shard-K-of-N.jsonl
# OPTION   further `kelvara convert` options (--format tif, --quality 90, ...)
#
# All three folders must be on storage that every node sees at the same path.
#
# Every task runs with --skip-existing: submitting the same array again (after
# a cancel, a node failure or a time limit) converts only what is not done yet.
# A conversion cut short leaves no partial output behind.
#
# Environment (sbatch passes the submitting shell's environment on):
#   KELVARA  the kelvara program (default: kelvara on PATH)
#   SHARDS   the N of --shard K/N when the array is not 1-N, for example to run
#            task 3 of 8 alone again: SHARDS=8 sbatch --array=3 ...
#
# Each task converts --cpus-per-task files at once: set it to the processors a
# task should use, on the command line (sbatch --cpus-per-task=8) or below.
#
#SBATCH --job-name=kelvara
#SBATCH --array=1-8
#SBATCH --cpus-per-task=2
#SBATCH --output=kelvara-%A_%a.log
set -euo pipefail

me="kelvara-array.sbatch"
if [ "$#" -lt 3 ]; then
  echo "usage: sbatch --array=1-N $me SOURCE OUTPUT REPORTS [OPTION...]" >&2
  exit 2
fi
source_dir="$1" output_dir="$2" reports="$3"
shift 3
kelvara="${KELVARA:-kelvara}"

task="${SLURM_ARRAY_TASK_ID:-}"
count="${SLURM_ARRAY_TASK_COUNT:-}"
if [ -z "$task" ] || [ -z "$count" ]; then
  echo "$me: not a task of a job array: submit with sbatch --array=1-N" >&2
  exit 2
fi
if [ -n "${SHARDS:-}" ]; then
  count="$SHARDS"
elif [ "${SLURM_ARRAY_TASK_MIN:-1}" != 1 ] || [ "${SLURM_ARRAY_TASK_MAX:-$count}" != "$count" ]; then
  echo "$me: the array must be 1-N (or set SHARDS=N), not" \
    "${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?} with $count tasks" >&2
  exit 2
fi

mkdir -p "$output_dir" "$reports/shards"
report="$reports/shards/shard-$task-of-$count.jsonl"
echo "task $task of $count on $(hostname -s): $source_dir -> $output_dir, report $report"
# exec: a cancel or a time limit signals kelvara itself, which stops cleanly.
exec "$kelvara" convert --recursive --skip-existing --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --output-dir "$output_dir" --report "$report" --shard "$task/$count" "$@" "$source_dir"
