#pragma once

// The command-line front end: `kelvara info ...`, `--help`, `--version`. Runs
// without a display and never creates a window. Returns the process exit code.
int KelvaraMain(int argc, char** argv);

// The application title, shown as the window caption and by --version.
extern const char* const kKelvaraTitle;
