#pragma once

#include <string>

// The memory budget of the process (imaging/memory_budget.h), as the settings
// file sets it: section "Limits", key "ImageMemoryMB", in megabytes. A missing
// key, 0 or a value that is no positive number keeps the default, a quarter of
// the machine's memory. Every image, decoder and encoder buffer of every file
// in work, and through the plug-in host LibRaw's, is reserved against it.
void ApplyImageMemoryLimit(const std::string& settingsPath);
