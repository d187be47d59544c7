#pragma once

#include <QString>

class QWidget;

// The application title, "Kelvara v1.0", as the message boxes show it.
QString KelvaraTitle();

// The application's standard error box: the message, the application title as
// caption, the error icon and an OK button.
void KelvaraErrorBox(const QString& message);

// A plain notice: the application title as caption, OK, no icon.
void KelvaraMessageBox(QWidget* parent, const QString& text);

// A question with Yes and No, the information icon, always on top. True only
// for Yes. Enter answers Yes, or No where `defaultYes` is false (questions
// whose Yes loses a file).
bool KelvaraAskYesNo(QWidget* parent, const QString& text, const QString& caption,
                     bool defaultYes = true);

// A notice with OK and the exclamation icon, always on top.
void KelvaraWarningBox(QWidget* parent, const QString& text, const QString& caption);
