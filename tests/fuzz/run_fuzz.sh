#!/usr/bin/env bash
# Runs one fuzz target for a bounded time, seeded from the corpus kept from long
# runs (tests/fuzz/corpus/<target>.tar.xz), the regression corpus in tests/data,
# the image samples Debian ships (EXIF, TIFF, JPEG, PNG, broken files among
# them), DNG files made by make_dng when it is given, and any further folders
# named on the command line.
#
#   tests/fuzz/run_fuzz.sh FUZZ_BINARY [SECONDS] [SEED_FOLDER...]
#
# KELVARA_MAKE_DNG=path/to/make_dng adds small generated DNG files to the seeds.
# The target's dictionary (tests/fuzz/<name>.dict, else metadata.dict for the
# binary readers) is used when present.
#
# KELVARA_FUZZ_CORPUS=folder keeps the inputs the run adds there (a long run can
# then go on where the last one stopped); KELVARA_FUZZ_FLAGS adds libFuzzer
# flags, e.g. "-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1" to
# go on past findings in a long run.
#
# Exits non-zero when the fuzzer finds a crash, a leak or a hang; the input is
# left in the current folder as crash-*, leak-*, oom-* or timeout-*: add it to
# tests/data and fix the reader.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fuzzer="$1"
seconds="${2:-60}"
shift $(($# >= 2 ? 2 : 1))
name="$(basename "$fuzzer")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
corpus="${KELVARA_FUZZ_CORPUS:-$work/corpus}"
mkdir -p "$corpus"
seeds=()
kept="$root/tests/fuzz/corpus/$name.tar.xz"
if [ -f "$kept" ]; then
  mkdir "$work/kept"
  tar -C "$work/kept" -xJf "$kept"
  seeds+=("$work/kept")
fi
if [ "$name" = fuzz_settings ]; then
  # The settings file is text; the dictionary carries its sections and keys.
  mkdir "$work/ini"
  printf '[JPGSet]\nQuality=90\nOHCodes=yes\n[TIFFSet]\nCOMPRESSED=2\n[FolderSet]\nUserFolder=/tmp\nUFolder=type02\n[EXIFInfo]\nEXIF_01="me"\n' >"$work/ini/seed.ini"
  seeds+=("$work/ini")
else
  seeds+=("$root/tests/data")
  for package in golang-github-rwcarlsen-goexif-dev checkit-tiff gdk-pixbuf-tests afl++-doc; do
    while IFS= read -r dir; do seeds+=("$dir"); done < <(dpkg -L "$package" 2>/dev/null |
      grep -E '/goexif/exif/(samples|corrupt)$|/tiffs_should_(fail|pass)$|/gdk-pixbuf/test-images$|/afl/testcases/images/(jpeg|png|tiff)$' ||
      true)
  done
  if [ -n "${KELVARA_MAKE_DNG:-}" ] && [ -x "$KELVARA_MAKE_DNG" ]; then
    mkdir "$work/dng"
    for size in "64 48" "16 16" "3 2"; do
      # shellcheck disable=SC2086
      "$KELVARA_MAKE_DNG" "$work/dng/gen_${size// /x}.dng" $size >/dev/null 2>&1 || true
    done
    seeds+=("$work/dng")
  fi
fi
seeds+=("$@")
dict="$root/tests/fuzz/${name#fuzz_}.dict"
[ -f "$dict" ] || dict="$root/tests/fuzz/metadata.dict"
# Leaks are checked after every input; the check at exit is left out, as the
# leak checker's own thread faults at exit once the RAW plug-in has been loaded
# with dlopen.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:leak_check_at_exit=0}"
# Leaks inside the system's codec libraries, which we cannot mend, are listed there.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# New inputs go to the scratch corpus (the first folder), never to the seeds.
# shellcheck disable=SC2086
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
  -malloc_limit_mb=4096 -dict="$dict" -print_final_stats=1 ${KELVARA_FUZZ_FLAGS:-} \
  "$corpus" "${seeds[@]}"
