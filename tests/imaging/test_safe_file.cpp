// Replacing a file through a temporary one: a write-protected target is
// refused, not renamed over, and a replaced file keeps its permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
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
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + target);
    }
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(modeOf(target), mode_t(0444));
    EXPECT_EQ(namesIn(dir.Path()), std::set<std::string>{"out.jpg"});

    // A folder of the target's name is not replaced either.
    std::filesystem::create_directory(dir.File("folder.jpg"));
    EXPECT_THROW(writeThrough(dir.File("folder.jpg"), {'x'}), EIEException);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.jpg")));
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

}  // namespace
