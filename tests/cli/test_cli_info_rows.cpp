// `kelvara info` against exiftool, over the EXIF blocks of real camera JPEGs
// (Debian's goexif samples) and over our generated DNG files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"

using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

namespace {

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

// The captions in the order in which info prints its rows, since expectTwentyOneRows compares them
// index by index. "Windows XP.........." is a heading for the rows after it, but it is printed as
// a row too and counts among the 21.
const char* const kCaptions[21] = {
    "Make",          "Model",    "Software",      "Date/Time",    "Date/Time Original",
    "Shutter Speed", "F-Number", "White Balance", "Focal Length", "Exposure Bias Value",
    "Metering Mode", "ISO",      "Exposure Mode", "Copyright",    "Windows XP..........",
    "Author",        "Title",    "Subject",       "Keywords",     "Comment",
    "EXIF Version",
};

// What `kelvara info` printed for one file: the three label lines and the rows.
struct InfoBlock {
    // Lines without a tab: File, Pixel and Bit-Depht, in this order.
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, std::string>> rows;
    // Returns the value of the first row with this caption. A missing row is recorded as a failure
    // that does not stop the test, and the empty result lets the caller go on.
    std::string Row(const std::string& caption) const {
        for (const auto& [c, v] : rows)
            if (c == caption) return v;
        ADD_FAILURE() << "no row " << caption;
        return {};
    }
};

// Splits the output of one run into a block per file. A "File : " line opens a block and every
// later line belongs to it until the next such line.
std::vector<InfoBlock> parseInfo(const std::string& out) {
    std::vector<InfoBlock> blocks;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("File : ", 0) == 0) blocks.emplace_back();
        // Lines before the first block have no owner and are dropped; without this check back()
        // would be called on an empty vector.
        if (blocks.empty()) continue;
        // Only the first tab separates, so a tab inside a value is kept. A caption with nothing
        // after its tab gives an empty value.
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            blocks.back().labels.push_back(line);
        else
            blocks.back().rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return blocks;
}

// A failed ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
// that the test stops as well. The size check comes first because the loop indexes 21 rows.
void expectTwentyOneRows(const InfoBlock& b) {
    ASSERT_EQ(b.labels.size(), 3u);
    ASSERT_EQ(b.rows.size(), 21u);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(b.rows[i].first, kCaptions[i]);
}

