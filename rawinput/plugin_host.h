#pragma once

#include <string>

// Loads an IO plug-in library and registers every format it reads, each under a
// new registry number, in the library's own order. A relative path is taken
// from the executable's folder. Returns the number of formats registered; a
// library that is missing or lacks an entry point registers nothing, silently.
int IEAddExtIOPlugin(const std::string& libraryPath);

// The folder of the running executable, with a trailing "/".
std::string IEExecutableFolder();

// Start-up step shared by the window and the command line: the built-in camera
// RAW entry (format 20) makes way for the decoder plug-in rawlib.so beside the
// executable. Returns the number of formats the plug-in registered.
int IEInstallRawDecoder();
