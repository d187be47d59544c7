#pragma once

// The command-line front end: `kelvara info ...`, `--help`, `--version`. Runs
// without a display and never creates a window. Returns the process exit code.
int KelvaraMain(int argc, char** argv);

// True when the arguments name no command and no help or version request
// (at most the --settings option): the program then opens its main window.
bool KelvaraWantsWindow(int argc, char** argv);
