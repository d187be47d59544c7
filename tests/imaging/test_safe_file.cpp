// Replacing a file through a temporary one: a write-protected target is
// refused, not renamed over, a replaced file keeps its permissions, an
// unfinished file has no name where the file system allows it, and a killed
// writer's leftovers go with the next writer in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
#include "imaging/ie_stream.h"
#include "imaging/safe_file.h"
#include "tests/support/test_util.h"

namespace {

using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

void writeThrough(const std::string& target, const std::vector<uint8_t>& bytes) {
    TIESafeFileWriter file(target);
    file.Stream().Write(bytes.data(), bytes.size());
    file.Commit();
}

TEST(ASafeFileWriter, RefusesAWriteProtectedTargetAndLeavesItAsItWas) {
    TempDir dir;
    const std::string target = dir.File("out.jpg");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(target, old);
    chmod(target.c_str(), 0444);
    try {
        writeThrough(target, {'n', 'e', 'w'});
        ADD_FAILURE() << "no error";
    } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(),
                     IECannotCreate(target, IETr("파일이 쓰기 금지되어 있습니다")).what());
    }
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(modeOf(target), mode_t(0444));
    EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"out.jpg"});

    // A folder of the target's name is not replaced either.
    std::filesystem::create_directory(dir.File("folder.jpg"));
    EXPECT_THROW(writeThrough(dir.File("folder.jpg"), {'x'}), EIEException);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.jpg")));
}

// Every failure says why in plain words, after the name of the file.
TEST(ASafeFileWriter, SaysWhyAFileCannotBeWritten) {
    TempDir dir;
    WriteBytes(dir.File("plain"), {'x'});
    std::filesystem::create_directory(dir.File("taken.jpg"));
    struct Case {
        std::string target;
        const char* why;
    };
    const Case cases[] = {
        {dir.File("missing/out.jpg"), IETr("폴더가 없습니다")},
        {dir.File("plain/out.jpg"), IETr("경로의 폴더 자리에 파일이 있습니다")},
        {dir.File(std::string(300, 'n') + ".jpg"), IETr("이름이 너무 깁니다")},
        {dir.File("taken.jpg"), IETr("같은 이름의 폴더가 있습니다")},
    };
    for (const Case& c : cases) {
        try {
            writeThrough(c.target, {'x'});
            ADD_FAILURE() << "no error for " << c.why;
        } catch (const EIEException& e) {
            EXPECT_STREQ(e.what(), IECannotCreate(c.target, c.why).what());
        }
    }
    EXPECT_EQ(namesIn(dir.Path()), (std::set<std::string>{"plain", "taken.jpg"}));

    // A disk that takes no more bytes: the stream keeps the system's reason.
    TIEFileStream full(std::fopen("/dev/full", "wb"), "/dev/full");
    const std::vector<uint8_t> block(1 << 16, 'x');
    full.Write(block.data(), block.size());
    EXPECT_FALSE(full.Close());
    EXPECT_EQ(IEWriteFailureReason(full.WriteError()), IETr("디스크가 가득 찼습니다"));
}

TEST(ASafeFileWriter, GivesAReplacedFileItsPermissionsAndANewOneTheUsualOnes) {
    TempDir dir;
    const std::string kept = dir.File("kept.tif");
    WriteBytes(kept, {'o', 'l', 'd'});
    chmod(kept.c_str(), 0640);
    writeThrough(kept, {'n', 'e', 'w'});
    EXPECT_EQ(ReadBytes(kept), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(modeOf(kept), mode_t(0640));

    const mode_t mask = umask(022);
    umask(mask);
    writeThrough(dir.File("fresh.tif"), {'x'});
    EXPECT_EQ(modeOf(dir.File("fresh.tif")), mode_t(0666 & ~mask));
}

TEST(ASafeFileWriter, ShowsNoNameUntilTheFileIsCompleteAndNoneAfterADiscard) {
    TempDir dir;
    const std::string target = dir.File("photo_Kv.jpg");
    for (const bool replace : {false, true}) {
        if (replace) WriteBytes(target, {'o', 'l', 'd'});
        const std::set<std::string> before = namesIn(dir.Path());
        {
            TIESafeFileWriter file(target);
            file.Stream().Write("new", 3);
            // Unnamed (O_TMPFILE) where the file system has it, else hidden.
            if (file.TempPath().empty())
                EXPECT_EQ(namesIn(dir.Path()), before);
            else
                EXPECT_EQ(namesIn(dir.Path()).size(), before.size() + 1);
            file.Commit();
        }
        EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"photo_Kv.jpg"});
        {
            TIESafeFileWriter file(target);
            file.Stream().Write("gone", 4);
            file.Discard();
        }
        EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"photo_Kv.jpg"});
        std::filesystem::remove(target);
    }
}

