#pragma once

#include <functional>
#include <string>
#include <vector>

#include "convert/conversion_options.h"

// The argument parser of the commands (`info`, `convert`): options anywhere
// before "--", "--name VALUE" or "--name=VALUE" for those that take a value,
// short forms where an option has one; every other word is a file. The
// conversion options come from their table, the command's own from a list.

// A usage error, worded for "kelvara: COMMAND: <message>".
struct TUsageError {
    std::string message;
};

// An option of a command beside the conversion options.
struct TCommandOption {
    const char* flag;
    const char* shortFlag;  // "" when none
    const char* valueName;  // "" for an option that takes no value
    std::string help;       // in the user's language
    std::function<void(const std::string& value)> apply;
};

// Parses `args`, applying each option as it comes (`conversion`, when given,
// also takes the options of the conversion table), and returns the files.
// Raises TUsageError.
std::vector<std::string> ParseCommandArgs(const std::vector<std::string>& args,
                                          const std::vector<TCommandOption>& options,
                                          TConversionOptions* conversion);

// The lines of the help that list the options, in two columns wrapped at 79:
// the conversion table's first when `withConversion` (with their ranges,
// defaults and settings keys), then the command's own.
std::string CommandOptionsHelp(const std::vector<TCommandOption>& options, bool withConversion);

// A decimal number, with an optional "+", and nothing else.
bool ParseDecimal(const std::string& text, int& value);

// The help lines of --settings and --lang, which main() reads wherever they
// stand.
TCommandOption SettingsOptionHelp();
TCommandOption LanguageOptionHelp();
