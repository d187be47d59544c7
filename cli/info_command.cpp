#include "cli/info_command.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

#include "cli/command_args.h"
#include "cli/ordered_jobs.h"
#include "convert/formats_setup.h"
#include "convert/info_list.h"
#include "convert/text_escape.h"
#include "imaging/ie_translate.h"
#include "imaging/img_io.h"

namespace {

constexpr int kMaxInfoJobs = 256;

int usageError(const std::string& message) {
    std::cerr << "kelvara: info: " << message << "\n"
              << IETr("'kelvara info --help'에서 도움말을 볼 수 있습니다.") << "\n";
    return 2;
}

// What `info` writes for one file: its description for the output, the reason
// it could not be read for the error stream, and whether it failed.
struct TDescription {
    std::string text;
    std::string error;
    bool failed = false;
};

// Reads what describes one file, as the window's information panel does.
TDescription describe(const std::string& path, bool keys) {
    TDescription d;
    // A fresh IO object per file: nothing of one file's record leaks into the next.
    TImgIO io;
    // As the information panel loads: the embedded thumbnail is enough.
    if (!keys) io.Params.SetGetThumbnail(true);
    try {
        io.LoadInfoFromFile(path);
    } catch (const std::exception& e) {
        d.error = std::string("kelvara: ") + e.what() + "\n";
        d.failed = true;
        return d;
    }
    const TIOParamsVals& p = io.Params;
    if (io.Aborting) {
        d.error =
            "kelvara: " +
            IETrF("%1 파일을 디코딩할 수 없습니다: %2", path,
                  io.AbortReason.empty() ? IETr("읽을 수 없는 이미지입니다") : io.AbortReason) +
            "\n";
        d.failed = true;
        // A file that opens but cannot be decoded still shows what its metadata
        // gave, as the panel does; one that gave nothing has no block of zeros.
        if (keys || (!p.EXIF_HasEXIFData && (p.Width <= 0 || p.Height <= 0))) return d;
    }
    std::string& out = d.text;
    if (keys) {
        out += path + "\n";
        for (const std::string& key : p.PropertyKeys())
            out += key + "=" + EscapeControls(p.GetProperty(key)) + "\n";
    } else {
        const TIEInfoLabels labels = IEInfoLabels(path, p);
        out += labels.File + "\n" + labels.Pixel + "\n" + labels.Bit + "\n";
        for (const TIEInfoRow& row : IEExifInfoRows(p))
            out += row.Caption + "\t" + EscapeControls(row.Value) + "\n";
        // A RAW file its decoder cannot develop, converted from its preview.
        if (!p.RAW_DecoderNote.empty())
            out +=
                IETr("RAW 디코더") + std::string("\t") + EscapeControls(p.RAW_DecoderNote) + "\n";
    }
    return d;
}

// describe(), with a failure of the thread's own (out of memory) as the file's.
TDescription describeSafely(const std::string& path, bool keys) {
    try {
        return describe(path, keys);
    } catch (const std::exception& e) {
        TDescription d;
        d.error = "kelvara: " + path + ": " + e.what() + "\n";
        d.failed = true;
        return d;
    }
}

const char* help() {
    // TRANSLATORS: lines of at most 79 columns (a Korean letter takes two).
    return IETr(
        "사용법: kelvara [--settings FILE] info [옵션] FILE...\n"
        "\n"
        "FILE마다 정보 패널처럼 파일 이름, 크기, 비트 심도와 EXIF 정보 21줄을, --keys가\n"
        "있으면 이미지의 모든 매개변수를 표 순서대로 KEY=VALUE로 보여 줍니다 (값 안의\n"
        "제어 문자는 \\n, \\r, \\t 또는 \\xNN으로 씁니다). 파일은 주어진 순서대로\n"
        "나오고, 오류도 제자리에 나옵니다.\n"
        "\n"
        "옵션:\n");
}

}  // namespace

int RunInfoCommand(const std::vector<std::string>& args) {
    bool keys = false, wantsHelp = false;
    int jobs = 0;
    const std::vector<TCommandOption> options = {
        {"--keys", "", "", IETr("모든 매개변수를 KEY=VALUE로 씁니다"),
         [&](const std::string&) { keys = true; }},
        {"--jobs", "-j", "N",
         IETr("파일 N개를 한꺼번에 읽습니다 (기본값: 프로세서마다 하나, 많아야 16개)"),
         [&](const std::string& v) {
             if (!ParseDecimal(v, jobs) || jobs < 1 || jobs > kMaxInfoJobs)
                 throw TUsageError{IETrF("%1 값은 %2부터 %3까지의 숫자여야 합니다 (받은 값: '%4')",
                                         "--jobs", 1, kMaxInfoJobs, v)};
         }},
        SettingsOptionHelp(),
        LanguageOptionHelp(),
        {"--help", "-h", "", IETr("이 도움말을 보여 줍니다"),
         [&](const std::string&) { wantsHelp = true; }},
    };
    std::vector<std::string> files;
    try {
        files = ParseCommandArgs(args, options, nullptr);
    } catch (const TUsageError& e) {
        return usageError(e.message);
    }
    if (wantsHelp) {
        std::cout << help() << CommandOptionsHelp(options, false);
        return 0;
    }
    if (files.empty()) return usageError(IETr("파일을 주지 않았습니다"));
    if (jobs == 0) jobs = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    jobs = int(std::min(size_t(jobs), files.size()));

    KelvaraInstallFormats();
    int status = 0;
    TOrderedJobs<TDescription> run;
    run.work = [&](size_t i, int) { return describeSafely(files[i], keys); };
    // No flush: the error stream is tied to the output, so an error still comes
    // out after the descriptions before it.
    run.emit = [&](size_t, TDescription& d) {
        if (d.failed) status = 1;
        if (!d.error.empty()) std::cerr << d.error;
        std::cout << d.text;
    };
    // The threads run a window of files ahead of the output, so that a slow
    // reader of the output does not make them hold every description.
    run.ahead = size_t(jobs) * 16;
    run.Run(OneGroupPerItem(files.size()), files.size(), jobs);
    return status;
}
