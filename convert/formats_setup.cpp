/*
 * Registers the writers, then the raw decoder, once even across threads; later calls return the
 * saved count.
 */
#include "convert/formats_setup.h"

#include <mutex>

#include "rawinput/plugin_host.h"
#include "writers/writers.h"

int KelvaraInstallFormats() {
    static std::once_flag once;
    static int rawFormats = 0;
    std::call_once(once, [] {
        IERegisterWriters();
        rawFormats = IEInstallRawDecoder();
    });
    return rawFormats;
}
