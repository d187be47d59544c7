#!/usr/bin/env bash
# scripts/cluster/kelvara-array.sbatch on a one-node Slurm started for the
# occasion on this machine: a 2-task array converts a tree of sample files,
# kelvara-merge.sbatch, waiting for it, merges the two reports, and every
# output is compared byte for byte with the output of one `kelvara convert -r`
# process over the same tree. Prints both times (the array's include Slurm's
# scheduling, a few seconds) and stops the daemons it started.
#
#   bench/slurm_array.sh        (as root: it installs packages and starts daemons)
#
# Installs slurm-wlm and munge with apt-get when they are missing. munged,
# slurmctld and slurmd run from a temporary folder under /tmp with their own
# key, socket, ports (16817, 16818) and state, and are started directly (no
# service manager), so a Slurm or munge already set up on the machine is left
# alone.
#
# Environment: BIN (folder of kelvara; default build/bin), SAMPLES (folder of
# sample images; default ../shared/samples beside the repository), COPIES
# (copies of the samples in the tree; default 1), KEEP=1 (keep the temporary
# folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BIN:-$root/build/bin}"
samples="$(realpath -m "${SAMPLES:-$root/../shared/samples}")"
copies="${COPIES:-1}"
me="slurm_array.sh"
die() {
  echo "$me: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "run as root: it installs packages and starts munged, slurmctld and slurmd"
kelvara="$(realpath -m "$bin/kelvara")"
[ -x "$kelvara" ] || die "$kelvara is missing (build first, or set BIN)"
grep -q -- --shard <<<"$("$kelvara" convert --help)" || die "$kelvara has no --shard option (an old build?)"
[ -d "$samples" ] || die "no sample folder $samples (set SAMPLES)"
command -v jq >/dev/null || die "jq is missing (scripts/setup installs it)"

missing=()
for p in slurm-wlm munge; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null || die "apt-get update failed"
  # Installing may try to start the packaged services; without a service
  # manager that fails harmlessly, they are not used here.
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
    die "apt-get install ${missing[*]} failed"
fi
for tool in munged munge unmunge slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$tool" >/dev/null || die "$tool is missing after installing slurm-wlm and munge"
done

host="$(hostname -s)"
getent hosts "$host" >/dev/null ||
  die "this host's name '$host' does not resolve (slurmctld needs it): add it to /etc/hosts"

work="$(mktemp -d /tmp/kelvara-slurm.XXXXXX)"
chmod 755 "$work"
mkdir -p "$work/key" "$work/run" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/key"
chmod 755 "$work/run"
export SLURM_CONF="$work/slurm.conf"
jobs_submitted=()

stop_pid() {  # pid file: ends that daemon and waits for it
  local pid
  [ -f "$1" ] || return 0
  pid="$(cat "$1")"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  if ((${#jobs_submitted[@]})); then scancel "${jobs_submitted[@]}" 2>/dev/null || true; fi
  stop_pid "$work/run/slurmd.pid"
  stop_pid "$work/run/slurmctld.pid"
  stop_pid "$work/run/munged.pid"
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
show_logs() {
  for f in "$work"/log/*; do
    echo "--- $f (last lines)" >&2
    tail -n 15 "$f" >&2
  done
}

# munge: a fresh key, readable by root alone; the socket in a folder everyone
# may enter, as munged demands.
head -c 1024 /dev/urandom >"$work/key/munge.key"
chmod 400 "$work/key/munge.key"
munged --key-file="$work/key/munge.key" --socket="$work/run/munge.sock" \
  --pid-file="$work/run/munged.pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/key/munged.seed" ||
  { show_logs; die "munged did not start (its log is above)"; }
munge -n -S "$work/run/munge.sock" | unmunge -S "$work/run/munge.sock" >/dev/null ||
  { show_logs; die "munged started but does not answer on $work/run/munge.sock"; }

cat >"$SLURM_CONF" <<EOF
ClusterName=kelvara-bench
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/run/munge.sock
SlurmctldPort=16817
SlurmdPort=16818
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=bench Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld || { show_logs; die "slurmctld did not start (its log is above)"; }
slurmd || { show_logs; die "slurmd did not start (its log is above)"; }
state=""
for _ in $(seq 60); do
  state="$(sinfo -h -n "$host" -o %T 2>/dev/null || true)"
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { show_logs; die "node $host is '${state:-not known}' after 30 s, not idle (logs above)"; }
echo "slurm: $(slurmctld -V), node $host with $(nproc) processors, idle"

# The tree: the samples in a few subfolders, so that the output tree is mirrored.
src="$work/src"
n=0
for ((c = 1; c <= copies; c++)); do
  for f in "$samples"/*; do
    case "${f,,}" in
      *.jpg | *.jpeg | *.tif | *.tiff | *.png | *.dng | *.crw | *.cr2 | *.cr3 | *.nef) ;;
      *) continue ;;
    esac
    n=$((n + 1))
    case $((n % 3)) in
      0) dir="$src" ;;
      1) dir="$src/2023/trip" ;;
      2) dir="$src/2024" ;;
    esac
    mkdir -p "$dir"
    cp "$f" "$dir/$c-$(basename "$f")"
  done
done
echo "tree: $n files in $src"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
t0=$(now)
# Exit status 1 is expected: the sample RAW files carry no image data.
status=0
"$kelvara" convert -r --jobs "$(nproc)" --output-dir "$work/ref" --report "$work/ref.jsonl" \
  "$src" >"$work/ref.log" 2>&1 || status=$?
[ "$status" -le 1 ] || die "the one-process run ended with status $status: $(tail -n 3 "$work/ref.log")"
t_one=$(since "$t0")

array="$root/scripts/cluster/kelvara-array.sbatch"
export KELVARA="$kelvara" MERGE_REPORTS="$root/scripts/cluster/merge_reports"
mkdir -p "$work/logs"
t0=$(now)
jid=$(sbatch --parsable --array=1-2 --cpus-per-task=1 --chdir="$work" \
  --output="$work/logs/array-%A_%a.log" "$array" "$src" "$work/out" "$work/reports")
jobs_submitted+=("$jid")
mid=$(sbatch --parsable --dependency=afterany:"$jid" --chdir="$work" \
  --output="$work/logs/merge-%j.log" "$root/scripts/cluster/kelvara-merge.sbatch" \
  "$src" "$work/out" "$work/reports")
jobs_submitted+=("$mid")
echo "submitted array job $jid (tasks 1-2) and merge job $mid"
t_array=""
for _ in $(seq 1200); do
  if [ -z "$t_array" ] && [ -z "$(squeue -h -j "$jid" -o %i 2>/dev/null)" ]; then
    t_array=$(since "$t0")
  fi
  [ -n "$(squeue -h -j "$mid" -o %i 2>/dev/null)" ] || break
  sleep 0.25
done
t_all=$(since "$t0")
[ -z "$(squeue -h -o %i 2>/dev/null)" ] || { show_logs; die "jobs still queued after 5 minutes: $(squeue)"; }
jobs_submitted=()
for f in "$work"/logs/*.log; do
  echo "--- $(basename "$f")"
  cat "$f"
done
echo "---"

# Every file once in the merged report, with the outcome it has in the
# one-process run; the same outputs, byte for byte.
fail=0
check() {
  if ! "$@"; then fail=1; fi
}
outcomes() { jq -r '"\(.status) \(.source)"' "$1" | sort; }
check diff <(outcomes "$work/ref.jsonl") <(outcomes "$work/reports/report.jsonl")
check diff <(jq -j 'select(.status == "failed") | .source + "\u0000"' "$work/ref.jsonl" | sort -z | tr '\0' '\n') \
  <(sort -z "$work/reports/failed.lst" | tr '\0' '\n')
outputs() { (cd "$1" && find . -type f | sort); }
check diff <(outputs "$work/ref") <(outputs "$work/out")
while IFS= read -r f; do
  check cmp "$work/ref/$f" "$work/out/$f"
done < <(outputs "$work/ref")

echo "one process (--jobs $(nproc)):     ${t_one} s"
echo "array of 2 tasks (--jobs 1 each): ${t_array} s from submission to the end of both tasks"
echo "with the merge job:               ${t_all} s"
converted=$(jq -r 'select(.status == "converted") | .source' "$work/reports/report.jsonl" | wc -l)
if [ "$fail" -ne 0 ] || [ "$converted" -eq 0 ]; then
  KEEP=1
  die "the array's outputs differ from the one-process run, or nothing was converted (see above)"
fi
echo "$me: ok: $n files, each done once ($converted converted, the others failed in the" \
  "one-process run too), outputs identical to the one-process run"