// exiftool drops trailing blanks of texts; the row shows the text unchanged.
std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A number of ours with its unit, or nothing when the row does not have that form.
bool numberIn(const std::string& row, const std::string& prefix, const std::string& suffix,
              double& value) {
    // The length is checked first so that prefix and suffix cannot overlap and the substr length
    // below cannot wrap around. With "1/" and " s" the row "1/250 s" leaves "250".
    if (row.size() < prefix.size() + suffix.size() || row.rfind(prefix, 0) != 0 ||
        row.compare(row.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string number =
        row.substr(prefix.size(), row.size() - prefix.size() - suffix.size());
    char* end = nullptr;
    value = std::strtod(number.c_str(), &end);
    // The whole text must be used up, so "250x" is refused. An empty text also leaves end at the
    // terminator and needs its own test. value may have been written even when the result is
    // false.
    return !number.empty() && *end == '\0';
}

// exiftool -n prints about ten significant digits.
bool near(double a, double b) {
    // The tolerance is relative for values above 1 and fixed below: 50 may differ by 5e-7, but
    // 0.000125 by 1e-8.
    return std::fabs(a - b) <= 1e-8 * std::max(1.0, std::fabs(b));
}

// The tags exiftool is asked for, in the order of kCompared.
const char* const kExiftoolTags[] = {
    "-IFD0:Make",
    "-IFD0:Model",
    "-IFD0:ModifyDate",
    "-ExifIFD:DateTimeOriginal",
    "-ExifIFD:ExposureTime",
    "-ExifIFD:FNumber",
    "-ExifIFD:ISO",
    "-ExifIFD:FocalLength",
    "-ExifIFD:ExposureCompensation",
    // Some phones keep these two only here.
    "-ExifIFD:Make",
    "-ExifIFD:Model",
};

// Compares one file's rows with exiftool's values ("-" where it has none).
void compareWithExiftool(const InfoBlock& b, const std::vector<std::string>& ex) {
    // ex[i] is the value of kExiftoolTags[i]. The indices below are fixed, so a new tag belongs at
    // the end of that list and changes this count.
    ASSERT_EQ(ex.size(), 11u);
    auto text = [&](const char* caption, const std::string& want) {
        // Only our text is trimmed, since exiftool's has already lost its blanks. A missing tag
        // has to show as an empty row.
        EXPECT_EQ(trimRight(b.Row(caption)), want == "-" ? "" : want) << caption;
    };
    // IFD0's make and model, or the EXIF directory's when IFD0 has none.
    const auto either = [](const std::string& ifd0, const std::string& exif) {
        return ifd0 == "-" || ifd0.empty() ? exif : ifd0;
    };
    text("Make", either(ex[0], ex[9]));
    text("Model", either(ex[1], ex[10]));
    text("Date/Time", ex[2]);
    text("Date/Time Original", ex[3]);

    const std::string shutter = b.Row("Shutter Speed");
    // A missing exposure time counts as 0, and for that the row holds a single blank instead of a
    // number.
    const double exposure = ex[4] == "-" ? 0.0 : std::strtod(ex[4].c_str(), nullptr);
    if (exposure <= 0) {
        EXPECT_EQ(shutter, " ");
    } else {
        // The row gives the time as 1/x, where x need not be whole: 0.3 s is 1/3.33... s. x is
        // turned back into seconds before it is compared.
        double inverse = 0;
        ASSERT_TRUE(numberIn(shutter, "1/", " s", inverse)) << shutter;
        EXPECT_TRUE(near(1 / inverse, exposure)) << shutter << " vs " << ex[4];
    }

    // Compares a row with a number and a unit. A missing tag is expected as 0, because info then
    // prints "F0", "0 mm" or "0 eV". The ASSERT leaves only this lambda, so the other rows are
    // still checked.
    auto number = [&](const char* caption, const char* prefix, const char* suffix,
                      const std::string& want) {
        double v = 0;
        ASSERT_TRUE(numberIn(b.Row(caption), prefix, suffix, v)) << b.Row(caption);
        const double w = want == "-" ? 0.0 : std::strtod(want.c_str(), nullptr);
        EXPECT_TRUE(near(v, w)) << caption << ": " << b.Row(caption) << " vs " << want;
    };
    number("F-Number", "F", "", ex[5]);
    number("Focal Length", "", " mm", ex[7]);
    number("Exposure Bias Value", "", " eV", ex[8]);

    // The row shows the second value of the tag; exiftool lists them all.
    std::istringstream isoValues(ex[6]);
    std::vector<std::string> iso;
    for (std::string v; isoValues >> v;) iso.push_back(v);
    // "100 200" expects 200, a single "100" expects 100, and a missing tag expects 0.
    const std::string wantIso = ex[6] == "-" ? "0" : iso.size() > 1 ? iso[1] : iso.at(0);
    EXPECT_EQ(b.Row("ISO"), wantIso);
}

// exiftool's values for each file, one tab-separated line per file in order.
std::vector<std::vector<std::string>> exiftoolValues(const std::vector<std::string>& files) {
    // -n keeps values as plain numbers, -T writes one tab-separated line per file, and -f prints
    // "-" for a missing tag. Without that placeholder the later columns would shift and ex[i]
    // would no longer match its tag.
    std::vector<std::string> argv = {"exiftool", "-n", "-T", "-f"};
    argv.insert(argv.end(), std::begin(kExiftoolTags), std::end(kExiftoolTags));
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = RunCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<std::string>> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        values.push_back(fields);
    }
    return values;
}

// A missing exiftool fails the test rather than skipping it. ASSERT needs a void function, so
// callers check the outcome with ASSERT_NO_FATAL_FAILURE.
void requireExiftool() {
    ASSERT_EQ(RunCommand({"exiftool", "-ver"}).exitCode, 0)
        << "exiftool is missing (Debian package libimage-exiftool-perl)";
}

// Asks dpkg which paths the package installed and returns the samples folder itself; paths of
// files inside it do not end that way. Returns an empty path when there is no such line.
std::filesystem::path goexifSamples() {
    const auto r = RunCommand({"dpkg", "-L", "golang-github-rwcarlsen-goexif-dev"});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.ends_with("/goexif/exif/samples")) return line;
    return {};
}

