// libFuzzer entry: the EXIF reader and writer against each other. The input is
// taken as a TIFF structure and read into a record (A); the record's EXIF block
// is written and read back (B), written and read back once more (C).
//
// The first write may change what it is given into what the block can hold
// (32-bit numbers into SHORT fields, fractions onto the rational rule, a GPS
// position without a version); from then on writing and reading must give the
// record back: every key of B reads the same in C, numbers within a millionth,
// and the maker-note store is the same to the byte.
// A difference aborts with both values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/exif_parser.h"
#include "imaging/io_params.h"
#include "imaging/tiff_structure.h"
#include "writers/exif_writer.h"

namespace {

// The record read from a TIFF structure held in memory.
void readInto(const uint8_t* data, size_t size, TIOParamsVals& record) {
    TIEByteSource source(data, size);
    const TIETiffStructure tiff(source, 0);
    IEReadExifStructure(tiff, record, TIEExifAbsent::CameraDefaults);
}

// The EXIF block the record gives, read back into a fresh record.
void roundTrip(TIOParamsVals& from, TIOParamsVals& to) {
    from.EXIF_HasEXIFData = true;
    const std::vector<uint8_t> block = SaveEXIFToStandardBuffer(from);
    // "Exif", 0, 0 and then the TIFF structure.
    if (block.size() > 6) readInto(block.data() + 6, block.size() - 6, to);
}

bool sameValue(const std::string& a, const std::string& b) {
    if (a == b) return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    if (a.empty() || b.empty() || *endA || *endB) return false;
    return std::fabs(x - y) <= 1e-6 * std::fmax(1.0, std::fabs(x));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TIOParamsVals a, b, c;
    readInto(data, size, a);
    roundTrip(a, b);
    roundTrip(b, c);
    for (const std::string& key : b.PropertyKeys()) {
        const std::string vb = b.GetProperty(key), vc = c.GetProperty(key);
        if (!sameValue(vb, vc)) {
            std::fprintf(stderr,
                         "%s changed on a second round trip: '%s' (%zu bytes) became "
                         "'%s' (%zu bytes)\n",
                         key.c_str(), vb.c_str(), vb.size(), vc.c_str(), vc.size());
            std::abort();
        }
    }
    // The maker note has no key; its store must come back byte for byte.
    if (b.EXIF_MakerNote.Data() != c.EXIF_MakerNote.Data()) {
        std::fprintf(stderr, "the maker note changed on a second round trip\n");
        std::abort();
    }
    return 0;
}
