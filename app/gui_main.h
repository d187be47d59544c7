#pragma once

#include <string>

// Starts the windows: the application object, the main window and the message
// loop, with the settings in settingsFile (empty for the default place). argc
// and argv go to the application object. Returns the process exit code.
int KelvaraGuiMain(int argc, char** argv, const std::string& settingsFile);

class TFmain;

// Connects the main window's commands to the windows and actions that carry
// them out: conversion, viewer, update check, About, help and home page.
void KelvaraConnectCommands(TFmain& window);
