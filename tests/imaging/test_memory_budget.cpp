// The memory budget of the process: what is reserved against it, who waits for
// it and who is refused, and that two threads holding parts of it never block
// each other.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "imaging/img_io.h"
#include "imaging/memory_budget.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

using kelvara::test::MatchesText;
using kelvara::test::TempDir;
using namespace std::chrono_literals;

constexpr uint64_t kMB = uint64_t(1) << 20;

// Restores the default budget however a test ends.
struct BudgetOf {
    explicit BudgetOf(uint64_t bytes) { IESetImageMemoryBudget(bytes); }
    ~BudgetOf() { IESetImageMemoryBudget(0); }
};

TEST(TheMemoryBudget, DefaultsToAQuarterOfTheMachinesMemory) {
    const uint64_t budget = IEImageMemoryBudget();
    EXPECT_GE(budget, 64 * kMB);
    const BudgetOf small(5 * kMB);
    EXPECT_EQ(IEImageMemoryBudget(), 5 * kMB);
    IESetImageMemoryBudget(0);
    EXPECT_EQ(IEImageMemoryBudget(), budget) << "0 brings the default back";
}

TEST(TheMemoryBudget, CountsABitmapWhileItLivesAndAClaimWhileItsScopeLasts) {
    const uint64_t before = IEMemoryInUse();
    {
        TIEBitmap image(1000, 1000, ie24RGB);
        EXPECT_EQ(IEMemoryInUse(), before + 3'000'000);
        TIEBitmap moved(std::move(image));
        EXPECT_EQ(IEMemoryInUse(), before + 3'000'000);
        moved.Free();
        EXPECT_EQ(IEMemoryInUse(), before);
    }
    TIEBitmap kept;
    {
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 1000, 10 * kMB);
        ASSERT_TRUE(claim.Ok()) << claim.Problem();
        // The work on the image: the larger of its decode and three images.
        EXPECT_EQ(IEMemoryInUse(), before + 10 * kMB);
        kept.Allocate(1000, 1000, ie24RGB);  // out of the claim
        EXPECT_EQ(IEMemoryInUse(), before + 10 * kMB);
    }
    // The unused part of the claim goes with the scope, the image with the image.
    EXPECT_EQ(IEMemoryInUse(), before + 3'000'000);
    kept.Free();
    EXPECT_EQ(IEMemoryInUse(), before);
}

TEST(TheMemoryBudget, RefusesAnImageThatCouldNeverFitAndSaysWhatItNeeds) {
    TempDir dir;
    TImgIO writer;
    writer.Bitmap() = TIEBitmap(1000, 700, ie24RGB);
    writer.SaveToFileJpeg(dir.File("a.jpg"));
    writer.SaveToFileTIFF(dir.File("a.tif"));
    writer.Bitmap().Free();

    const BudgetOf small(1 * kMB);
    for (const char* name : {"a.jpg", "a.tif"}) {
        SCOPED_TRACE(name);
        TImgIO io;
        io.LoadFromFile(dir.File(name));
        EXPECT_TRUE(io.Aborting);
        // What the decode itself needs depends on the reader.
        EXPECT_TRUE(MatchesText(io.AbortReason,
                                "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 "
                                "많습니다 ([Limits] ImageMemoryMB)",
                                {"1000 x 700", std::nullopt, "1 MB"}))
            << io.AbortReason;
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        // In a conversion the claim covers the work on the image too.
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 700, 0);
        EXPECT_EQ(claim.Problem(),
                  IETrF("%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 "
                        "([Limits] ImageMemoryMB)",
                        "1000 x 700", "5 MB", "1 MB"));
    }
    EXPECT_EQ(IEMemoryInUse(), 0u);
}

