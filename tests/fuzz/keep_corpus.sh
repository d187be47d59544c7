#!/usr/bin/env bash
# Keeps what a long fuzz run found: merges the run's corpus folders into the
# smallest set of inputs with the same coverage (libFuzzer's -merge=1), together
# with the corpus already kept, and stores it as tests/fuzz/corpus/<target>.tar.xz,
# which run_fuzz.sh seeds from. The archive is reproducible: sorted names, no
# owners, no times.
#
#   tests/fuzz/keep_corpus.sh FUZZ_BINARY CORPUS_FOLDER...
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fuzzer="$1"
shift
name="$(basename "$fuzzer")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/merged" "$work/kept"
archive="$root/tests/fuzz/corpus/$name.tar.xz"
if [ -f "$archive" ]; then tar -C "$work/kept" -xJf "$archive"; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
"$fuzzer" -merge=1 -max_len=65536 -timeout=20 -rss_limit_mb=4096 "$work/merged" "$work/kept" "$@" \
  2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
mkdir -p "$(dirname "$archive")"
tar -C "$work/merged" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - . |
  xz -9 >"$archive.tmp"
mv "$archive.tmp" "$archive"
echo "$name: $(find "$work/merged" -type f | wc -l) inputs, $(stat -c %s "$archive") bytes in $archive"
