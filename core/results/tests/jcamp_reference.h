// The spectrum of the JCAMP-DX fixtures (core/tests/data/jcamp, tools/make_jcamp_forms.py): its points as
// written, shared by the reader's tests and the molecule's.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zq::test {

inline std::vector<std::pair<double, double>> referencePoints() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/jcamp/ir_reference.txt");
    std::vector<std::pair<double, double>> points;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        double x, y;
        l >> x >> y;
        points.emplace_back(x, y);
    }
    return points;
}

}  // namespace zq::test
