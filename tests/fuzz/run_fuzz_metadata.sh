#!/usr/bin/env bash
# Runs the metadata fuzz target for a bounded time; see run_fuzz.sh.
#
#   tests/fuzz/run_fuzz_metadata.sh FUZZ_BINARY [SECONDS]
exec "$(dirname "$0")/run_fuzz.sh" "$1" "${2:-60}"
