// RAW files newer than the RAW decoder (Debian 12's LibRaw 0.20) through
// `kelvara convert` and `kelvara info`: a phone's DNG 1.7 whose raw image is
// JPEG XL compressed is converted from its full-size JPEG preview, and says so
// in the log and the report; without a preview large enough, with the fallback
// turned off, or damaged, it fails with a message that says which.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/ie_translate.h"
#include "imaging/reader_util.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/exiftool_report.h"
#include "tests/support/outside_decoders.h"
#include "tests/support/test_util.h"

namespace {

using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";
// The phone's camera is newer than the decoder, in the language the test runs in.
std::string newer() {
    return IETrF("%1은(는) 이 프로그램의 RAW 디코더보다 새로운 카메라입니다%2",
                 "Apple iPhone 16 Pro", IETr(" (RAW 이미지가 JPEG XL 압축(52546)을 씁니다)"));
}

std::string fromPreview(const std::string& size) {
    return IETrF("%1; 그림은 카메라 내장 미리보기(%2)에서 가져왔습니다", newer(), size);
}

std::string cannotDecode(const std::string& path, const std::string& why) {
    return "kelvara: " + IETrF("%1 파일을 디코딩할 수 없습니다: %2", path, why) + "\n";
}

// The phone's file: 640 x 480 raw, a full-size preview of the five bands as the
// mosaic stores them (red on the left, white on the right), held to be turned
// a quarter turn clockwise.
DngFixtureOptions phoneDng() {
    DngFixtureOptions o = JpegXlDngOptions(640, 480);
    o.make = "Apple";
    o.model = "iPhone 16 Pro";
    o.orientation = 6;
    return o;
}

CommandResult kelvara(const TempDir& dir, const std::string& settings,
                      std::vector<std::string> args) {
    WriteBytes(dir.File("kelvara.ini"), std::vector<uint8_t>(settings.begin(), settings.end()));
    std::vector<std::string> argv = {kKelvara, "--settings", dir.File("kelvara.ini")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

TEST(ARawFileNewerThanTheDecoder, IsConvertedFromItsFullSizePreviewSayingSo) {
    TempDir dir;
    const std::string source = dir.File("IMG_0001.dng");
    WriteDngFixture(source, phoneDng());
    const CommandResult r =
        kelvara(dir, "", {"convert", "--report", dir.File("report.json"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "IMG_0001.dng....Loading");
    EXPECT_EQ(lines[1], "IMG_0001.dng....Preview: " + fromPreview("480 × 640"));
    EXPECT_EQ(lines[2], "IMG_0001_Kv.jpg....Make");
    const std::string report = ReadText(dir.File("report.json"));
    EXPECT_NE(report.find("\"status\": \"converted\", \"error\": \"\", \"from_preview\": "
                          "{\"width\": 480, \"height\": 640, \"reason\": \"" +
                          fromPreview("480 × 640") + "\"}"),
              std::string::npos)
        << report;

    // As a viewer shows it: turned once, the left band on top.
    const std::string output = dir.File("IMG_0001_Kv.jpg");
    const DecodedPicture decoded = DecodeJpegWithDjpeg(output);
    ASSERT_TRUE(decoded.picture) << decoded.complaints.front();
    EXPECT_TRUE(decoded.complaints.empty());
    const ExiftoolReport exif = ReadWithExiftool(
        output, {"Orientation", "Make", "Model", "ExposureTime", "ISO", "ExifImageWidth"}, false);
    ASSERT_TRUE(exif.ran);
    EXPECT_EQ(exif.Get("IFD0:Orientation"), "1");
    EXPECT_EQ(exif.Get("IFD0:Make"), "Apple");
    EXPECT_EQ(exif.Get("IFD0:Model"), "iPhone 16 Pro");
    EXPECT_EQ(exif.Get("ExifIFD:ExposureTime"), "0.008");
    EXPECT_EQ(exif.Get("ExifIFD:ISO"), "200");
    EXPECT_EQ(exif.Get("ExifIFD:ExifImageWidth"), "480");
    const RgbPicture shown = Upright(*decoded.picture, std::stoi(exif.Get("IFD0:Orientation")));
    ASSERT_EQ(shown.width, 480);
    ASSERT_EQ(shown.height, 640);
    const auto top = MeanColour(shown, 0, 0, 480, 100);
    const auto bottom = MeanColour(shown, 0, 540, 480, 640);
    EXPECT_GT(top[0], top[1] + 80) << "red on top";
    EXPECT_GT(top[0], top[2] + 80);
    for (double channel : bottom) EXPECT_GT(channel, 220) << "white at the bottom";

    // The description says what the conversion does.
    const CommandResult info = kelvara(dir, "", {"info", source});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("Pixel : 480 x 640\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("\n") + IETr("RAW 디코더") + "\t" +
                            fromPreview("480 × 640") + "\n"),
              std::string::npos)
        << info.out;
}

TEST(ARawFileNewerThanTheDecoder, FailsSayingWhyWhenNoPreviewMayStandIn) {
    struct Case {
        const char* label;
        DngFixtureOptions file;
        std::string settings;
        std::vector<std::string> options;
        std::string reason;  // after "cannot decode PATH: "
    };
    DngFixtureOptions noPreview = phoneDng();
    noPreview.withPreview = false;
    DngFixtureOptions smallPreview = phoneDng();
    smallPreview.previewWidth = 300;  // the sensor's 640 x 480 needs 320 x 240
    smallPreview.previewHeight = 240;
    const std::string off =
        newer() + IETrF("; 카메라 내장 미리보기(%1)로 변환하는 기능이 꺼져 있습니다", "640 × 480");
    const Case cases[] = {
        {"no preview",
         noPreview,
         "",
         {},
         newer() + IETr("; 대신 변환할 JPEG 미리보기도 파일에 없습니다")},
        {"a preview under half the sensor's size",
         smallPreview,
         "",
         {},
         newer() + IETrF("; 가장 큰 내장 미리보기(%1)가 센서 크기 %2의 절반에 못 미쳐 대신 "
                         "변환하기에는 너무 작습니다",
                         "300 × 240", "640 × 480")},
        {"--no-preview-fallback", phoneDng(), "", {"--no-preview-fallback"}, off},
        {"[RAWSet] PreviewFallback", phoneDng(), "[RAWSet]\nPreviewFallback=no\n", {}, off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string source = dir.File("IMG_0002.dng");
        WriteDngFixture(source, c.file);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(source);
        const CommandResult r = kelvara(dir, c.settings, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, cannotDecode(source, c.reason));
        EXPECT_NE(r.out.find("IMG_0002.dng....Skip: " + c.reason + "\n"), std::string::npos)
            << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.File("IMG_0002_Kv.jpg")));
    }
}

// A file cut short is damaged, whatever its camera: it is not converted from
// the preview it still holds, and its message says so, not that the camera is
// new.
TEST(ARawFileNewerThanTheDecoder, ThatIsDamagedSaysSoInstead) {
    TempDir dir;
    const std::string source = dir.File("IMG_0003.dng");
    WriteDngFixture(source, phoneDng());
    std::vector<uint8_t> bytes = ReadBytes(source);
    bytes.resize(bytes.size() * 3 / 4);  // into the raw image's data
    WriteBytes(source, bytes);
    const CommandResult r = kelvara(dir, "", {"convert", source});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, cannotDecode(source, IETr(kIEEndsEarly)));
    const CommandResult info = kelvara(dir, "", {"info", source});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err.find("newer"), std::string::npos) << info.err;
}

}  // namespace
