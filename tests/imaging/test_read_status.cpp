// The registry's readers driven at their own seam, as the RAW plug-in host and
// the preview fallback drive them: a stream, the caller's image and record and
// a status, without an IO object.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_builtin_formats.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_read_status.h"
#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"
#include "tests/support/tiff_builder.h"

namespace {

struct Read {
    TIEBitmap image;
    TIOParamsVals params;
    TIEReadStatus status;
    std::vector<int> reports;
};

// Runs the registered reader of `fileType` over the bytes, with the caller's
// abort flag set or not beforehand.
void readWith(int fileType, const std::vector<uint8_t>& bytes, bool& aborting, Read& r) {
    IERegisterBuiltinFormats();
    const auto format = IEFileFormatGetInfo(fileType);
    ASSERT_TRUE(format && format->ReadFunction);
    r.status = TIEReadStatus(
        TIEProgressRec(&aborting, [&r](int percent) { r.reports.push_back(percent); }));
    TIEMemoryView stream(bytes.data(), bytes.size());
    format->ReadFunction(stream, r.image, r.params, r.status);
}

}  // namespace

TEST(ARegisteredReader, FillsTheCallersImageAndRecordAndReportsItsProgress) {
    bool aborting = false;
    Read r;
    readWith(ioJPEG, kelvara::test::EncodeJpeg(40, 30, 200, 100, 50), aborting, r);
    ASSERT_FALSE(r.status.Failed) << r.status.Reason;
    EXPECT_FALSE(r.status.Truncated);
    EXPECT_EQ(r.image.Width(), 40);
    EXPECT_EQ(r.image.Height(), 30);
    EXPECT_EQ(r.image.PixelFormat(), ie24RGB);
    EXPECT_EQ(r.params.Width, 40);
    EXPECT_EQ(r.params.Height, 30);
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.back(), 100);
}

// A reader only reads the caller's abort flag: its own failure is the
// status's, so that a flag shared with other work is never raised by a file.
TEST(ARegisteredReader, FailsWithItsReasonAndLeavesTheCallersAbortFlagAlone) {
    const std::vector<uint8_t> jpeg = kelvara::test::EncodeJpeg(16, 16, 10, 20, 30);
    const struct {
        const char* name;
        int fileType;
        std::vector<uint8_t> bytes;
        bool stopAsked;
        std::string reason;
    } cases[] = {
        {"a stop asked for", ioJPEG, jpeg, true, IETr("중단되었습니다")},
        {"a file that is no image",
         ioJPEG,
         {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'},
         false,
         IETr(kIENotAnImage)},
        {"no RAW decoder", ioRAW, jpeg, false, IETr("카메라 RAW 디코더가 설치되어 있지 않습니다")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool aborting = c.stopAsked;
        Read r;
        readWith(c.fileType, c.bytes, aborting, r);
        EXPECT_TRUE(r.status.Failed);
        EXPECT_EQ(r.status.Reason, c.reason);
        EXPECT_EQ(aborting, c.stopAsked);
        EXPECT_TRUE(r.image.IsEmpty());
    }
}
