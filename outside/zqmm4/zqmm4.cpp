// Stand-in for the outside MM4 engine ZQmm4: reads its command file on standard input and CPD.MM4 and
// CONST.MM4 in the current folder as the program does, then refuses the run. It computes no MM4 energy, so it
// writes none of the program's result files (TAPE4.MM4, TAPE9.MM4, SUMMARY.TXT, FORCE.MAT): a result file
// from it would hand the caller an energy and geometry that nothing computed.

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_utils.h"

namespace {

enum : int {
    kNoCompound = 3,   // CPD.MM4 missing
    kNotComputed = 5,  // a stand-in: no MM4 calculation here
};

constexpr size_t kMaxInputBytes = size_t{64} << 20;  // far above any molecule input

bool readWhole(const char* path, std::string* text) {
    return readRegularFile(path, kMaxInputBytes, text);
}

}  // namespace

int main() {
    std::vector<std::string> commands;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty()) commands.push_back(line);

    std::string compound, constants;
    if (!readWhole("CPD.MM4", &compound)) {
        std::cerr << "ZQmm4: no compound file CPD.MM4\n";
        return kNoCompound;
    }
    const bool haveConstants = readWhole("CONST.MM4", &constants);
    std::istringstream lines(compound);
    int compoundLines = 0;
    for (std::string line; std::getline(lines, line);) ++compoundLines;

    std::cout << " ZQmm4 stand-in: " << commands.size() << " command(s), " << compoundLines
              << " compound line(s), constants " << (haveConstants ? "read" : "missing") << "\n";
    for (const std::string& c : commands) std::cout << "  > " << c << "\n";
    const char* refusal =
        "ZQmm4: this is a stand-in for the MM4 program and computes no MM4 energies; no results written.\n"
        "       Replace it with the MM4 program to run MM4 jobs.\n";
    std::cout << refusal;
    std::cerr << refusal;
    return kNotComputed;
}
