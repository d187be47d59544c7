#include "convert/run_log.h"

// All files have been converted.
const char* const kRunLogAllConverted = "모든 파일 변환이 완료되었습니다.";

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
    return sourceName + "....Skipped: " + outputLogName + " is up to date";
}

std::string RunLogPairSkipped(const std::string& sourceName, const std::string& convertedName) {
    return sourceName + "....Skipped: " + convertedName + " of the same pair is converted";
}

std::string RunLogRenamed(const std::string& sourceName, const std::string& usualLogName,
                          const std::vector<std::string>& others) {
    std::string who = others.empty() ? std::string("another file") : others.front();
    if (others.size() == 2) who += " and 1 other file";
    if (others.size() > 2) who += " and " + std::to_string(others.size() - 1) + " other files";
    return sourceName + "....Renamed: " + who + (others.size() > 1 ? " make " : " makes ") +
           usualLogName + " too";
}

std::string RunLogPreview(const std::string& sourceName, const std::string& note) {
    return sourceName + "....Preview: " + note;
}

std::string RunLogError(const std::string& sourceName, const std::string& message) {
    return sourceName + "....Error: " + message;
}

std::string RunLogEndLine(const TRunCounts& c, bool stopped) {
    if (!stopped && c.converted == c.files) return kRunLogAllConverted;
    // "N개 중 A개 파일 변환, B개 건너뜀, C개 실패": of N files A converted, B
    // skipped, C failed; after "변환을 마쳤습니다" (the conversion has ended) or
    // "변환을 중단했습니다" (the conversion was stopped).
    return std::string(stopped ? "변환을 중단했습니다: " : "변환을 마쳤습니다: ") +
           std::to_string(c.files) + "개 중 " + std::to_string(c.converted) + "개 파일 변환, " +
           std::to_string(c.skipped) + "개 건너뜀, " + std::to_string(c.failed) + "개 실패";
}

std::string RunLogFolderLine(const std::string& folder) {
    // The folder the converted files were saved in.
    return "저장 폴더: " + folder;
}

std::vector<std::string> RunLogEnd(const TRunCounts& counts, bool stopped,
                                   const std::vector<std::string>& folders) {
    std::vector<std::string> lines = {"", RunLogEndLine(counts, stopped)};
    for (const std::string& f : folders) lines.push_back(RunLogFolderLine(f));
    lines.emplace_back();
    return lines;
}
