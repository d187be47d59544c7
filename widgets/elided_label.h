#pragma once

#include <QLabel>
#include <QString>

// A one-line label that never needs more width than an ellipsis: a text longer
// than the label is drawn cut with "…", and while it is cut the whole text is the
// label's tooltip. text() is always the whole text. The tooltip belongs to the
// label; set the text through this class (QLabel::setText is not virtual).
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(const QString& text, QWidget* parent = nullptr,
                          Qt::TextElideMode mode = Qt::ElideRight);

    void setText(const QString& text);
    // The text as drawn: the whole text or its cut form.
    QString ShownText() const { return m_shown; }
    bool IsElided() const { return m_shown != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect textRect() const;
    void elide();

    Qt::TextElideMode m_mode;
    QString m_shown;
};
