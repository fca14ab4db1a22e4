// Stand-in for the outside MM4 engine ZQmm4: reads its command file on standard input and CPD.MM4 and
// CONST.MM4 in the current folder, and writes TAPE4.MM4, TAPE9.MM4, SUMMARY.TXT and FORCE.MAT there.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readWhole(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

bool writeWhole(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main() {
    // The command file: one command a line; the stand-in only counts and echoes them.
    std::vector<std::string> commands;
    for (std::string line; std::getline(std::cin, line);)
        if (!line.empty()) commands.push_back(line);

    std::string compound, constants;
    if (!readWhole("CPD.MM4", &compound)) {
        std::cerr << "ZQmm4: no compound file CPD.MM4\n";
        return 3;
    }
    const bool haveConstants = readWhole("CONST.MM4", &constants);

    std::istringstream lines(compound);
    int compoundLines = 0;
    for (std::string line; std::getline(lines, line);) ++compoundLines;

    std::cout << " ZQmm4 stand-in: " << commands.size() << " command(s), " << compoundLines
              << " compound line(s), constants " << (haveConstants ? "read" : "missing") << "\n";
    for (const std::string& c : commands) std::cout << "  > " << c << "\n";

    // The geometry goes back unchanged: no calculation is done here.
    std::ostringstream summary;
    summary << "MM4 SUMMARY (stand-in)\nCOMMANDS " << commands.size() << "\nCOMPOUND LINES " << compoundLines
            << "\nENERGY 0.0\n";
    const bool ok = writeWhole("TAPE4.MM4", compound) && writeWhole("TAPE9.MM4", compound) &&
                    writeWhole("SUMMARY.TXT", summary.str()) && writeWhole("FORCE.MAT", "0\n");
    if (!ok) {
        std::cerr << "ZQmm4: unable to write the result files\n";
        return 4;
    }
    return 0;
}
