#pragma once

#include <cstdint>
#include <string>

#include "imaging/ie_progress.h"

class TImgIO;

// Helpers shared by the JPEG, TIFF and PNG readers.

// Progress of a reader that decodes rows: reports the percentage of rows done to
// io.DoProgress whenever it changes and watches io.Aborting.
class TIERowProgress {
public:
    TIERowProgress(TImgIO& io, int64_t totalRows);

    // Reports that `done` rows of the total are decoded. Returns false when the
    // load is being aborted; the abort reason is then set ("aborted" unless the
    // caller gave one) and the reader stops and returns.
    bool Update(int64_t done);

private:
    TImgIO& m_io;
    int64_t m_total;
    TIEProgressRec m_rec;
};

// Checks the size a header announces before anything of that size is allocated:
// returns why no bitmap of that size can be made (a side of zero, more pixels
// than a bitmap may hold, or more bytes at `bytesPerPixel` than the memory
// budget allows one image), or an empty string when the size is acceptable.
std::string IEImageSizeProblem(uint64_t width, uint64_t height, uint64_t bytesPerPixel = 3);

// The most memory one decoded image may take. By default a quarter of the
// machine's memory; the front ends set it from the settings file. Setting 0
// brings back the default.
uint64_t IEImageMemoryBudget();
void IESetImageMemoryBudget(uint64_t bytes);

// How many threads one image's decode may use for its own parallel work: 0 (the
// default) leaves it to the decoder, which takes every core. A front end that
// decodes several images at once shares the cores out among them.
int IEDecoderThreads();
void IESetDecoderThreads(int threads);

// A resolution in dots per inch rounded to the integer the parameters record
// holds; 0 when the value is not a usable resolution (not finite, not positive
// or absurdly large).
int IERoundDpi(double dotsPerInch);

constexpr double kIECmPerInch = 2.54;
