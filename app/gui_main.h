#pragma once

// Starts the windows: the application object, the main window and the message
// loop. Returns the process exit code.
int KelvaraGuiMain(int argc, char** argv);
