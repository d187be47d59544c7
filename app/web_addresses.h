#pragma once

#include <string>

// The program's three web addresses. Each has a built-in default and can be
// replaced in the settings file, section "Web": keys "HomePage", "HelpPage" and
// "UpdateHost". A key that is missing or empty keeps the default.
struct TWebAddresses {
    std::string
        HomePage;  // opened by "Kelvara Homepage", the About link and a "Yes" to a new version
    std::string HelpPage;    // opened by "Kelvara Help"
    std::string UpdateHost;  // scheme, host and optional port of the update-check server
};

// The built-in addresses.
TWebAddresses DefaultWebAddresses();

// The addresses as the settings file at `settingsPath` sets them.
TWebAddresses LoadWebAddresses(const std::string& settingsPath);

// Path and query of the update check; the query carries the version code.
extern const char* const kUpdateCheckPath;  // "/update/kelvara/update.asp?ver=10001"

// The full update-check address: the host ("http://" added when it names no
// scheme, a trailing "/" dropped) followed by the fixed path and query.
std::string UpdateCheckAddress(const TWebAddresses& addresses);
