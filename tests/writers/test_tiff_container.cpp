// The TIFF container on its own, with libtiff as the judge of what it builds.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/tiff_vocabulary.h"
#include "tests/support/test_util.h"
#include "writers/tiff_container.h"

namespace {

using kelvara::test::TempDir;
using kelvara::test::WriteBytes;
namespace tag = ietiff::tag;

// A directory of a 1 x 1 gray image whose pixel and description are written as
// its values; the description's odd length leaves the values after it to the
// even alignment.
void writeDirectory(TIETIFFChain& chain, const std::string& description, uint8_t pixel) {
    // The entry list works on the chain's own stream, base and abort flag, so pixel, values and
    // directory all go into the one file that the chain links.
    TIETIFFEntryList ifd(chain.Stream(), chain.Base(), chain.AbortFlag());
    // Taken before the pixel is written, because StripOffsets below must point at where that byte
    // starts.
    const uint32_t strip = ifd.Offset();
    ifd.Write(&pixel, 1);
    ifd.AddAscii(tag::kImageDescription, description);
    ifd.AddRational(tag::kXResolution, 300, 1);
    ifd.AddLong(tag::kImageWidth, 1);
    ifd.AddLong(tag::kImageLength, 1);
    ifd.AddShort(tag::kBitsPerSample, 8);
    ifd.AddShort(tag::kSamplesPerPixel, 1);
    ifd.AddShort(tag::kPhotometric, ietiff::photometric::kBlackIsZero);
    ifd.AddShort(tag::kCompression, ietiff::compression::kNone);
    ifd.AddLong(tag::kStripOffsets, strip);
    ifd.AddLong(tag::kStripByteCounts, 1);
    ifd.AddLong(tag::kRowsPerStrip, 1);
    // The directory is only written here; the caller must still call Link to make it reachable for
    // a reader.
    chain.WriteDirectory(ifd);
}

// Each directory libtiff finds, as its description, resolution and pixel.
std::vector<std::string> directoriesByLibtiff(const TempDir& dir, const std::vector<uint8_t>& b) {
    const std::string path = dir.File("chain.tif");
    WriteBytes(path, b);
    std::vector<std::string> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // A file libtiff cannot open gives an empty list, which fails the caller's comparison.
    if (!t) return out;
    // TIFFOpen has already read the first directory, so the loop reports it before asking for the
    // next one.
    do {
        // libtiff keeps ownership of this text and may free it when it moves to another directory,
        // so it is copied into the result before TIFFReadDirectory.
        char* text = nullptr;
        float xres = 0;
        uint8_t pixel = 0;
        TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        // One byte is room enough for a scanline, as each image is one 8-bit gray pixel wide.
        TIFFReadScanline(t, &pixel, 0);
        out.push_back(std::string(text ? text : "?") + " " + std::to_string(int(xres)) + " " +
                      std::to_string(pixel));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

TEST(ATiffChain, TakesInADirectoryOnlyWhenItIsLinked) {
    TempDir dir;
    TIEMemoryStream ms;
    bool aborting = false;
    TIETIFFChain chain(ms, &aborting);
    chain.Create();
    writeDirectory(chain, "first", 10);
    chain.Link();
    writeDirectory(chain, "second", 20);
    // Written but not linked: the file still holds one directory.
    EXPECT_EQ(directoriesByLibtiff(dir, ms.Data()), (std::vector<std::string>{"first 300 10"}));
    chain.Link();
    EXPECT_EQ(directoriesByLibtiff(dir, ms.Data()),
              (std::vector<std::string>{"first 300 10", "second 300 20"}));
    EXPECT_FALSE(aborting);
}

TEST(ATiffChain, OpensAFileToPutADirectoryBeforeTheOneAtAnIndexOrAtTheEnd) {
    TempDir dir;
    TIEMemoryStream ms;
    bool aborting = false;
    {
        TIETIFFChain chain(ms, &aborting);
        chain.Create();
        writeDirectory(chain, "first", 1);
        chain.Link();
        writeDirectory(chain, "last", 3);
        chain.Link();
    }
    struct Case {
        size_t index;
        int found;  // directories found plus one
        const char* description;
        uint8_t pixel;
        std::vector<std::string> after;
    };
    // The cases build on each other in one stream, so their order matters: two directories give 3,
    // the three then present give 4, and four give 5, where index 9 lies past the end and appends.
    const Case cases[] = {
        {1, 3, "second", 2, {"first 300 1", "second 300 2", "last 300 3"}},
        {0, 4, "zeroth", 0, {"zeroth 300 0", "first 300 1", "second 300 2", "last 300 3"}},
        {9,
         5,
         "end",
         4,
         {"zeroth 300 0", "first 300 1", "second 300 2", "last 300 3", "end 300 4"}},
    };
    for (const Case& c : cases) {
        // The file starts at 0, and the writes before this round moved the stream's position.
        ms.Seek(0);
        TIETIFFChain chain(ms, &aborting);
        // The count is taken before this round's directory is added.
        EXPECT_EQ(chain.Open(c.index), c.found) << c.description;
        writeDirectory(chain, c.description, c.pixel);
        chain.Link();
        EXPECT_EQ(directoriesByLibtiff(dir, ms.Data()), c.after) << c.description;
    }
    // One flag served every chain above, so this check covers all rounds.
    EXPECT_FALSE(aborting);

    // No little-endian header: nothing to open.
    TIEMemoryStream other(std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8});
    TIETIFFChain chain(other, &aborting);
    // Since a successful count is one more than the directories found, 0 is left to mean failure.
    EXPECT_EQ(chain.Open(0), 0);
}

}  // namespace
