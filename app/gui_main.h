#pragma once

// Starts the windows: the application object, the main window and the message
// loop. Returns the process exit code.
int KelvaraGuiMain(int argc, char** argv);

class TFmain;

// Connects the main window's commands to the windows and actions that carry
// them out: conversion, viewer, update check, About, help and home page.
void KelvaraConnectCommands(TFmain& window);