// Two files in work on two threads: the second waits for the first to end
// rather than taking memory that is not there.
TEST(TheMemoryBudget, MakesASecondFileWaitUntilTheFirstHasGivenItsMemoryBack) {
    const BudgetOf budget(100 * kMB);
    std::promise<void> firstHolds, letFirstEnd;
    std::atomic<bool> firstEnded{false};
    std::thread first([&] {
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 1000, 70 * kMB);
        EXPECT_TRUE(claim.Ok()) << claim.Problem();
        firstHolds.set_value();
        letFirstEnd.get_future().wait();
        firstEnded = true;
    });
    firstHolds.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 1000, 70 * kMB);
        EXPECT_TRUE(firstEnded) << "granted while the first file held its memory";
        return claim.Problem();
    });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "did not wait";
    letFirstEnd.set_value();
    EXPECT_EQ(second.get(), "");
    first.join();
    EXPECT_EQ(IEMemoryInUse(), 0u);
}

// Each of two threads holds part of the budget and asks for more than is free:
// neither waits for the other, so neither can block the other.
TEST(TheMemoryBudget, NeverLetsAThreadThatHoldsMemoryWaitForMore) {
    const BudgetOf budget(100 * kMB);
    std::promise<void> aHolds, bHolds;
    std::shared_future<void> bothHold;
    auto holdThenGrow = [&](std::promise<void>& holds, std::shared_future<void> other) {
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 1000, 40 * kMB);
        EXPECT_TRUE(claim.Ok()) << claim.Problem();
        TIEMemoryReservation part = IEReserveMemory(40 * kMB);
        holds.set_value();
        other.wait();
        try {
            TIEMemoryReservation more = IEReserveMemory(40 * kMB);
            return std::string("granted");
        } catch (const TIEMemoryRefused& e) {
            return std::string(e.what());
        }
    };
    std::shared_future<void> aReady = aHolds.get_future().share();
    std::shared_future<void> bReady = bHolds.get_future().share();
    auto a = std::async(std::launch::async, [&] { return holdThenGrow(aHolds, bReady); });
    auto b = std::async(std::launch::async, [&] { return holdThenGrow(bHolds, aReady); });
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready) << "blocked";
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready) << "blocked";
    const std::string ra = a.get(), rb = b.get();
    // 80 MB held, 20 MB free: at most one of them gets 40 MB more, neither waits.
    EXPECT_TRUE(ra != "granted" || rb != "granted");
    for (const std::string& r : {ra, rb}) {
        if (r != "granted") {
            EXPECT_EQ(
                r, IETrF("메모리가 부족합니다: 프로그램이 쓸 수 있는 %3 중 %2를 쓰고 있는데 %1가 "
                         "더 필요했습니다",
                         "40 MB", "80 MB", "100 MB"));
        }
    }
    EXPECT_EQ(IEMemoryInUse(), 0u);
}

// Memory held outside any file's work (an image shown in a window) does not
// come back by itself: a claim it leaves no room for is refused, not kept
// waiting.
TEST(TheMemoryBudget, RefusesAtOnceWhatOnlyLongLivedImagesStandInTheWayOf) {
    const BudgetOf budget(20 * kMB);
    TIEBitmap shown(3000, 2000, ie24RGB);  // 18 MB
    std::string problem;
    std::thread other([&] {
        const TIEMemoryScope file;
        const TIEMemoryClaim claim(1000, 1000, 10 * kMB);
        problem = claim.Problem();
    });
    other.join();
    EXPECT_EQ(problem, IETrF("%1 이미지에는 메모리가 %2 필요한데, 프로그램이 쓸 수 있는 %4 중 %3 "
                             "MB만 비어 있습니다",
                             "1000 x 1000", "10 MB", 2, "20 MB"));
}

TEST(TheMemoryBudget, KeepsJpegCoefficientsOnlyForImagesOfUpTo64MegapixelsThatFit) {
    EXPECT_TRUE(IEJpegCoefficientsFit(8000, 8000));
    EXPECT_FALSE(IEJpegCoefficientsFit(8000, 8001));
    EXPECT_EQ(IEImageWorkBytes(1000, 1000), 9'000'000u);
    EXPECT_EQ(IEImageWorkBytes(10000, 10000), 600'000'000u);
    const BudgetOf small(8 * kMB);
    EXPECT_FALSE(IEJpegCoefficientsFit(1000, 1000));
    EXPECT_EQ(IEImageWorkBytes(1000, 1000), 6'000'000u);
}

}  // namespace
