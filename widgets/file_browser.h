#pragma once

#include <string>
#include <vector>

#include "convert/conversion_options.h"

// What the conversion window and the viewer ask of the window they were opened
// from: the files chosen there, the options set there, and a refresh once they
// have written files. The main window is one; tests supply their own.
class TFileBrowser {
public:
    virtual ~TFileBrowser() = default;

    // The files of the multi-selection, in the order the grid shows them. A run
    // asks again before every file: the selection may change meanwhile.
    virtual std::vector<std::string> SelectedFiles() const = 0;
    // The image last clicked, or empty.
    virtual std::string CurrentFile() const = 0;
    // Every file the grid shows, in its order: what the viewer steps through.
    virtual std::vector<std::string> ShownFiles() const { return {}; }
    // Makes a shown file the current image (and the selection), as a step with
    // the grid's arrow keys does; a file not shown changes nothing.
    virtual void SetCurrentFile(const std::string&) {}
    // The folder the grid shows, empty when none: where folder choosers start.
    virtual std::string ShownFolder() const { return {}; }
    // The options the window holds (the rest at their defaults), and the text
    // its quality slider's label shows, which the conversion window copies as it
    // is.
    virtual TConversionOptions CurrentOptions() const = 0;
    virtual std::string QualityCaption() const = 0;
    // The thumbnails shown again as they are (after a run, whose files may have
    // changed), and the folder read anew (the new files appear; the selection
    // is lost).
    virtual void RepaintFiles() = 0;
    virtual void RefreshFolder() = 0;
};
