/*
 * Each box lives on the stack and runs through exec(), so a call returns only after the user
 * closes it, while a nested event loop keeps delivering events.
 */
#include "widgets/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

#include "convert/program_title.h"

QString KelvaraTitle() {
    return QString::fromUtf8(kKelvaraTitle);
}

void KelvaraErrorBox(const QString& message) {
    // Callers pass no parent, so the active window serves; it is null when no window is active.
    QMessageBox box(QMessageBox::Critical, KelvaraTitle(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName("KelvaraErrorBox");
    box.exec();
}

void KelvaraMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, KelvaraTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool KelvaraAskYesNo(QWidget* parent, const QString& text, const QString& caption,
                     bool defaultYes) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    // Set before exec(), as changing a window flag hides a widget already shown.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Escape picks No, the one button with the No role, and so gives false.
    return box.exec() == QMessageBox::Yes;
}

void KelvaraWarningBox(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}
