// The per-user settings file that stands in for the current user's registry keys.
//
// File: $XDG_CONFIG_HOME/Tessellarion/registry.ini, with $HOME/.config when XDG_CONFIG_HOME is unset or
// empty. Format, one item a line:
//   ; comment            (also "#"; blank lines are skipped)
//   [Software\Tessellarion\Quorvel `02\VDWRadii]
//   Carbon = 1.7
// A section names a key by its path; "\" and "/" both separate the parts, and empty parts are dropped.
// Below it, name=value lines hold the key's values; blanks around name and value are trimmed. Key paths
// and value names ignore letter case, as the registry does. A key may have several sections; the last
// value of a name wins. A key exists when a section names it or a key below it.
#pragma once

#include <string>
#include <utility>
#include <vector>

constexpr const char* kRegistryProduct = "Quorvel `02";  // the product part of the suite's key paths

enum : int {
    kSettingsOk = 0,
    kSettingsNotFound = 2,  // the registry's not-found code: no file, no key or no value
};

std::string userSettingsFile();

// The values of one key, read from the file when it is opened; nothing is printed.
class UserSettingsKey {
  public:
    int open(const char* keyPath);  // kSettingsOk or kSettingsNotFound
    int read(const char* name, std::string* value) const;
    // kSettingsNotFound, leaving *value, when the value is missing or not one finite real.
    int readReal(const char* name, double* value) const;

  private:
    std::vector<std::pair<std::string, std::string>> values_;  // lower-case name, value
};

// One value by key path and name: kSettingsOk, or kSettingsNotFound leaving *value unchanged.
int readUserSetting(const char* keyPath, const char* name, std::string* value);
