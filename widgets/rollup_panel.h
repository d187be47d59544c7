#pragma once

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

// A panel with a caption bar and a roll button. Rolled up, only the caption bar
// shows and the children are hidden; rolled down, the children show and the
// panel takes its full height. Without a roll button the panel is always down
// and takes whatever height its layout gives it.
class TRollUpPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRollUpPanel(const QString& caption, QWidget* parent = nullptr);

    // The area that holds the panel's controls.
    QWidget* Content() const { return m_content; }
    QString Caption() const;

    bool RollState() const { return m_rolledUp; }  // true: rolled up
    void SetRollState(bool rolledUp);
    // Height when rolled down (caption bar included); 0 lets the layout decide.
    int FullHeight() const { return m_fullHeight; }
    void SetFullHeight(int h);
    bool ShowRollButton() const { return m_rollButtonShown; }
    void SetShowRollButton(bool show);

    static constexpr int kCaptionHeight = 22;

signals:
    void rollStateChanged(bool rolledUp);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyState();

    QWidget* m_captionBar;
    QLabel* m_captionLabel;
    QToolButton* m_rollButton;
    QWidget* m_content;
    bool m_rolledUp = false;
    bool m_rollButtonShown = true;
    int m_fullHeight = 0;
};
