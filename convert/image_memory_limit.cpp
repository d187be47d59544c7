/*
 * Converts the stored megabytes to bytes, widened before the shift: 512 gives 536870912, and
 * nonpositive values give 0.
 */
#include "convert/image_memory_limit.h"

#include <cstdint>

#include "convert/ini_file.h"
#include "imaging/reader_util.h"

void ApplyImageMemoryLimit(const std::string& settingsPath) {
    const TIniFile ini(settingsPath);
    const int megabytes = ini.ReadInteger("Limits", "ImageMemoryMB", 0);
    IESetImageMemoryBudget(megabytes > 0 ? uint64_t(megabytes) << 20 : 0);
}
