#include "app/gui_main.h"

#include <QApplication>
#include <QLabel>

#include "cli/cli.h"

int KelvaraGuiMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kKelvaraTitle));
    QLabel placeholder(QString::fromUtf8(kKelvaraTitle));
    placeholder.setWindowTitle(QString::fromUtf8(kKelvaraTitle));
    placeholder.resize(480, 240);
    placeholder.show();
    return app.exec();
}
