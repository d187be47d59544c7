/*
 * Draws a label's text cut to the width available while QLabel keeps the whole text. A new text,
 * size, font, style or contents rectangle leads to elide(), which stores the cut form, and
 * paintEvent() then picks QLabel's own drawing or the cut form.
 */
#include "widgets/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), m_mode(mode) {
    // File names may hold "<": never rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void TElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    elide();
}

QSize TElidedLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    // Only the width is replaced, by that of one ellipsis plus the margins, so a layout may shrink
    // the label below its text; the height stays QLabel's.
    size.setWidth(fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin() + m.left() +
                  m.right());
    return size;
}

QRect TElidedLabel::textRect() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

void TElidedLabel::elide() {
    // Margins wider than the label would make the width negative, hence the lower bound of 0.
    m_shown = fontMetrics().elidedText(text(), m_mode, std::max(0, textRect().width()));
    setToolTip(IsElided() ? text() : QString());
    update();
}

void TElidedLabel::paintEvent(QPaintEvent* event) {
    if (!IsElided()) return QLabel::paintEvent(event);
    QPainter p(this);
    drawFrame(&p);
    style()->drawItemText(&p, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), m_shown, foregroundRole());
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ContentsRectChange)
        elide();
}
