#pragma once

#include <string>
#include <vector>

// `kelvara info [--keys] [--jobs N] FILE...`: what describes each file, as the
// window's information panel shows it, or every parameter as KEY=VALUE. `args`
// are the words after "info". Writes the descriptions in the order given, each
// error on stderr in its place. Returns 0 when every file was read, 1 when one
// could not be, 2 for a usage error.
int RunInfoCommand(const std::vector<std::string>& args);