TEST(ASafeFileWriter, RemovesEveryUnheldTemporaryOfItsOwnPattern) {
    TempDir dir;
    auto make = [&](const std::string& name, bool old) {
        WriteBytes(dir.File(name), {'x'});
        if (old) {
            const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0);
        }
    };
    make(".a.jpg.kelvara-AbC123", true);   // a killed run's leftover
    make(".b.jpg.kelvara-XyZ789", true);   // held by a live writer
    make(".c.jpg.kelvara-Fresh1", false);  // left a moment ago: a writer locks its file at once
    make(".d.jpg.kelvara-12345", true);    // not the pattern
    make(".e.jpg.other-AbC123", true);
    make("f.jpg.kelvara-AbC123", true);
    make("photo.jpg", true);
    std::filesystem::create_symlink(dir.File("photo.jpg"), dir.File(".g.jpg.kelvara-Link01"));
    const int held = open(dir.File(".b.jpg.kelvara-XyZ789").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    EXPECT_EQ(TIESafeFileWriter::RemoveStaleTemporaries(dir.Path().string()), 2);
    close(held);
    std::set<std::string> expected = {".b.jpg.kelvara-XyZ789",
                                      ".d.jpg.kelvara-12345",
                                      ".e.jpg.other-AbC123",
                                      "f.jpg.kelvara-AbC123",
                                      "photo.jpg",
                                      ".g.jpg.kelvara-Link01"};
    EXPECT_EQ(namesIn(dir.Path()), expected);

    // The first writer in a folder cleans it; the lock went with the descriptor.
    writeThrough(dir.File("photo_Kv.jpg"), {'x'});
    expected.erase(".b.jpg.kelvara-XyZ789");
    expected.insert("photo_Kv.jpg");
    EXPECT_EQ(namesIn(dir.Path()), expected);
}

}  // namespace

// Reading a file: small reads through the stream's buffer, large ones past it,
// seeks anywhere (the end included) and reads that run past the end.
TEST(FileStreamReading, GivesTheFilesBytesWhereverItIsReadFrom) {
    // Larger than every block the stream caches, so that hopping about evicts.
    constexpr int64_t kSize = 300000;
    kelvara::test::TempDir dir;
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    kelvara::test::WriteBytes(dir.File("data.bin"), bytes);
    TIEFileStream s(dir.File("data.bin"), TIEFileStream::Mode::Read);
    ASSERT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Size(), kSize);
    struct Step {
        int64_t at;
        size_t count, got;
    };
    const Step steps[] = {
        {0, 4, 4},         {4, 100, 100},          {10000, 8, 8},       {3, 5000, 5000},
        {16383, 2, 2},     {4095, 2, 2},           {100, 19900, 19900}, {0, 20000, 20000},
        {1, 32767, 32767}, {5, 32768, 32768},      {299990, 8, 8},      {299998, 100, 2},
        {kSize, 10, 0},    {kSize + 5000, 1, 0},   {150000, 4, 4},      {2, 6, 6},
        {290000, 70, 70},  {140000, 30000, 30000}, {16, 16, 16},        {0, 300000, 300000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.at) + " + " + std::to_string(step.count));
        ASSERT_TRUE(s.Seek(step.at));
        std::vector<uint8_t> got(step.count);
        ASSERT_EQ(s.Read(got.data(), step.count), step.got);
        EXPECT_EQ(s.Position(), step.at + int64_t(step.got));
        got.resize(step.got);
        const auto from = bytes.begin() + std::min<int64_t>(step.at, kSize);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), from));
    }
    EXPECT_FALSE(s.Seek(-1));

    // A file cut short after it was opened reads short where the bytes went.
    ASSERT_EQ(truncate(dir.File("data.bin").c_str(), 100000), 0);
    std::vector<uint8_t> got(64);
    ASSERT_TRUE(s.Seek(99990));
    EXPECT_EQ(s.Read(got.data(), got.size()), 10u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, bytes.begin() + 99990));
    ASSERT_TRUE(s.Seek(200000));
    EXPECT_EQ(s.Read(got.data(), got.size()), 0u);
}
