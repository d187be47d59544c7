/*
 * Loads DNG files through the registered RAW plug-in and checks what a caller of TImgIO gets back:
 * pixels, the record in Params, thumbnails, progress, and the reason for a refusal. The suite
 * registers the decoder once, before its first test; each test then writes its files into its own
 * directory and sets Params before LoadFromFile, which reads them. Picture checks average the
 * fixture's colour bands rather than compare exact pixels. Damaged files are made by patching or
 * cutting the bytes of good ones. The list of formats and the memory budget outlive a single
 * TImgIO, so a test that changes the budget puts it back itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "imaging/ie_formats.h"
#include "imaging/img_io.h"
#include "imaging/reader_util.h"
#include "rawinput/plugin_host.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"
#include "tests/support/tiff_builder.h"

using kelvara::test::DngFixtureOptions;
using kelvara::test::ScenePatch;
using kelvara::test::TempDir;

namespace {

struct Mean {
    double r = 0, g = 0, b = 0;
};

// Mean colour of a rectangle of a 24-bit image.
Mean meanOf(const TIEBitmap& bmp, int x0, int x1, int y0, int y1) {
    // Holds the sums during the loops and the means after the division. The ranges are half open:
    // x1 and y1 are not read.
    Mean m;
    double n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const TRGB c = bmp.GetPixelRGB(x, y);
            m.r += c.r;
            m.g += c.g;
            m.b += c.b;
            ++n;
        }
    // An empty rectangle gives 0/0, a NaN, and that fails every comparison in expectSceneColours
    // instead of passing unseen.
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

// Checks the five bands of the fixture scene laid out along x (or along y when
// the image was turned by a quarter).
void expectSceneColours(const TIEBitmap& bmp, bool bandsAlongY) {
    // The bands are computed for the length the image really has, so the same check serves a full
    // decode of 320 pixels, a half-size one of 160 and a turned one.
    const int along = bandsAlongY ? bmp.Height() : bmp.Width();
    for (const auto& band : kelvara::test::ScenePatches(along)) {
        // Stay clear of the band edges, where interpolation mixes neighbours.
        const int a0 = band.x0 + 4, a1 = band.x1 - 4;
        // Across the bands, too, 4 pixels at either border are left out, so the image must be more
        // than 8 pixels in that direction.
        const Mean m = bandsAlongY ? meanOf(bmp, 4, bmp.Width() - 4, a0, a1)
                                   : meanOf(bmp, a0, a1, 4, bmp.Height() - 4);
        // The coloured bands need only a clear lead of one channel over both others, since white
        // balance and the colour matrix shift the exact values. Grey and white are stricter,
        // because a wrong white balance shows there first.
        switch (band.patch) {
            case ScenePatch::Red:
                EXPECT_GT(m.r, m.g + 60);
                EXPECT_GT(m.r, m.b + 60);
                break;
            case ScenePatch::Green:
                EXPECT_GT(m.g, m.r + 60);
                EXPECT_GT(m.g, m.b + 60);
                break;
            case ScenePatch::Blue:
                EXPECT_GT(m.b, m.r + 60);
                EXPECT_GT(m.b, m.g + 60);
                break;
            case ScenePatch::Grey:
                // The wide range only rules out a band that came out black or burnt out; the two
                // checks after it are the ones that demand a neutral grey.
                EXPECT_GT(m.g, 40);
                EXPECT_LT(m.g, 215);
                EXPECT_NEAR(m.r, m.g, 4);
                EXPECT_NEAR(m.b, m.g, 4);
                break;
            case ScenePatch::White:
                EXPECT_GT(m.r, 235);
                EXPECT_GT(m.g, 235);
                EXPECT_GT(m.b, 235);
                break;
        }
    }
}

class TheRawPlugin : public ::testing::Test {
protected:
    // GoogleTest calls this once for the suite, not once per test. Everything below depends on the
    // decoder being registered, hence an ASSERT and a hint at where the library must lie.
    static void SetUpTestSuite() {
        ASSERT_EQ(IEInstallRawDecoder(), 1) << "rawlib.so must sit beside the test program";
    }

    // The default options give a 320 x 240 scene with a 160 x 120 preview, the sizes the tests
    // below count on.
    std::string dng(const std::string& name, DngFixtureOptions opt = {}) {
        const std::string path = m_dir.File(name);
        kelvara::test::WriteDngFixture(path, opt);
        return path;
    }

    // GoogleTest builds a new fixture object for each test, so the files of one test are not
    // reached through the m_dir of another.
    TempDir m_dir;
};

// The built-in entry must be gone, or two formats would claim the same extensions. The list mixes
// upper and lower case, so a lookup tied to one spelling would miss some of them.
TEST_F(TheRawPlugin, TakesThePlaceOfTheBuiltInRawFormat) {
    EXPECT_EQ(IEFileFormatGetInfo(ioRAW), nullptr);
    for (const char* ext : {"CRW", "cr2", "NEF", "RAW", "PEF", "RAF", "X3F", "BAY", "ORF",
                            "SRF", "MRW", "DCR", "SR2", "dng", "CR3", "ARW", "NRW", "RW2",
                            "RWL", "SRW", "3FR", "IIQ", "ERF", "KDC", "MOS", "MEF"}) {
        const auto f = IEFileFormatFromExtension(ext);
        // ASSERT, not EXPECT, because the next line dereferences f.
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_GE(f->FileType, ioPluginBase) << ext;
    }
}

TEST_F(TheRawPlugin, DecodesTheSceneAtTheFileSize) {
    TImgIO io;
    io.LoadFromFile(dng("scene.dng"));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 320);
    EXPECT_EQ(io.Bitmap().Height(), 240);
    EXPECT_EQ(io.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(io.Params.Width, 320);
    EXPECT_EQ(io.Params.Height, 240);
    EXPECT_EQ(io.Params.BitsPerSample, 8);
    EXPECT_EQ(io.Params.SamplesPerPixel, 3);
    EXPECT_GE(io.Params.FileType, ioPluginBase);
    expectSceneColours(io.Bitmap(), false);
}

TEST_F(TheRawPlugin, ReadsBigEndianFilesAndHalfSize) {
    DngFixtureOptions opt;
    opt.bigEndian = true;
    TImgIO io;
    // Set before the load, as the decoder takes its settings from Params: 320 x 240 then comes out
    // as 160 x 120.
    io.Params.RAW_HalfSize = true;
    io.LoadFromFile(dng("mm.dng", opt));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 160);
    EXPECT_EQ(io.Bitmap().Height(), 120);
    expectSceneColours(io.Bitmap(), false);
}

TEST_F(TheRawPlugin, DeliversUprightPixelsAndSaysSoInTheRecord) {
    DngFixtureOptions opt;
    // Orientation 6 asks for a quarter turn clockwise: 320 x 240 becomes 240 x 320, and the bands
    // that ran from left to right run from top to bottom.
    opt.orientation = 6;
    TImgIO io;
    io.LoadFromFile(dng("turned.dng", opt));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 240);
    EXPECT_EQ(io.Bitmap().Height(), 320);
    expectSceneColours(io.Bitmap(), true);
    // The pixels are already turned. If either field still said 6, a viewer that honours it would
    // turn the picture a second time.
    EXPECT_EQ(io.Params.EXIF_Orientation, 1);
    EXPECT_EQ(io.Params.TIFF_Orientation, 1);
}

TEST_F(TheRawPlugin, GivesTheEmbeddedPreviewAsThumbnail) {
    TImgIO io;
    io.Params.SetGetThumbnail(true);
    io.LoadFromFile(dng("thumb.dng"));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 160);
    EXPECT_EQ(io.Bitmap().Height(), 120);
    expectSceneColours(io.Bitmap(), false);
}

TEST_F(TheRawPlugin, FallsBackToAHalfSizeDecodeWithoutAPreview) {
    DngFixtureOptions opt;
    opt.withPreview = false;
    TImgIO io;
    io.Params.SetGetThumbnail(true);
    io.LoadFromFile(dng("nopreview.dng", opt));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 160);
    EXPECT_EQ(io.Bitmap().Height(), 120);
    // The record still describes the file, not the thumbnail.
    EXPECT_EQ(io.Params.Width, 320);
    EXPECT_EQ(io.Params.Height, 240);
}

TEST_F(TheRawPlugin, ReportsTheUprightSizeOnAThumbnailLoad) {
    // The preview and the half-size decode reach the record by different ways; both must state the
    // full size as it stands upright, 240 x 320, not the stored 320 x 240.
    for (bool withPreview : {true, false}) {
        DngFixtureOptions opt;
        opt.orientation = 6;
        opt.withPreview = withPreview;
        TImgIO io;
        io.Params.SetGetThumbnail(true);
        io.LoadFromFile(dng("portrait.dng", opt));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.Width, 240) << withPreview;
        EXPECT_EQ(io.Params.Height, 320) << withPreview;
    }
}

// The grid's thumbnails: the preview decoded at the scale its box needs, and
// the size the file states, without the decoder (which would say 640 x 480).
TEST_F(TheRawPlugin, TakesAThumbnailForABoxFromTheMetadataAlone) {
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE(orientation);
        DngFixtureOptions opt;
        opt.width = 640;
        opt.height = 480;
        opt.orientation = orientation;
        opt.jpegPreview = true;
        opt.previewWidth = 1728;
        opt.previewHeight = 1152;
        // Stated size, raw image and preview all differ, so the size in the record tells which
        // source it was taken from.
        opt.statedSize = std::make_pair(600, 400);
        const std::string path = dng("stated.dng", opt);
        const bool turned = orientation == 6;

        TImgIO boxed;
        boxed.Params.SetGetThumbnail(true);
        boxed.Params.ThumbnailBoxWidth = boxed.Params.ThumbnailBoxHeight = 146;
        boxed.LoadFromFile(path);
        ASSERT_FALSE(boxed.Aborting) << boxed.AbortReason;
        // 1/8 of the preview is the smallest DCT scale that still fills 146 pixels.
        EXPECT_EQ(boxed.Bitmap().Width(), 216);
        EXPECT_EQ(boxed.Bitmap().Height(), 144);
        EXPECT_EQ(boxed.Params.Width, turned ? 400 : 600);
        EXPECT_EQ(boxed.Params.Height, turned ? 600 : 400);
        // With a box the preview stays as stored, 216 x 144 for both orientations, so the record
        // keeps the file's orientation for the viewer to apply. Width and Height are nevertheless
        // given upright: 600 x 400 becomes 400 x 600 for orientation 6.
        EXPECT_EQ(boxed.Params.EXIF_Orientation, orientation);

        // Without a box (the information panel's load) the decoder gives the size.
        TImgIO panel;
        panel.Params.SetGetThumbnail(true);
        panel.LoadFromFile(path);
        ASSERT_FALSE(panel.Aborting) << panel.AbortReason;
        EXPECT_EQ(panel.Params.Width, turned ? 480 : 640);
        EXPECT_EQ(panel.Params.Height, turned ? 640 : 480);
        EXPECT_EQ(panel.Bitmap().Width(), 432);  // the reader's own 1/4 scale
    }
}

TEST_F(TheRawPlugin, ReportsProgressAndStopsWhenAsked) {
    TImgIO io;
    int calls = 0, last = -1;
    io.OnProgress = [&](int pct) {
        ++calls;
        EXPECT_GE(pct, 0);
        EXPECT_LE(pct, 100);
        last = pct;
    };
    const std::string path = dng("progress.dng");
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting);
    EXPECT_GT(calls, 3);
    EXPECT_EQ(last, 100);

    // Setting Aborting from inside the callback is how a caller stops a load. The object still
    // holds the picture of the first load, so the empty bitmap also shows that no old image is
    // left behind after a stop.
    io.OnProgress = [&](int) { io.Aborting = true; };
    io.LoadFromFile(path);
    EXPECT_TRUE(io.Aborting);
    EXPECT_TRUE(io.Bitmap().IsEmpty());
}

TEST_F(TheRawPlugin, LoadsDifferentFilesFromSeveralThreadsAtOnce) {
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        DngFixtureOptions opt;
        opt.width = 200 + 40 * i;
        opt.height = 120 + 20 * i;
        files.push_back(dng("t" + std::to_string(i) + ".dng", opt));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Within one round number each thread has another file, and over the rounds each
                // moves on: thread 3 loads files 3, 0 and 1. As every file has its own size, 280 x
                // 160 for file 2, a mix-up between loads shows in the dimensions.
                const int i = (t + round) % 4;
                TImgIO io;
                io.LoadFromFile(files[size_t(i)]);
                if (io.Aborting || io.Bitmap().Width() != 200 + 40 * i ||
                    io.Bitmap().Height() != 120 + 20 * i)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// Overwrites the ImageWidth and ImageLength entries of every directory of a
// little-endian TIFF (IFD chain and SubIFDs) with one LONG value each.
void claimSize(const std::string& path, uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = kelvara::test::ReadBytes(path);
    auto rd16 = [&](size_t o) { return uint32_t(kelvara::test::Le16(b, o)); };
    auto rd32 = [&](size_t o) { return kelvara::test::Le32(b, o); };
    auto wr = [&](size_t o, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[o + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Offsets of directories still to visit, starting with the one the header names at byte 4.
    std::vector<uint32_t> todo = {rd32(4)};
    while (!todo.empty()) {
        const uint32_t ifd = todo.back();
        todo.pop_back();
        // An offset of 0 ends a chain; one past the end of the file is passed over.
        if (ifd == 0 || ifd + 2 > b.size()) continue;
        const uint32_t n = rd16(ifd);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            const uint32_t tag = rd16(e);
            if (tag == 256 || tag == 257) {
                // Rewrites the entry in place as type 4 (LONG), count 1, with the value inside the
                // entry, so a width first stored as a SHORT can take 100000 as well.
                wr(e + 2, 4, 2);
                wr(e + 4, 1, 4);
                wr(e + 8, tag == 256 ? w : h, 4);
            } else if (tag == 330) {
                // A single SubIFD has its offset in the entry itself, which is why the value field
                // can be pushed as it stands.
                todo.push_back(rd32(e + 8));
            }
        }
        // The offset of the next directory follows the last 12-byte entry.
        todo.push_back(rd32(ifd + 2 + 12 * n));
    }
    kelvara::test::WriteBytes(path, b);
}

// Lays a DNG out as cameras do, its directory before its image data: moves the
// first directory (libtiff writes it after the strips) with its values to the
// front, after the header and whatever libtiff put before the strips. A file
// cut short then keeps its directory and loses image data only.
void directoryFirst(const std::string& path) {
    using kelvara::test::Le16;
    using kelvara::test::Le32;
    const std::vector<uint8_t> b = kelvara::test::ReadBytes(path);
    const uint32_t ifd = Le32(b, 4);
    // Starts at the directory and is lowered to the smallest strip offset found. One strip has its
    // offset in the entry; several have an array of LONGs elsewhere, to which the entry points.
    uint32_t firstStrip = ifd;
    const uint32_t n = Le16(b, ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (Le16(b, e) != 273) continue;
        const uint32_t count = Le32(b, e + 4), at = Le32(b, e + 8);
        for (uint32_t k = 0; k < count; ++k)
            firstStrip = std::min(firstStrip, count == 1 ? at : Le32(b, at + 4 * k));
    }
    // Before the strips, the header and libtiff's own small directories; after
    // them, the first directory and its values to the end of the file.
    std::vector<uint8_t> out(b.begin(), b.begin() + firstStrip);
    out.insert(out.end(), b.begin() + ifd, b.end());
    out.insert(out.end(), b.begin() + firstStrip, b.begin() + ifd);
    // With strips from 200, the directory at 5000 and a file of 5600 bytes, the directory moves to
    // 200, a shift of -4800, and the strips to 800, a shift of 600. The first shift is negative,
    // hence the signed type.
    const int64_t directoryShift = int64_t(firstStrip) - ifd;
    const int64_t stripShift = int64_t(b.size()) - ifd;
    auto put = [&](size_t o, int64_t v) {
        for (int k = 0; k < 4; ++k) out[o + size_t(k)] = uint8_t(uint64_t(v) >> (8 * k));
    };
    put(4, firstStrip);
    // Bytes per element, indexed by TIFF field type; needed to tell whether a value fits into the
    // entry's four bytes or lies elsewhere.
    static const int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    const size_t dir = firstStrip;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = dir + 2 + 12 * i;
        const uint16_t tag = Le16(out, e), type = Le16(out, e + 2);
        const uint32_t count = Le32(out, e + 4);
        const uint64_t size = uint64_t(count) * (type <= 13 ? kSizes[type] : 1);
        // A value of up to four bytes moves with its entry and needs no change, except a strip
        // offset, which points at data that moved.
        if (size <= 4 && tag != 273) continue;
        if (size <= 4) {  // a single strip: its offset in the entry
            put(e + 8, int64_t(Le32(out, e + 8)) + stripShift);
            continue;
        }
        const uint32_t at = Le32(out, e + 8);
        // Values behind the directory moved along with it; those in front of the strips kept their
        // place. In the example above, 5100 becomes 300.
        const int64_t moved = at >= ifd ? at + directoryShift : at;
        put(e + 8, moved);
        // Several strips need two corrections: the entry now points at the moved array, and each
        // offset in that array is raised by the strips' own shift. The array must be read at its
        // new place, since out already has the new layout.
        if (tag == 273)
            for (uint32_t k = 0; k < count; ++k)
                put(size_t(moved) + 4 * k, int64_t(Le32(out, size_t(moved) + 4 * k)) + stripShift);
    }
    kelvara::test::WriteBytes(path, out);
}

TEST_F(TheRawPlugin, RefusesAFileCutShortInsideItsImageDataAndSaysNothingOnStderr) {
    DngFixtureOptions o;
    o.width = 640;
    o.height = 480;
    o.withPreview = false;
    const std::string whole = dng("whole.dng", o);
    directoryFirst(whole);
    std::vector<uint8_t> bytes = kelvara::test::ReadBytes(whole);
    // With the directory in front, the bytes dropped from the end are image data only, so the file
    // still describes a whole picture.
    bytes.resize(bytes.size() - 50000);
    const std::string cut = m_dir.File("cut.dng");
    kelvara::test::WriteBytes(cut, bytes);

    ::testing::internal::CaptureStderr();
    TImgIO io;
    // The rearranged file must load first: that shows the refusal below comes from the cut and not
    // from the new layout.
    io.LoadFromFile(whole);
    EXPECT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 640);
    io.LoadFromFile(cut);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason, IETr(kIEEndsEarly));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TheRawPlugin, KeepsToTheImageMemoryBudget) {
    DngFixtureOptions o;
    o.width = 640;
    o.height = 480;
    const std::string path = dng("budget.dng", o);
    // 1 MiB would hold the finished picture, 640 x 480 x 3 = 921,600 bytes, but not the decoder's
    // buffers besides. The budget applies beyond this object, so it is reset right after the load,
    // before any check.
    IESetImageMemoryBudget(uint64_t(1) << 20);
    TImgIO io;
    io.LoadFromFile(path);
    IESetImageMemoryBudget(0);
    EXPECT_TRUE(io.Aborting);
    // LibRaw's buffers, with the image it delivers, are claimed before any of
    // them is allocated.
    EXPECT_TRUE(kelvara::test::MatchesText(
        io.AbortReason,
        "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 ([Limits] "
        "ImageMemoryMB)",
        {"640 x 480", std::nullopt, "1 MB"}))
        << io.AbortReason;
    // Its preview is small enough for the grid.
    TImgIO thumb;
    thumb.Params.SetGetThumbnail(true);
    IESetImageMemoryBudget(uint64_t(1) << 20);
    thumb.LoadFromFile(path);
    IESetImageMemoryBudget(0);
    EXPECT_FALSE(thumb.Aborting) << thumb.AbortReason;
    // The same object and file load once the budget is reset, so the refusal left nothing behind
    // that blocks a later load.
    io.LoadFromFile(path);
    EXPECT_FALSE(io.Aborting) << io.AbortReason;
}

TEST_F(TheRawPlugin, FailsCleanlyOnBadFiles) {
    const std::string empty = m_dir.File("empty.CR2");
    kelvara::test::WriteBytes(empty, {});
    const std::string text = m_dir.File("text.CR2");
    {
        std::ofstream f(text);
        // The block closes the stream, which puts the text on disk before the file is loaded.
        f << "This is not a photograph, only some text with a RAW name.\n";
    }
    DngFixtureOptions big;
    big.width = 640;
    big.height = 480;
    const std::string cut = dng("cut.dng", big);
    {
        auto bytes = kelvara::test::ReadBytes(cut);
        bytes.resize(bytes.size() / 2);
        kelvara::test::WriteBytes(cut, bytes);
    }
    const std::string huge = dng("huge.dng");
    // Each side fits a 32-bit field, but their product, 10,000,000,000 pixels, does not; the load
    // must refuse the file and not try to decode it.
    claimSize(huge, 100000, 100000);

    // The reasons are the program's own words, never the decoder library's.
    const std::pair<std::string, std::string> cases[] = {
        {empty, IETr("파일이 비어 있습니다")},
        {text, IETr("이 프로그램이 읽는 RAW 파일이 아닙니다")},
        {cut, IETr(kIEEndsEarly)},
        {huge, IETr("이 프로그램이 읽는 RAW 파일이 아닙니다")},
    };
    for (const auto& [path, reason] : cases) {
        for (const bool thumbnail : {false, true}) {
            TImgIO io;
            io.Params.SetGetThumbnail(thumbnail);
            // Bad content is reported through Aborting and AbortReason, not by an exception; only
            // a file that cannot be opened raises one, as the next test shows.
            EXPECT_NO_THROW(io.LoadFromFile(path)) << path;
            EXPECT_TRUE(io.Aborting) << path;
            EXPECT_EQ(io.AbortReason, reason) << path;
            EXPECT_TRUE(io.Bitmap().IsEmpty()) << path;
        }
    }
}

TEST_F(TheRawPlugin, RaisesForAFileThatCannotBeOpened) {
    TImgIO io;
    const std::string path = m_dir.File("missing.NEF");
    try {
        io.LoadFromFile(path);
        // FAIL records the failure and returns from the test, so it does not end up in the catch
        // below.
        FAIL() << "no error raised";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
}

TEST(PluginRegistration, RegistersNothingForAMissingOrForeignLibrary) {
    // Counted first because other tests in the same process may already have registered the
    // decoder; only a change matters here.
    const size_t before = IEFileFormatList().size();
    EXPECT_EQ(IEAddExtIOPlugin("/nonexistent/rawlib.so"), 0);
    // A library that loads but has none of the entry points.
    const std::string foreign = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    // The path exists only on some Linux systems; elsewhere this half is passed over and the
    // missing library alone is tested.
    if (std::filesystem::exists(foreign)) {
        EXPECT_EQ(IEAddExtIOPlugin(foreign), 0);
    }
    EXPECT_EQ(IEFileFormatList().size(), before);
}

}  // namespace
