#include "app/gui_main.h"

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
#include "viewer/view_window.h"
#include "widgets/message_boxes.h"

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

int KelvaraGuiMain(int argc, char** argv, const std::string& settingsFile) {
    const std::string settingsPath = KelvaraSettingsPath(settingsFile);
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
