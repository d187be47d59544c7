#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler ends that
// handler only: it is shown in the error box and the program goes on.
class TKelvaraApplication : public QApplication {
    Q_OBJECT
public:
    TKelvaraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
