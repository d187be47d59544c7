#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A read-only folder field with a button that opens a folder chooser; the
// chosen folder becomes its text.
class TFolderEdit : public QWidget {
    Q_OBJECT
public:
    explicit TFolderEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    QLineEdit* Edit() const { return m_edit; }
    QToolButton* Button() const { return m_button; }

signals:
    void textChanged(const QString& text);

private:
    void browse();

    QLineEdit* m_edit;
    QToolButton* m_button;
};
