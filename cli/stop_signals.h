#pragma once

// SIGINT and SIGTERM ask a command to stop: the handler only notes the signal,
// and the command looks at it between files and while it waits.

void InstallStopHandlers();
// The signal that asked the command to stop; 0 while none has.
int StopSignal();
// "SIGINT", "SIGTERM" or "a signal".
const char* StopSignalName(int signal);
