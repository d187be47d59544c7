#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

// A folder field: a path can be typed (a leading "~" stands for the home
// folder) or chosen with the button's folder chooser, whose choice becomes its
// text. What is typed is not checked here: the command that uses the folder
// checks it when it runs (CheckedFolder).
class TFolderEdit : public QWidget {
    Q_OBJECT
public:
    explicit TFolderEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    QLineEdit* Edit() const { return m_edit; }
    QToolButton* Button() const { return m_button; }
    // Where the chooser starts: this folder when it gives one that exists (the
    // folder the grid shows, say), else the field's own.
    std::function<QString()> BrowseStart;

signals:
    void textChanged(const QString& text);

private:
    void browse();
    void expandHome();

    QLineEdit* m_edit;
    QToolButton* m_button;
};

// The folder a field names, for a command that is about to write there: raises
// "Cannot open folder <text>" when it is empty or names no folder.
QString CheckedFolder(const QString& text);
