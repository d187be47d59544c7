// Conversion runs for tests, made as the conversion window makes them.
#pragma once

#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/run_log.h"

namespace kelvara::test {

struct TRecordedRun {
    std::vector<std::string> log;
    std::vector<TFileRecord> records;
    TRunCounts counts;
    bool stopped = false;  // at an error that stops the window's run
};

// One engine and one record for the whole run, progressive output set once,
// the files one after another with the source read again before each; the run
// stops at an error the window stops at, and otherwise ends with its end lines.
inline TRecordedRun ConvertInOrder(TConversionEngine& engine, const TConversionSource& source,
                                   TRunPolicy policy = {}) {
    TConversionRun run(source, policy);
    TRecordedRun out;
    const auto log = [&out](const std::string& line) { out.log.push_back(line); };
    if (run.Refresh() == 0) return out;
    engine.BeginRun();
    for (size_t i = 0; i < run.Refresh(); ++i) {
        TFileRecord r = run.ConvertFile(engine, i, log);
        run.Count(r);
        out.records.push_back(r);
        if (r.stopsWindowRun) {
            out.stopped = true;
            break;
        }
    }
    out.counts = run.Counts(run.FileCount());
    if (!out.stopped)
        for (const std::string& line : RunLogEnd(out.counts, false)) out.log.push_back(line);
    return out;
}

inline TRecordedRun ConvertInOrder(TConversionEngine& engine, const std::vector<std::string>& paths,
                                   const TConversionOptions& options, TRunPolicy policy = {}) {
    return ConvertInOrder(engine, TConversionList(paths, options), policy);
}

}  // namespace kelvara::test
