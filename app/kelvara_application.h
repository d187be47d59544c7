#pragma once

#include <QApplication>

class QTranslator;

// The application object. An exception that escapes an event handler ends that
// handler only: it is shown in the error box and the program goes on. Qt's own
// dialogs and buttons speak the language in use (IELanguage) when Qt's
// translations are installed (qt6-translations-l10n).
class TKelvaraApplication : public QApplication {
    Q_OBJECT
public:
    TKelvaraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator* m_qtTranslator = nullptr;
};
