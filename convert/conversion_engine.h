#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert/conversion_options.h"
#include "imaging/img_io.h"
#include "imaging/img_proc.h"

// Texts of the run's log.
extern const char* const kConversionLoadingMarker;  // "....Loading"
extern const char* const kConversionMakeMarker;     // "....Make"
extern const char* const kConversionSkipMarker;     // "....Skip: " + why
extern const char* const kConversionDoneLine;  // "모든 파일 변환이 완료되었습니다."

// How a front end follows a run. Every callback is optional and is called on
// the thread that runs the conversion.
struct TConversionCallbacks {
    // One line of the log, without a line break.
    std::function<void(const std::string& line)> Log;
    // Percent (0..100) of the current load, adjustment or write: gauge 1.
    std::function<void(int percent)> OperationProgress;
    // At the start of a run with files: gauge 2's maximum.
    std::function<void(int total)> RunStarted;
    // After each file, also one that was skipped: gauge 2's position.
    std::function<void(int done, int total)> FileDone;
    // Once per file, after its work and before FileDone: a window lets pending
    // events through here (the options may change; the next file reads them).
    std::function<void()> ProcessEvents;
};

// Where one source's output goes.
struct TConversionOutputName {
    std::string path;       // the file written
    std::string logName;    // as the log shows it: "x_Kv.jpg", or "output/x_Kv.jpg"
    std::string subfolder;  // the folder the subfolder rule creates first; else empty
};

// folder = the source path up to and including its last "/", base = the file
// name up to its last "." (empty without one); the rule's folder + base +
// "_Kv.jpg" or "_Kv.tif". The chosen-folder rule always adds a "/".
TConversionOutputName ConversionOutputName(const std::string& sourcePath,
                                           const TConversionOptions& options);

// The compression written for a compression-list index: index n is value n of
// TIOTIFFCompression; -1 and anything outside the list write uncompressed.
TIOTIFFCompression ConversionTIFFCompression(int listIndex);

// The metadata steps shared by the run and the viewer's save: the source's EXIF
// reset ("EXIF 삭제", which keeps the colour profile the pixels need) or only
// its thumbnail emptied, then the program name, the
// copyright and the five XP texts stamped in, and the EXIF block switched on.
void ConversionStampMetadata(TIOParamsVals& params, const TConversionOptions& options,
                             bool deleteExif);

// The record made ready to write its image in `format`, for the run and the
// viewer's save alike: 8-bit R, G, B samples (16-bit ones for a 48-bit image
// written as a 16-bit TIFF); for JPEG, R, G, B stored
// without colour transform at the options' quality and Huffman choice; for
// TIFF, the options' compression; then the metadata (ConversionStampMetadata).
void ConversionPrepareRecord(TIOParamsVals& params, const TConversionOptions& options,
                             TConversionFormat format, bool deleteExif, bool sixteenBit = false);

struct TConversionFileResult {
    bool converted = false;  // false: the source could not be decoded and was skipped
    std::string outputPath;  // the file written
    std::string reason;      // why it was skipped
};

// The conversion run: files in the given order, each loaded, brought to 24-bit
// RGB, adjusted, given its metadata and written as JPEG or TIFF, with two log
// lines per file.
//
// One IO object with one parameters record serves every file of every run of
// an engine, as the window's hidden view does: whatever a load does not reset
// and the run does not set carries over to the next file. Notably a JPEG source
// stores its own progressive state in the record, so after a baseline JPEG
// source the JPEG outputs of the rest of the run are baseline too; the next run
// turns progressive output on again. ResetRecord() starts over from a fresh
// record for front ends that want every file on its own.
//
// Errors: a source that cannot be opened ("Cannot open file <path>") or an output
// that cannot be created ("Cannot create file <path>") raise EIEException from
// Run and ConvertFile: the run stops at that file, without the summary lines. A
// source that opens but cannot be decoded is skipped: it gets a log line naming
// it and saying why, and nothing is written for it.
class TConversionEngine {
public:
    TConversionEngine();
    TConversionEngine(const TConversionEngine&) = delete;
    TConversionEngine& operator=(const TConversionEngine&) = delete;

    TConversionCallbacks Callbacks;

    // The start button: for a non-empty list, progressive JPEG output on
    // (BeginRun), then each file in order (ConvertFile, ProcessEvents, FileDone),
    // then the summary lines (LogSummary). The options and the list are read
    // afresh for every file, so a window may change them between files. A call
    // made while a run is going on (from ProcessEvents) returns at once.
    void Run(const std::vector<std::string>& paths, const TConversionOptions& options);
    bool IsRunning() const { return m_running; }

    // The pieces of Run, for front ends that schedule files themselves.
    void BeginRun();
    TConversionFileResult ConvertFile(const std::string& path, const TConversionOptions& options);
    void LogSummary();  // an empty line, the completion line, an empty line
    void ResetRecord();

    TImgIO& IO() { return m_io; }
    TImgProc& Proc() { return m_proc; }

private:
    void log(const std::string& line);
    void adjust(const TConversionOptions& options);

    TImgIO m_io;
    TImgProc m_proc;
    bool m_running = false;
};
