#include "app/web_addresses.h"

#include "convert/ini_file.h"

const char* const kUpdateCheckPath = "/update/kelvara/update.asp?ver=10001";

namespace {

constexpr char kSection[] = "Web";

// The project has no public site yet: the defaults use a reserved top-level
// name, so that nothing is ever sent to, or opened at, a host somebody else
// may own. Installations set the real addresses in the settings file.
constexpr char kDefaultHomePage[] = "https://www.kelvara.example/";
constexpr char kDefaultHelpPage[] = "https://www.kelvara.example/help/";
constexpr char kDefaultUpdateHost[] = "https://www.kelvara.example";

std::string readAddress(const TIniFile& ini, const char* key, const char* fallback) {
    std::string value = ini.ReadString(kSection, key, "");
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

TWebAddresses DefaultWebAddresses() {
    return {kDefaultHomePage, kDefaultHelpPage, kDefaultUpdateHost};
}

TWebAddresses LoadWebAddresses(const std::string& settingsPath) {
    const TIniFile ini(settingsPath);
    TWebAddresses a;
    a.HomePage = readAddress(ini, "HomePage", kDefaultHomePage);
    a.HelpPage = readAddress(ini, "HelpPage", kDefaultHelpPage);
    a.UpdateHost = readAddress(ini, "UpdateHost", kDefaultUpdateHost);
    return a;
}

std::string UpdateCheckAddress(const TWebAddresses& addresses) {
    std::string host = addresses.UpdateHost;
    if (host.find("://") == std::string::npos) host = "http://" + host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host + kUpdateCheckPath;
}
