// The engine's own command-line switches, read after the runtime has taken its words.
#include "mechprog/engine_switches.h"

#include "runtime/messages.h"

namespace zq::mechprog {
namespace {

// The keyword text keeps its documented size; a longer -D text is cut, and said so.
void addKeywords(EngineSwitches& s, const std::string& text) {
    // The blank counts towards the limit, so the longest single text that fits uncut has 130
    // characters.
    std::string add = text + " ";
    if (s.keywords.size() + add.size() > kKeywordTextMax) {
        printMsg("WARNING: -D keywords longer than %d characters, cut: '%s'\n", kKeywordTextMax,
                 text.c_str());
        // The stored text never exceeds kKeywordTextMax, so this subtraction cannot wrap: with 100
        // characters held, a 40-character text becomes 41 with its blank and is cut to 31. Once
        // the text is full, nothing is added.
        add.resize(kKeywordTextMax - s.keywords.size());
    }
    s.keywords += add;
}

}  // namespace

EngineSwitches scanEngineSwitches(const std::vector<std::string>& words) {
    EngineSwitches s;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty()) continue;
        if (w[0] != '-') {
            printMsg("WARNING: unknown command line argument '%s'\n", w.c_str());
            continue;
        }
        // The second character alone decides, and case matters: "-list" acts as "-l", while a lone
        // "-" falls through to the warning.
        switch (w.size() > 1 ? w[1] : '\0') {
            case 'D':
                if (w.size() > 2) {
                    addKeywords(s, w.substr(2));
                } else if (i + 1 < words.size()) {
                    // The next word is taken whatever it holds, so in "-D -t" the "-t" becomes
                    // keyword text and not a switch.
                    addKeywords(s, words[++i]);
                } else {
                    printMsg("ERROR: bad -D option\n");
                }
                break;
            case 'L':
                s.listMode = true;
                break;
            case 'P':
                s.paramAdjust = true;
                break;
            case 'S':
                s.sharedMemory = true;
                // Words after -S stay unread, since main ends the job on this flag before it looks
                // at the others.
                return s;
            case 'c':
                s.cleanStart = true;
                break;
            case 'l':
                s.folderMode = true;
                break;
            case 'n':
                s.newOutput = true;
                break;
            case 't':
                s.teeToConsole = true;
                break;
            default:
                printMsg("WARNING: unknown command line option '%s' (a)\n", w.c_str());
                break;
        }
    }
    return s;
}

}  // namespace zq::mechprog
