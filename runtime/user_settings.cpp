// The per-user settings file that stands in for the current user's registry keys.
#include "runtime/user_settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace {

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, pass
// through unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s) {
    const char* kBlanks = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(kBlanks);
    // An all-blank string has no first character to cut from, so it is answered before the
    // positions are used.
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Parts joined by "\", lower case, without empty parts: the form sections and key paths are compared in.
std::string normalKeyPath(const std::string& path) {
    // For example, " Software//App\" becomes "software\app": both slashes separate, and blanks
    // around a part are trimmed.
    std::string out;
    std::string part;
    auto flush = [&]() {
        part = trim(part);
        if (part.empty()) return;
        if (!out.empty()) out += '\\';
        out += lowerAscii(part);
        part.clear();
    };
    for (char c : path) {
        if (c == '\\' || c == '/')
            flush();
        else
            part += c;
    }
    // The last part has no separator after it, so it is flushed here.
    flush();
    return out;
}

}  // namespace

std::string userSettingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // An empty XDG_CONFIG_HOME counts as unset.
    if (config && *config) {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return folder + "/Tessellarion/registry.ini";
}

// Reads the whole file and keeps the values of every section that matches the key, in file order;
// read depends on that order. Values from an earlier open are dropped first, even if this one
// fails.
int UserSettingsKey::open(const char* keyPath) {
    values_.clear();
    std::ifstream in(userSettingsFile());
    if (!in) return kSettingsNotFound;
    const std::string key = normalKeyPath(keyPath ? keyPath : "");
    if (key.empty()) return kSettingsNotFound;
    bool found = false;
    bool inKey = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // The last bracket closes the section, so a name may itself contain "]". Without a
            // closing bracket the rest of the line is the name.
            const std::size_t close = line.rfind(']');
            const std::string section =
                normalKeyPath(line.substr(1, close == std::string::npos ? close : close - 1));
            inKey = section == key;
            // A subkey's section proves that its parent exists, though it adds no values to it.
            // The added backslash keeps "a\bc" from passing as a subkey of "a\b".
            if (inKey || section.compare(0, key.size() + 1, key + '\\') == 0) found = true;
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them: "x = a=b" stores
        // "a=b" under "x".
        const std::size_t eq = line.find('=');
        if (!inKey || eq == std::string::npos) continue;
        const std::string name = lowerAscii(trim(line.substr(0, eq)));
        if (!name.empty()) values_.emplace_back(name, trim(line.substr(eq + 1)));
    }
    return found ? kSettingsOk : kSettingsNotFound;
}

int UserSettingsKey::read(const char* name, std::string* value) const {
    const std::string wanted = lowerAscii(name ? name : "");
    // Searching from the end makes the last of several equal names win. A null value pointer just
    // tests whether the name exists.
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
        if (it->first != wanted) continue;
        if (value) *value = it->second;
        return kSettingsOk;
    }
    return kSettingsNotFound;
}

int UserSettingsKey::readReal(const char* name, double* value) const {
    std::string text;
    if (read(name, &text) != kSettingsOk) return kSettingsNotFound;
    double v = 0.0;
    const char* end = text.data() + text.size();
    // from_chars ignores the locale, so a comma locale cannot change what a file means.
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // The whole text must be one finite number: "1.5x", "inf" and an out-of-range "1e999" are all
    // reported as not found, and the caller's value stays untouched.
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(v)) return kSettingsNotFound;
    if (value) *value = v;
    return kSettingsOk;
}

int readUserSetting(const char* keyPath, const char* name, std::string* value) {
    // Each call reads the file again; to fetch several values of one key, open a UserSettingsKey
    // once.
    UserSettingsKey key;
    const int status = key.open(keyPath);
    if (status != kSettingsOk) return status;
    return key.read(name, value);
}
