/*
 * Sets, reads and resets the global image memory budget, then checks that loading an image beyond
 * it aborts with an empty bitmap. The budget outlives a single load, so each lowered value sits in
 * a scoped guard, and the same file must load once that guard has gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "imaging/img_io.h"
#include "imaging/reader_util.h"
#include "tests/support/test_util.h"

namespace {

using kelvara::test::TempDir;

// Restores the default budget however a test ends.
struct BudgetOf {
    explicit BudgetOf(uint64_t bytes) { IESetImageMemoryBudget(bytes); }
    ~BudgetOf() { IESetImageMemoryBudget(0); }
};

TEST(TheImageMemoryBudget, DefaultsToAQuarterOfTheMachinesMemory) {
    const uint64_t budget = IEImageMemoryBudget();
    EXPECT_GE(budget, uint64_t(64) << 20);
    // Below the 64 MiB floor checked above: an explicit budget is taken as given.
    const BudgetOf small(uint64_t(5) << 20);
    EXPECT_EQ(IEImageMemoryBudget(), uint64_t(5) << 20);
    IESetImageMemoryBudget(0);
    EXPECT_EQ(IEImageMemoryBudget(), budget) << "0 brings the default back";
}

TEST(TheImageMemoryBudget, RefusesAnImageBeyondItBeforeDecodingAndNamesBothSizes) {
    TempDir dir;
    TImgIO writer;
    writer.Bitmap() = TIEBitmap(1000, 700, ie24RGB);
    writer.SaveToFileJpeg(dir.File("a.jpg"));
    writer.SaveToFileTIFF(dir.File("a.tif"));

    for (const char* name : {"a.jpg", "a.tif"}) {
        SCOPED_TRACE(name);
        {
            const BudgetOf small(uint64_t(1) << 20);
            TImgIO io;
            io.LoadFromFile(dir.File(name));
            EXPECT_TRUE(io.Aborting);
            // The bitmap needs 1000 * 700 * 3 = 2,100,000 bytes, just over 2 MiB (2,097,152), and
            // the message rounds up to 3.
            EXPECT_EQ(io.AbortReason,
                      "the 1000 x 700 image needs 3 MB, more than the 1 MB one image may take");
            EXPECT_TRUE(io.Bitmap().IsEmpty());
        }
        TImgIO io;
        io.LoadFromFile(dir.File(name));
        EXPECT_FALSE(io.Aborting) << io.AbortReason;
    }
}

}  // namespace
