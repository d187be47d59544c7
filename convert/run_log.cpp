#include "convert/run_log.h"

#include "imaging/ie_translate.h"

// The words after "...." (Loading, Make, Skip:, Skipped:, Renamed:, Preview:, Error:) are
// the log's fixed words, the same in every language: scripts and the report's
// readers look for them. What follows them is in the user's language.

// All files have been converted.
const char* const kRunLogAllConverted = IETrMark("모든 파일 변환이 완료되었습니다.");

std::string RunLogLoading(const std::string& sourceName) {
    return sourceName + "....Loading";
}

std::string RunLogMake(const std::string& outputLogName) {
    return outputLogName + "....Make";
}

std::string RunLogSkip(const std::string& sourceName, const std::string& why) {
    return sourceName + "....Skip: " + why;
}

std::string RunLogUpToDate(const std::string& sourceName, const std::string& outputLogName) {
    return sourceName + "....Skipped: " + IETrF("%1 파일이 이미 최신입니다", outputLogName);
}

std::string RunLogPairSkipped(const std::string& sourceName, const std::string& convertedName) {
    return sourceName + "....Skipped: " + IETrF("같은 쌍의 %1 파일을 변환합니다", convertedName);
}

std::string RunLogRenamed(const std::string& sourceName, const std::string& usualLogName,
                          const std::vector<std::string>& others) {
    std::string why;
    if (others.empty())
        why = IETrF("다른 파일도 %1 파일을 만듭니다", usualLogName);
    else if (others.size() == 1)
        why = IETrF("%1 파일도 %2 파일을 만듭니다", others.front(), usualLogName);
    else
        why = IETrNF("%1 외 %3개 파일도 %2 파일을 만듭니다", "%1 외 %3개 파일도 %2 파일을 만듭니다",
                     others.size() - 1, others.front(), usualLogName, others.size() - 1);
    return sourceName + "....Renamed: " + why;
}

std::string RunLogPreview(const std::string& sourceName, const std::string& note) {
    return sourceName + "....Preview: " + note;
}

std::string RunLogError(const std::string& sourceName, const std::string& message) {
    return sourceName + "....Error: " + message;
}

std::string RunLogEndLine(const TRunCounts& c, bool stopped) {
    if (!stopped && c.converted == c.files) return IETr(kRunLogAllConverted);
    // "N개 중 A개 파일 변환, B개 건너뜀, C개 실패": of N files A converted, B
    // skipped, C failed; after "변환을 마쳤습니다" (the conversion has ended) or
    // "변환을 중단했습니다" (the conversion was stopped).
    if (stopped)
        return IETrNF("변환을 중단했습니다: %1개 중 %2개 파일 변환, %3개 건너뜀, %4개 실패",
                      "변환을 중단했습니다: %1개 중 %2개 파일 변환, %3개 건너뜀, %4개 실패",
                      c.files, c.files, c.converted, c.skipped, c.failed);
    return IETrNF("변환을 마쳤습니다: %1개 중 %2개 파일 변환, %3개 건너뜀, %4개 실패",
                  "변환을 마쳤습니다: %1개 중 %2개 파일 변환, %3개 건너뜀, %4개 실패", c.files,
                  c.files, c.converted, c.skipped, c.failed);
}

std::string RunLogFolderLine(const std::string& folder) {
    // The folder the converted files were saved in.
    return IETrF("저장 폴더: %1", folder);
}

std::vector<std::string> RunLogEnd(const TRunCounts& counts, bool stopped,
                                   const std::vector<std::string>& folders) {
    std::vector<std::string> lines = {"", RunLogEndLine(counts, stopped)};
    for (const std::string& f : folders) lines.push_back(RunLogFolderLine(f));
    lines.emplace_back();
    return lines;
}
