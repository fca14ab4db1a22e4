// The engine's own command-line switches, read after the runtime has taken its words.
#pragma once

#include <string>
#include <vector>

namespace zq::mechprog {

enum : int { kKeywordTextMax = 131 };  // -D keyword text: 131 characters

struct EngineSwitches {
    std::string keywords;  // -D texts, each followed by a blank
    bool listMode = false;
    bool folderMode = false;
    bool paramAdjust = false;
    bool cleanStart = false;
    bool newOutput = false;
    bool teeToConsole = false;
    bool sharedMemory = false;  // -S: the caller ends the job
};

// Scans words from element 1 (element 0 is the program), printing the warnings of unknown words.
EngineSwitches scanEngineSwitches(const std::vector<std::string>& words);

}  // namespace zq::mechprog
