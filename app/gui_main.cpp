/*
 * Wires the main window to the other windows and starts the program's graphical side.
 * KelvaraGuiMain prepares language, settings path and memory limit, creates the application and
 * then the window, and runs the event loop. KelvaraConnectCommands fills the window's callbacks,
 * one of which, KelvaraOpenStartPaths, serves both the start-up paths and files dropped later.
 */
#include "app/gui_main.h"

#include <QFileInfo>
#include <QTimer>
#include <exception>
#include <memory>
#include <string>

#include "app/about_window.h"
#include "app/kelvara_application.h"
#include "app/main_window.h"
#include "app/pros_window.h"
#include "app/update_check.h"
#include "app/web_addresses.h"
#include "convert/image_memory_limit.h"
#include "convert/program_language.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_translate.h"
#include "viewer/view_window.h"
#include "widgets/message_boxes.h"

void KelvaraConnectCommands(TFmain& window) {
    // The addresses are read once, with the rest of the settings.
    const TWebAddresses web = LoadWebAddresses(window.SettingsFileName());
    window.OpenConversionWindow = KelvaraOpenConversionWindow;
    window.OpenViewer = [](TFmain& w) {
        // The viewer opens at the size it last had, kept with the workspace.
        TViewerPlace place{w.ViewerWidth, w.ViewerHeight, w.ViewerMaximized};
        KelvaraOpenViewer(w, &place);
        w.ViewerWidth = place.width;
        w.ViewerHeight = place.height;
        w.ViewerMaximized = place.maximized;
    };
    // The commands run long after this function has returned, so each holds its own copy of the
    // addresses.
    window.CheckForUpdate = [web](TFmain& w) { KelvaraCheckForUpdate(&w, w.windowTitle(), web); };
    window.ShowAbout = [web](TFmain&) { KelvaraShowAbout(web.HomePage); };
    window.OpenHelp = [web](TFmain& w) { KelvaraOpenAddress(&w, web.HelpPage); };
    window.OpenHomePage = [web](TFmain& w) { KelvaraOpenAddress(&w, web.HomePage); };
    window.OpenPaths = KelvaraOpenStartPaths;
}

void KelvaraOpenStartPaths(TFmain& window, const std::vector<std::string>& paths) {
    if (paths.empty()) return window.ShowStartFolder();
    const QFileInfo first(QString::fromStdString(paths.front()));
    try {
        // Only the first path decides: if it is a folder, that folder is shown and the other paths
        // are not looked at.
        if (first.isDir()) {
            window.SelectFolderInTree(first.absoluteFilePath());
            window.RefreshFolder();
            return;
        }
        if (!first.isFile()) throw IECannotOpen(paths.front());
        const QString folder = first.absolutePath();
        window.SelectFolderInTree(folder);
        window.RefreshFolder();
        // SelectFiles matches against the folder the grid shows, so the folder has to be selected
        // and listed first. Zero means that none of the paths is in the grid.
        if (window.SelectFiles(paths) == 0)
            throw EIEException(IETrF("Cannot open file %1: %2", paths.front(),
                                     IETr("이 프로그램이 읽는 이미지가 아닙니다")));
        if (window.OpenViewer) window.OpenViewer(window);
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

int KelvaraGuiMain(int argc, char** argv, const std::string& settingsFile,
                   const std::vector<std::string>& openPaths, const std::string& language) {
    // The windows hold their own copy of the core, whose language is chosen here
    // as the program chose it.
    if (!language.empty()) KelvaraUseLanguage(language);
    const std::string settingsPath = KelvaraSettingsPath(settingsFile);
    ApplyImageMemoryLimit(settingsPath);
    // Declared outside the try block, so it outlives the window and is still there for the error
    // boxes below.
    TKelvaraApplication app(argc, argv);
    try {
        TFmain window(settingsPath);
        KelvaraConnectCommands(window);
        window.show();
        // A zero timer fires once the event loop runs, after the window is shown. The paths are
        // copied into the call, and with the window as context it is dropped if the window goes
        // first.
        QTimer::singleShot(0, &window,
                           [&window, openPaths] { KelvaraOpenStartPaths(window, openPaths); });
        app.exec();
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        KelvaraErrorBox(QString());
    }
    return 0;
}
