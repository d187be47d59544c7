#include "app/gui_main.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/about_window.h"
#include "app/kelvara_application.h"
#include "app/main_window.h"
#include "widgets/message_boxes.h"
#include "app/update_check.h"
#include "app/web_addresses.h"
#include "convert/image_memory_limit.h"
#include "app/pros_window.h"
#include "convert/settings_location.h"
#include "viewer/view_window.h"

namespace {

// The value of "--settings FILE" (or "--settings=FILE"), empty when absent.
std::string settingsOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) return argv[i + 1];
        if (std::strncmp(argv[i], "--settings=", 11) == 0) return argv[i] + 11;
    }
    return {};
}

}  // namespace

void KelvaraConnectCommands(TFmain& window) {
    // The addresses are read once, with the rest of the settings.
    const TWebAddresses web = LoadWebAddresses(window.SettingsFileName());
    window.OpenConversionWindow = KelvaraOpenConversionWindow;
    window.OpenViewer = KelvaraOpenViewer;
    window.CheckForUpdate = [web](TFmain& w) { KelvaraCheckForUpdate(&w, w.windowTitle(), web); };
    window.ShowAbout = [web](TFmain&) { KelvaraShowAbout(web.HomePage); };
    window.OpenHelp = [web](TFmain&) { KelvaraOpenAddress(web.HelpPage); };
    window.OpenHomePage = [web](TFmain&) { KelvaraOpenAddress(web.HomePage); };
}

int KelvaraGuiMain(int argc, char** argv) {
    const std::string settingsPath = KelvaraSettingsPath(settingsOption(argc, argv));
    ApplyImageMemoryLimit(settingsPath);
    TKelvaraApplication app(argc, argv);
    try {
        TFmain window(settingsPath);
        KelvaraConnectCommands(window);
        window.show();
        app.exec();
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        KelvaraErrorBox(QString());
    }
    return 0;
}
