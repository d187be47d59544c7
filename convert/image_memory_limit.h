#pragma once

#include <string>

// The memory one decoded image may take, as the settings file sets it: section
// "Limits", key "ImageMemoryMB", in megabytes. A missing key, 0 or a value that
// is no positive number keeps the default, a quarter of the machine's memory.
// Applies to every reader and, through the plug-in host, to the RAW decoder.
void ApplyImageMemoryLimit(const std::string& settingsPath);
