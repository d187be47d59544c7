#pragma once

#include <string>
#include <vector>

// Every line a conversion run writes to its log, in one place: the window's log
// and the command line's output are made of these.

// "IMG_0001.CR2....Loading": a file is about to be read.
std::string RunLogLoading(const std::string& sourceName);
// "IMG_0001_Kv.jpg....Make" (or "output/IMG_0001_Kv.jpg....Make"): a file was written.
std::string RunLogMake(const std::string& outputLogName);
// "IMG_0001.CR2....Skip: why": a file that opened but could not be converted.
std::string RunLogSkip(const std::string& sourceName, const std::string& why);
// "IMG_0001.CR2....Skipped: IMG_0001_Kv.jpg is up to date".
std::string RunLogUpToDate(const std::string& sourceName, const std::string& outputLogName);
// "IMG_0001.JPG....Skipped: IMG_0001.CR2 of the same pair is converted": one of a
// RAW+JPEG pair left out by the pair rule.
std::string RunLogPairSkipped(const std::string& sourceName, const std::string& convertedName);
// "IMG_0001.CR2....Renamed: IMG_0001.JPG makes IMG_0001_Kv.jpg too": written
// before the "....Make" line of a file whose usual output name another file of
// the run would make as well.
std::string RunLogRenamed(const std::string& sourceName, const std::string& usualLogName,
                          const std::vector<std::string>& others);
// "IMG_0001.CR3....Preview: Canon EOS R6 is newer than this program's RAW
// decoder; the picture comes from the camera's embedded preview, 5472 × 3648":
// written before the "....Make" line of a RAW file converted from the JPEG the
// camera stored in it, since its decoder could not develop it.
std::string RunLogPreview(const std::string& sourceName, const std::string& note);
// "IMG_0001.CR2....Error: message": an error that stopped the window's run.
std::string RunLogError(const std::string& sourceName, const std::string& message);

// What became of the files of a run.
struct TRunCounts {
    size_t files = 0;  // all the run was given
    size_t converted = 0;
    size_t skipped = 0;  // left out on purpose: up to date, or the other half of a pair
    size_t failed = 0;   // could not be read, decoded or written
    friend bool operator==(const TRunCounts&, const TRunCounts&) = default;
};

// The line that ends a run: "모든 파일 변환이 완료되었습니다." (all files have
// been converted) when every file was converted, otherwise the counts; a run
// stopped before its end says so.
std::string RunLogEndLine(const TRunCounts& counts, bool stopped);
// "저장 폴더: /photos/output": where the files went.
std::string RunLogFolderLine(const std::string& folder);
// The block that closes a run: an empty line, the end line, the folder lines
// (each folder written to, in the order first written) and an empty line.
std::vector<std::string> RunLogEnd(const TRunCounts& counts, bool stopped,
                                   const std::vector<std::string>& folders = {});

// The end line of a run in which every file was converted, as written in the
// program's own language; IETr(kRunLogAllConverted) gives it in the user's.
extern const char* const kRunLogAllConverted;
