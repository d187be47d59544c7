// What exiftool reads from a file: chosen tags by group, and with validation its
// warnings and errors. exiftool exits with 0 whatever it finds, so its verdict is
// taken from its output.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace kelvara::test {

struct ExiftoolReport {
    bool ran = false;
    // "Group:Tag" (exiftool's family 1 group, as -G1 prints it) -> value as -n
    // prints it; the first one when a tag is repeated in one group.
    std::map<std::string, std::string> fields;
    std::vector<std::string> warnings;  // "[minor] Odd offset for ..." as printed
    std::vector<std::string> errors;

    // The value, or empty when the tag is absent.
    std::string Get(const std::string& groupAndTag) const {
        const auto it = fields.find(groupAndTag);
        return it == fields.end() ? std::string() : it->second;
    }
    bool Has(const std::string& groupAndTag) const { return fields.count(groupAndTag) != 0; }
};

// Parses "[Group]   Tag   : value" lines of `exiftool -a -G1 -s`.
inline ExiftoolReport ParseExiftoolLines(const std::string& text) {
    ExiftoolReport r;
    r.ran = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] != '[') continue;
        const size_t close = line.find(']');
        const size_t colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos || colon < close) continue;
        const std::string group = line.substr(1, close - 1);
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        std::string value = line.substr(colon + 3);
        while (!value.empty() && value.back() == '\r') value.pop_back();
        // "ExifTool" with -G1, "ExifTool:ExifTool" with -G0:1.
        const bool tool = group == "ExifTool" || group == "ExifTool:ExifTool";
        if (tool && tag == "Warning") {
            if (std::find(r.warnings.begin(), r.warnings.end(), value) == r.warnings.end())
                r.warnings.push_back(value);
        } else if (tool && tag == "Error") {
            r.errors.push_back(value);
        } else {
            r.fields.emplace(group + ":" + tag, value);
        }
    }
    return r;
}

// One report per file of a run of exiftool over `count` files, in order; none
// ran when exiftool failed.
inline std::vector<ExiftoolReport> ExiftoolReportsOf(const CommandResult& r, size_t count) {
    std::vector<ExiftoolReport> reports(count);
    if (r.exitCode != 0) return reports;
    if (count == 1) {
        reports[0] = ParseExiftoolLines(r.out);
        return reports;
    }
    // Several files: each one's lines follow a "======== FILE" line.
    size_t at = r.out.find("======== ");
    for (size_t i = 0; i < count && at != std::string::npos; ++i) {
        const size_t next = r.out.find("\n======== ", at + 1);
        reports[i] = ParseExiftoolLines(
            r.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? next : next + 1;
    }
    return reports;
}

// Runs `exiftool -a -G1 -s -n [-validate -warning -error] -TAG... FILE...` once
// for all files (it takes a good part of a second to start) and gives one
// report per file, in order; none ran when exiftool failed.
inline std::vector<ExiftoolReport> ReadWithExiftool(const std::vector<std::string>& files,
                                                    const std::vector<std::string>& tags,
                                                    bool validate) {
    std::vector<std::string> argv = {"exiftool", "-a", "-G1", "-s", "-n"};
    if (validate) argv.insert(argv.end(), {"-validate", "-warning", "-error"});
    for (const std::string& t : tags) argv.push_back("-" + t);
    argv.insert(argv.end(), files.begin(), files.end());
    return ExiftoolReportsOf(RunCommand(argv), files.size());
}

// Every tag of each file, unknown ones included, keyed "Family0:Family1:Tag"
// ("EXIF:ExifIFD:FNumber", "MakerNotes:Nikon:FocusMode"), with validation:
// the reading that compares a source with its output in both directions.
inline std::vector<ExiftoolReport> ReadAllWithExiftool(const std::vector<std::string>& files) {
    // -All beside the tags asked for lists every warning twice; the count
    // comes from Validate ("errors warnings minor").
    std::vector<std::string> argv = {"exiftool", "-a",   "-G0:1",     "-s",       "-n",
                                     "-u",       "-All", "-Validate", "-Warning", "-Error"};
    argv.insert(argv.end(), files.begin(), files.end());
    return ExiftoolReportsOf(RunCommand(argv), files.size());
}

inline ExiftoolReport ReadWithExiftool(const std::string& file,
                                       const std::vector<std::string>& tags, bool validate) {
    return ReadWithExiftool(std::vector<std::string>{file}, tags, validate)[0];
}

// exiftool's warnings about our EXIF block that follow from the block's own
// documented choices, each by the exact message it causes, so that any other
// warning is a finding.
inline std::set<std::string> DocumentedExifWarnings(bool insideTiff) {
    // exiftool asks a TIFF's GPS directory for the method by which the position
    // was found; a record that does not know it gets none invented.
    if (insideTiff) return {"Missing required TIFF GPS tag 0x001b GPSProcessingMethod"};
    return {};
}

}  // namespace kelvara::test
