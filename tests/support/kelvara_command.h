#pragma once

// The built `kelvara` as the command-line tests run it.

#include <string>
#include <vector>

#include "convert/run_log.h"
#include "imaging/ie_translate.h"
#include "tests/support/test_util.h"

namespace kelvara::test {

inline const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

// Runs `kelvara --settings <dir>/none.ini convert ARGS...`, so that no settings
// file of the build folder leaks into the test.
inline CommandResult KelvaraConvert(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kKelvara, "--settings", dir.File("none.ini"), "convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

// The end line of a run in which every file was converted.
inline std::string AllConvertedLine() {
    return IETr(kRunLogAllConverted);
}

}  // namespace kelvara::test
