// A reader test's image object and scratch folder: bytes are written to a file
// and loaded through the format registry, as the program opens files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/img_io.h"
#include "tests/support/test_util.h"

namespace kelvara::test {

class TReaderTest : public ::testing::Test {
protected:
    // `defaultName` is the file the bytes go to unless a test names another;
    // its extension is the one a user's file would have.
    explicit TReaderTest(std::string defaultName) : m_defaultName(std::move(defaultName)) {}

    std::string Path(const std::string& name = {}) const {
        return m_dir.File(name.empty() ? m_defaultName : name);
    }
    void Load(const std::vector<uint8_t>& bytes, const std::string& name = {}) {
        WriteBytes(Path(name), bytes);
        io.LoadFromFile(Path(name));
    }
    // Loads with stderr captured; fails the test if anything was printed.
    void LoadQuietly(const std::vector<uint8_t>& bytes) {
        ::testing::internal::CaptureStderr();
        Load(bytes);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    TImgIO io;

private:
    TempDir m_dir;
    std::string m_defaultName;
};

}  // namespace kelvara::test
