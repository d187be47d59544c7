#pragma once

#include <string>
#include <vector>

// `kelvara convert [options] FILE...`: the conversion run without a window.
// `args` are the words after "convert"; `settingsPath` is the file given with
// --settings before the command (empty: the usual settings file). Prints the
// run's log on stdout in the order of the files, a progress bar on stderr when
// stderr is a terminal, and "kelvara: message" on stderr for each file that
// fails. Returns the exit code: 0 when every file was converted, 1 when any
// failed (the others are still converted), 2 for a usage error.
int RunConvertCommand(const std::vector<std::string>& args, const std::string& settingsPath);

// The help text of the command, built from the option table.
std::string ConvertCommandHelp();
