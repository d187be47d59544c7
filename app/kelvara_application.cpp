#include "app/kelvara_application.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <clocale>
#include <exception>

#include "imaging/ie_translate.h"
#include "widgets/message_boxes.h"

TKelvaraApplication::TKelvaraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Qt takes the user's locale for everything; numbers the program prints and
    // reads keep "." as their decimal separator whatever the locale says.
    std::setlocale(LC_NUMERIC, "C");
    setApplicationName(KelvaraTitle());
    m_qtTranslator = new QTranslator(this);
    if (m_qtTranslator->load(QStringLiteral("qtbase_") + QString::fromStdString(IELanguage()),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(m_qtTranslator);
}

bool TKelvaraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        // Something that is not an exception: shown as one with an empty message.
        KelvaraErrorBox(QString());
    }
    return false;
}
