#pragma once

#include <string>
#include <vector>

// Starts the windows: the application object, the main window and the message
// loop, with the settings in settingsFile (empty for the default place). argc
// and argv go to the application object. Returns the process exit code.
// `openPaths` are files or folders to open once the main window shows (see
// KelvaraOpenStartPaths). `language` is the one the program chose
// (KelvaraChooseLanguage); empty keeps the language in use.
int KelvaraGuiMain(int argc, char** argv, const std::string& settingsFile,
                   const std::vector<std::string>& openPaths = {},
                   const std::string& language = {});

class TFmain;

// Connects the main window's commands to the windows and actions that carry
// them out: conversion, viewer, update check, About, help and home page.
void KelvaraConnectCommands(TFmain& window);

// Opens what the program was started with: a folder shows in the tree and the
// grid; files show their folder with them selected, and the first one opens in
// the viewer. Paths after the first that are not in its folder are left out;
// one that cannot be opened is reported in a message box naming it. Without
// paths the window shows its start folder (TFmain::ShowStartFolder).
void KelvaraOpenStartPaths(TFmain& window, const std::vector<std::string>& paths);
