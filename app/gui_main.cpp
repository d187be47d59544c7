/*
 * Runs the windowed program from start to exit and ties the main window to the rest of it.
 * KelvaraGuiMain() applies the memory limit, creates the application and the window, and enters
 * the message loop. KelvaraConnectCommands() fills the window's command hooks, which must happen
 * before the window can carry out a command such as opening the viewer. KelvaraOpenStartPaths()
 * serves both the paths given at start and, through the OpenPaths hook, files dropped on the
 * window.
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
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "viewer/view_window.h"
#include "widgets/img_m_view.h"
#include "widgets/message_boxes.h"

void KelvaraConnectCommands(TFmain& window) {
    // The addresses are read once, with the rest of the settings.
    const TWebAddresses web = LoadWebAddresses(window.SettingsFileName());
    window.OpenConversionWindow = KelvaraOpenConversionWindow;
    window.OpenViewer = KelvaraOpenViewer;
    // The lambdas hold their own copies of web, because the local one is gone when a command runs.
    window.CheckForUpdate = [web](TFmain& w) { KelvaraCheckForUpdate(&w, w.windowTitle(), web); };
    window.ShowAbout = [web](TFmain&) { KelvaraShowAbout(web.HomePage); };
    window.OpenHelp = [web](TFmain&) { KelvaraOpenAddress(web.HelpPage); };
    window.OpenHomePage = [web](TFmain&) { KelvaraOpenAddress(web.HomePage); };
    window.OpenPaths = KelvaraOpenStartPaths;
}

void KelvaraOpenStartPaths(TFmain& window, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const QFileInfo first(QString::fromStdString(paths.front()));
    try {
        if (first.isDir()) {
            window.SelectFolderInTree(first.absoluteFilePath());
            window.RefreshFolder();
            return;
        }
        if (!first.isFile()) throw EIEException("Cannot open file " + paths.front());
        const QString folder = first.absolutePath();
        window.SelectFolderInTree(folder);
        window.RefreshFolder();
        // The grid names its files by the tree's path of the folder.
        TImgMView& grid = *window.ImgMView1;
        std::vector<int> chosen;
        for (const std::string& path : paths) {
            const QFileInfo info(QString::fromStdString(path));
            if (info.absolutePath() != folder) continue;
            const std::string name = info.fileName().toStdString();
            // An entry matches when it ends in "/" plus the name: for "a.cr2" the entry
            // "/photos/a.cr2" has its slash at position 7, just before the name at 8.
            // "/photos/xa.cr2" ends in the same letters but is refused.
            for (int i = 0; i < grid.ImageCount(); ++i) {
                const std::string& entry = grid.ImageFileName(i);
                if (entry.size() > name.size() &&
                    entry.compare(entry.size() - name.size(), name.size(), name) == 0 &&
                    entry[entry.size() - name.size() - 1] == '/')
                    chosen.push_back(i);
            }
        }
        if (chosen.empty())
            throw EIEException("Cannot open file " + paths.front() +
                               ": not an image the program reads");
        grid.SetSelection(chosen, chosen.front());
        if (window.OpenViewer) window.OpenViewer(window);
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

int KelvaraGuiMain(int argc, char** argv, const std::string& settingsFile,
                   const std::vector<std::string>& openPaths) {
    const std::string settingsPath = KelvaraSettingsPath(settingsFile);
    ApplyImageMemoryLimit(settingsPath);
    // Declared outside the try block so that it still exists when a handler below shows its box;
    // the window is already destroyed by then.
    TKelvaraApplication app(argc, argv);
    try {
        TFmain window(settingsPath);
        KelvaraConnectCommands(window);
        window.show();
        // A zero timer fires once the message loop runs, after show(). With the window as context
        // the call is dropped if the window goes first; the paths are copied into the lambda.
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
