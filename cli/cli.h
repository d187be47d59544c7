#pragma once

#include "cli/program_args.h"

// The command-line front end: `kelvara info ...`, `convert ...`, `--help`,
// `--version`. Runs without a display and never creates a window. Returns the
// process exit code.
int KelvaraMain(const TKelvaraArgs& args);
