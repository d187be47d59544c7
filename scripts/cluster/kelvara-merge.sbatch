#!/usr/bin/env bash
# The last job of a kelvara-array.sbatch run: merges the array tasks' reports
# with merge_reports and prints how to convert the files that failed again.
# Submit it to wait for the whole array, with the array's arguments:
#
#   jid=$(sbatch --parsable --array=1-N kelvara-array.sbatch SOURCE OUTPUT REPORTS [OPTION...])
#   sbatch --dependency=afterany:$jid kelvara-merge.sbatch SOURCE OUTPUT REPORTS [OPTION...]
#
# Writes REPORTS/report.jsonl (every record) and REPORTS/failed.lst (the failed
# sources, NUL-separated). The reports in REPORTS/shards are merged oldest
# first, so after a retry or a second submission of the array a file's latest
# record decides its outcome.
#
# Environment (sbatch passes the submitting shell's environment on):
#   KELVARA        the kelvara program shown in the retry command (default:
#                  kelvara)
#   MERGE_REPORTS  scripts/cluster/merge_reports (default: merge_reports on
#                  PATH, then scripts/cluster/merge_reports below the folder
#                  sbatch was called in)
#
#SBATCH --job-name=kelvara-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=kelvara-merge-%j.log
set -euo pipefail

me="kelvara-merge.sbatch"
if [ "$#" -lt 3 ]; then
  echo "usage: sbatch --dependency=afterany:JOBID $me SOURCE OUTPUT REPORTS [OPTION...]" >&2
  exit 2
fi
output_dir="$2" reports="$3"
shift 3
kelvara="${KELVARA:-kelvara}"
merge_reports="${MERGE_REPORTS:-}"
if [ -z "$merge_reports" ]; then
  if command -v merge_reports >/dev/null; then
    merge_reports=merge_reports
  else
    merge_reports="${SLURM_SUBMIT_DIR:-.}/scripts/cluster/merge_reports"
  fi
fi

mapfile -t shard_reports < <(ls -1tr -- "$reports"/shards/*.jsonl 2>/dev/null)
if [ "${#shard_reports[@]}" -eq 0 ]; then
  echo "$me: no reports in $reports/shards: did the array run?" >&2
  exit 1
fi
echo "merging ${#shard_reports[@]} reports from $reports/shards"
"$merge_reports" "$reports" "${shard_reports[@]}"

failed=$(tr -cd '\0' <"$reports/failed.lst" | wc -c)
if [ "$failed" -gt 0 ]; then
  retry=("$kelvara" convert --files-from "$reports/failed.lst" -0 --output-dir "$output_dir"
    --report "$reports/shards/retry-$(date +%Y%m%d-%H%M%S).jsonl" "$@")
  echo "$failed failed, listed in $reports/failed.lst; their \"error\" in $reports/report.jsonl"
  echo "says why. To convert just them again, then merge again:"
  echo "  $(printf '%q ' "${retry[@]}")"
  echo "Files named in a list go straight into $output_dir, not into mirrored subfolders;"
  echo "to keep the tree, submit the array again instead: with --skip-existing it"
  echo "converts only the files that have no output yet."
fi
