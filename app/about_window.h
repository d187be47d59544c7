#pragma once

#include <QDialog>
#include <string>

class QFrame;
class QLabel;
class QPushButton;

// The About window: a fixed dialog of 459 x 224 with the program's picture, its
// name, the home page as a link and an OK button. It has no caption buttons;
// "확인" closes it.
class TFAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFAbout(std::string homePage, QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* spSkinLinkLabel1;
    QPushButton* spSkinButton1;

    // The picture shown in Image1, 150 x 200.
    static QPixmap Picture();

public slots:
    void spSkinButton1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setLinkHover(bool over);

    std::string m_homePage;
};

// The About command: a new window captioned with the application title, shown
// modally and destroyed when it closes.
void KelvaraShowAbout(const std::string& homePage);