// The TIFF structure of the first APP1 "Exif" segment (what follows "Exif" and
// its two zero bytes), or empty.
std::vector<uint8_t> exifStructureOf(const std::vector<uint8_t>& jpeg) {
    // Starts after the two bytes FF D8 that open a JPEG.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        // The segment length is stored high byte first and counts its own two bytes but not the
        // marker's two.
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // 8 is the least length that holds the length field and the six bytes "Exif", 0, 0. The
        // bound on the file size keeps a segment that is cut off from being read past the end. For
        // a segment at 2 with length 16, the structure is bytes 12 to 19.
        if (jpeg[at + 1] == 0xE1 && length >= 8 && at + 2 + length <= jpeg.size() &&
            std::equal(jpeg.begin() + long(at) + 4, jpeg.begin() + long(at) + 10, "Exif\0\0"))
            return {jpeg.begin() + long(at) + 10, jpeg.begin() + long(at + 2 + length)};
        // Moves on by at least 2 even when the length is 0, so the loop ends.
        at += 2 + length;
    }
    return {};
}

// info reads the whole JPEGs while exiftool reads only the EXIF structures cut out of them.
// samples, jpegs and structures stay parallel, so index i means the same picture in each, and in
// the blocks and values made from them.
TEST(KelvaraInfoRows, AgreeWithExiftoolForEveryGoexifCameraSample) {
    ASSERT_NO_FATAL_FAILURE(requireExiftool());
    const std::filesystem::path folder = goexifSamples();
    ASSERT_FALSE(folder.empty()) << "install golang-github-rwcarlsen-goexif-dev";
    std::vector<std::filesystem::path> samples;
    for (const auto& e : std::filesystem::directory_iterator(folder)) samples.push_back(e.path());
    // directory_iterator gives no fixed order; sorting makes the runs repeatable.
    std::sort(samples.begin(), samples.end());
    ASSERT_GE(samples.size(), 58u) << "the goexif samples folder is incomplete";

    TempDir dir;
    std::vector<std::string> jpegs, structures;
    for (const auto& sample : samples) {
        std::vector<uint8_t> jpeg = ReadBytes(sample.string());
        std::string jpegPath = sample.string();
        // One sample is the segment alone ("Exif", 0, 0, structure): it gets
        // the start of a JPEG around it, like the others.
        if (jpeg.size() > 6 && std::equal(jpeg.begin(), jpeg.begin() + 6, "Exif\0\0")) {
            // The length field counts itself, hence the 2. A segment of 1000 bytes gets 1002,
            // written as 03 EA.
            const size_t length = jpeg.size() + 2;
            std::vector<uint8_t> wrapped = {0xFF,           0xD8, 0xFF, 0xE1, uint8_t(length >> 8),
                                            uint8_t(length)};
            wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
            jpeg = wrapped;
            jpegPath = dir.File(sample.filename().string() + ".jpg");
            WriteBytes(jpegPath, jpeg);
        }
        const std::vector<uint8_t> structure = exifStructureOf(jpeg);
        ASSERT_FALSE(structure.empty()) << sample;
        // Named by its index, which is taken before the push: 0.exif, 1.exif and so on.
        structures.push_back(dir.File(std::to_string(structures.size()) + ".exif"));
        WriteBytes(structures.back(), structure);
        jpegs.push_back(jpegPath);
    }

    std::vector<std::string> argv = {kKelvara, "info"};
    argv.insert(argv.end(), jpegs.begin(), jpegs.end());
    const auto r = RunCommand(argv);
    // Most samples end after their EXIF segment: no image, but the rows show.
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<InfoBlock> blocks = parseInfo(r.out);
    const std::vector<std::vector<std::string>> expected = exiftoolValues(structures);
    // Both counts are checked before the loop indexes the lists side by side. A file without a
    // block, or a line too many from exiftool, would pair rows with the wrong picture.
    ASSERT_EQ(blocks.size(), samples.size()) << r.err;
    ASSERT_EQ(expected.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].filename().string());
        ASSERT_NO_FATAL_FAILURE(expectTwentyOneRows(blocks[i]));
        // Not wrapped like the call above, so a fatal mismatch in one sample still lets the next
        // ones be compared.
        compareWithExiftool(blocks[i], expected[i]);
    }
}

