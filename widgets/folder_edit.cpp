/*
 * Pairs a read-only line edit with a button that opens a folder chooser. The line edit holds the
 * only copy of the text, and its change signal is passed on, so SetText() and a chosen folder
 * reach listeners the same way.
 */
#include "widgets/folder_edit.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

TFolderEdit::TFolderEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit = new QLineEdit(this);
    m_edit->setReadOnly(true);
    m_button = new QToolButton(this);
    m_button->setText("...");
    m_button->setFixedWidth(24);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &TFolderEdit::browse);
    connect(m_edit, &QLineEdit::textChanged, this, &TFolderEdit::textChanged);
}

QString TFolderEdit::Text() const {
    return m_edit->text();
}

void TFolderEdit::SetText(const QString& text) {
    m_edit->setText(text);
    m_edit->setCursorPosition(0);
}

void TFolderEdit::browse() {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), Text());
    // The chooser returns an empty string when it is cancelled; the present folder then stays.
    if (chosen.isEmpty()) return;
    // Folder texts end in a separator, as the defaults do.
    SetText(chosen.endsWith('/') ? chosen : chosen + '/');
}
