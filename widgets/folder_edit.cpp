/*
 * Pairs a line edit with a browse button and keeps the line edit as the one store of the folder
 * text. Typing, SetText and the chooser all end in that line edit, whose textChanged is passed on
 * as the widget's own signal. CheckedFolder stands apart from the widget and tests a text at the
 * moment it is called.
 */
#include "widgets/folder_edit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "imaging/ie_errors.h"
#include "widgets/translate.h"

TFolderEdit::TFolderEdit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName("folderText");
    m_button = new QToolButton(this);
    m_button->setObjectName("folderBrowse");
    m_button->setText("...");
    m_button->setFixedWidth(24);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &TFolderEdit::browse);
    connect(m_edit, &QLineEdit::textChanged, this, &TFolderEdit::textChanged);
    connect(m_edit, &QLineEdit::editingFinished, this, &TFolderEdit::expandHome);
}

QString TFolderEdit::Text() const {
    return m_edit->text();
}

void TFolderEdit::SetText(const QString& text) {
    m_edit->setText(text);
    m_edit->setCursorPosition(0);
}

void TFolderEdit::expandHome() {
    const QString text = m_edit->text();
    // For "~/a", mid(1) gives "/a", which is put after the home path; "~name" passes neither test
    // and stays as typed.
    if (text == "~" || text.startsWith("~/")) SetText(QDir::homePath() + text.mid(1));
}

void TFolderEdit::browse() {
    QString start = BrowseStart ? BrowseStart() : QString();
    if (start.isEmpty() || !QFileInfo(start).isDir()) start = Text();
    const QString chosen = QFileDialog::getExistingDirectory(this, KTr("폴더 선택"), start);
    // An empty result means the chooser was cancelled, so the field keeps its text.
    if (chosen.isEmpty()) return;
    // Folder texts end in a separator, as the defaults do.
    SetText(chosen.endsWith('/') ? chosen : chosen + '/');
}

QString CheckedFolder(const QString& text) {
    if (text.isEmpty() || !QFileInfo(text).isDir())
        throw EIEException(IETrF("%1 폴더를 열 수 없습니다", text.toStdString()));
    return text;
}