TEST(KelvaraInfoRows, AgreeWithExiftoolForGeneratedDngFiles) {
    ASSERT_NO_FATAL_FAILURE(requireExiftool());
    TempDir dir;
    // options[0] keeps the defaults. The others vary byte order, preview, orientation and values
    // that are awkward to print: 0.3 s is no whole fraction, the bias of -0.7 is negative, and one
    // make ends in a blank that only trimRight removes.
    std::vector<kelvara::test::DngFixtureOptions> options(4);
    options[1].bigEndian = true;
    options[1].exposureTime = 0.3;
    options[1].fNumber = 2.8;
    options[1].iso = 6400;
    options[1].exposureBias = -0.7;
    options[2].withPreview = false;
    options[2].focalLength = 12.5;
    options[2].make = "Maker With Trailing Blank ";
    options[3].orientation = 6;
    options[3].exposureTime = 1.0 / 8000;
    options[3].model = "M";
    std::vector<std::string> files;
    for (size_t i = 0; i < options.size(); ++i) {
        files.push_back(dir.File("fixture" + std::to_string(i) + ".dng"));
        kelvara::test::WriteDngFixture(files.back(), options[i]);
    }
    std::vector<std::string> argv = {kKelvara, "info"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = RunCommand(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<InfoBlock> blocks = parseInfo(r.out);
    // Here exiftool reads the same DNG files as info, with no structure cut out first.
    const std::vector<std::vector<std::string>> expected = exiftoolValues(files);
    ASSERT_EQ(blocks.size(), files.size());
    ASSERT_EQ(expected.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_NO_FATAL_FAILURE(expectTwentyOneRows(blocks[i]));
        compareWithExiftool(blocks[i], expected[i]);
        // A RAW file's EXIF lacks white balance and exposure mode: read as 0.
        EXPECT_EQ(blocks[i].Row("White Balance"), "Auto white balance");
        EXPECT_EQ(blocks[i].Row("Exposure Mode"), "Auto exposure");
        EXPECT_EQ(blocks[i].Row("EXIF Version"), "0230");
        EXPECT_EQ(blocks[i].labels[0], "File : fixture" + std::to_string(i) + ".dng");
        EXPECT_EQ(blocks[i].labels[2], "Bit-Depht : 24-Bit color");
    }
    EXPECT_EQ(blocks[0].labels[1], "Pixel : 320 x 240")
        << "the RAW image's size, not the preview's";
}

TEST(KelvaraInfoRows, OfAFileWithoutExifShowTheResetValues) {
    TempDir dir;
    const std::string path = dir.File("plain.tif");
    // A 1 x 1 gray TIFF without any metadata.
    const std::vector<uint8_t> tiff = {
        'I', 'I', 42, 0, 8,   0, 0, 0, 6,  0, 0, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // width 1
        1,   1,   3,  0, 1,   0, 0, 0, 1,  0, 0, 0,                                // height 1
        3,   1,   3,  0, 1,   0, 0, 0, 1,  0, 0, 0,                                // no compression
        6,   1,   3,  0, 1,   0, 0, 0, 1,  0, 0, 0,                                // min-is-black
        17,  1,   4,  0, 1,   0, 0, 0, 86, 0, 0, 0,                                // strip at 86
        23,  1,   4,  0, 1,   0, 0, 0, 1,  0, 0, 0,                                // of 1 byte
        0,   0,   0,  0, 0x80};
    // The strip offset 86 is 8 header bytes, 2 for the entry count, 6 entries of 12 and 4 for the
    // next directory. One more entry would move it to 98. No entry gives the bits per sample, so
    // the TIFF default of 1 applies and "1-Bit color" is expected.
    WriteBytes(path, tiff);
    const auto r = RunCommand({kKelvara, "info", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Without EXIF the exposure mode is -1 and the white balance reads as manual, unlike in the
    // DNG test, where an EXIF block without these tags gives 0 for both. The clipped "balan" and
    // the single blank after Shutter Speed are part of the output.
    const std::string want =
        "File : plain.tif\nPixel : 1 x 1\nBit-Depht : 1-Bit color\n"
        "Make\t\nModel\t\nSoftware\t\nDate/Time\t\nDate/Time Original\t\n"
        "Shutter Speed\t \nF-Number\tF0\nWhite Balance\tManual white balan\n"
        "Focal Length\t0 mm\nExposure Bias Value\t0 eV\nMetering Mode\tmeans unknown\n"
        "ISO\t0\nExposure Mode\t-1\nCopyright\t\nWindows XP..........\t.....................\n"
        "Author\t\nTitle\t\nSubject\t\nKeywords\t\nComment\t\nEXIF Version\t\n";
    EXPECT_EQ(r.out, want);
}

}  // namespace
