/*
 * Builds a collapsible panel: a caption bar with a roll button above a content area. Caption
 * clicks and the button both go through SetRollState, which emits rollStateChanged on a real
 * change. The roll state, the button's visibility and the full height are plain fields that
 * applyState turns into widget visibility and height limits, so each setter stores its value first
 * and then calls it. applyState uses the button and the content widget, so the constructor calls
 * it last.
 */
#include "widgets/rollup_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

TRollUpPanel::TRollUpPanel(const QString& caption, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    // The one-pixel margins keep the children off the frame that paintEvent draws at the left,
    // right and bottom edges.
    outer->setContentsMargins(1, 0, 1, 1);
    outer->setSpacing(0);

    m_captionBar = new QWidget(this);
    m_captionBar->setObjectName("captionBar");
    m_captionBar->setFixedHeight(kCaptionHeight);
    auto* bar = new QHBoxLayout(m_captionBar);
    bar->setContentsMargins(6, 0, 2, 0);
    m_captionLabel = new QLabel(caption, m_captionBar);
    QFont bold = m_captionLabel->font();
    bold.setBold(true);
    m_captionLabel->setFont(bold);
    m_captionLabel->setStyleSheet("color: white;");
    m_rollButton = new QToolButton(m_captionBar);
    m_rollButton->setObjectName("rollButton");
    m_rollButton->setAutoRaise(true);
    m_rollButton->setFixedSize(18, 18);
    m_rollButton->setStyleSheet("QToolButton { color: white; border: none; }");
    bar->addWidget(m_captionLabel, 1);
    bar->addWidget(m_rollButton);
    connect(m_rollButton, &QToolButton::clicked, this, [this] { SetRollState(!m_rolledUp); });

    m_content = new QWidget(this);
    m_content->setObjectName("content");
    outer->addWidget(m_captionBar);
    outer->addWidget(m_content, 1);
    applyState();
}

QString TRollUpPanel::Caption() const {
    return m_captionLabel->text();
}

void TRollUpPanel::SetRollState(bool rolledUp) {
    // Without a button the user could not unroll the panel, so a request to roll up becomes a
    // request to roll down.
    if (!m_rollButtonShown) rolledUp = false;
    if (rolledUp == m_rolledUp) return;
    m_rolledUp = rolledUp;
    applyState();
    emit rollStateChanged(m_rolledUp);
}

void TRollUpPanel::SetFullHeight(int h) {
    // While rolled up, the new height is only stored; applyState uses it at the next unroll.
    m_fullHeight = h;
    applyState();
}

void TRollUpPanel::SetShowRollButton(bool show) {
    m_rollButtonShown = show;
    if (!show) m_rolledUp = false;
    applyState();
}

void TRollUpPanel::applyState() {
    m_rollButton->setVisible(m_rollButtonShown);
    m_rollButton->setText(m_rolledUp ? QString::fromUtf8("\u25BE") : QString::fromUtf8("\u25B4"));
    m_content->setVisible(!m_rolledUp);
    if (m_rolledUp) {
        // The extra pixel is the layout's bottom margin: 22 + 1 = 23.
        setFixedHeight(kCaptionHeight + 1);
    } else if (m_fullHeight > 0) {
        setFixedHeight(m_fullHeight);
    } else {
        // setFixedHeight pins both minimum and maximum, so both must be released or the panel
        // would keep its earlier fixed height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

void TRollUpPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor edge(112, 128, 150);
    p.fillRect(rect(), palette().color(QPalette::Window));
    QLinearGradient g(0, 0, 0, kCaptionHeight);
    g.setColorAt(0, QColor(96, 116, 146));
    g.setColorAt(1, QColor(64, 82, 112));
    p.fillRect(QRect(0, 0, width(), kCaptionHeight), g);
    p.setPen(edge);
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, hence the
    // shrink by one.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TRollUpPanel::mousePressEvent(QMouseEvent* event) {
    // A click on the caption bar rolls the panel as the button does.
    if (m_rollButtonShown && event->button() == Qt::LeftButton &&
        event->position().y() < kCaptionHeight)
        SetRollState(!m_rolledUp);
    QWidget::mousePressEvent(event);
}
