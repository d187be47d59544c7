#include "app/kelvara_application.h"

#include <exception>

#include "widgets/message_boxes.h"

TKelvaraApplication::TKelvaraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(KelvaraTitle());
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
