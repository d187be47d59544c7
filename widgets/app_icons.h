#pragma once

#include <QIcon>

// The program's icons, drawn in code so that they look the same on every
// desktop: tool-bar icons at 24 x 24 and menu icons at 16 x 16 come from the
// same drawing.
enum class TKelvaraIcon {
    SelectAll,
    Deselect,
    Delete,
    Convert,
    View,
    Update,
    About,
    Refresh,
    Help,
    Home,
    Exit,
    Application,
};

QIcon KelvaraIcon(TKelvaraIcon kind);
