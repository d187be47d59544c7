#pragma once

#include <array>
#include <vector>

#include "convert/conversion_options.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QObject;
class QRadioButton;
class QSlider;
class QWidget;

// Controls of conversion options, made and read through the option table: a
// control is named for its option (a radio group's buttons for its choices),
// takes its range, caption and choices from the table and starts at the
// option's default.

// The option of that control name. The table and the windows are built
// together, so a name the table lacks is a programming error (logic_error).
const TConversionOptionInfo& ConversionOption(const char* name);

QSlider* OptionSlider(QWidget* parent, const char* name);
QCheckBox* OptionCheckBox(QWidget* parent, const char* name);
QComboBox* OptionComboBox(QWidget* parent, const char* name);
// The buttons of a radio group, named for the choices; captioned from the table
// unless `captions` gives the window's own.
QButtonGroup* OptionRadioGroup(QWidget* parent, QObject* owner, const char* name,
                               const std::vector<QRadioButton**>& buttons,
                               const std::vector<const char*>& captions = {});

// The six user texts stamped into the EXIF (EXIF_01 .. EXIF_06), each a caption
// and an edit in rows 0 to 5 of the grid.
void OptionExifEdits(QWidget* parent, QGridLayout* grid, const std::array<QLineEdit**, 6>& edits);

// Which options a transfer covers: all of them, or only those the settings
// file stores (what the main window holds).
enum class TOptionScope { All, Stored };

// Shows the options in the controls of `window` that are named for them
// (controls of other windows, child dialogs included, are left alone).
void ShowConversionOptions(QWidget& window, const TConversionOptions& options,
                           TOptionScope scope = TOptionScope::All);
// Reads every option whose control `window` has into `options`; the others
// keep their values.
void ReadConversionOptions(const QWidget& window, TConversionOptions& options);
