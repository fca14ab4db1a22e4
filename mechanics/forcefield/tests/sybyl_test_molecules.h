// Small molecules of tests/data/sybyl/molecules.txt for the SYBYL and generic X tests.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "mechanics/forcefield/tests/mmff_suite.h"

namespace zq::test {

// Parses the molecule file line by line into a map from name to molecule. A "molecule" line starts
// a new one, the lines after it give atomic number and coordinates, and after "bonds" they give
// two atoms and a bond order. Blank lines and lines starting with # are skipped. A file that
// cannot be opened gives an empty map.
inline std::map<std::string, SuiteMolecule> readSybylTestMolecules() {
    std::map<std::string, SuiteMolecule> out;
    std::ifstream in(std::string(ZQ_FORCEFIELD_TEST_DATA) + "/sybyl/molecules.txt");
    std::string line;
    SuiteMolecule m;
    bool inBonds = false;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        if (!(s >> word) || word[0] == '#') continue;
        if (word == "molecule") {
            m = SuiteMolecule{};
            s >> m.name;
            inBonds = false;
        } else if (word == "bonds") {
            inBonds = true;
        } else if (word == "end") {
            // A molecule without an "end" line is not stored, and a repeated name replaces the
            // earlier molecule.
            out[m.name] = m;
        } else if (inBonds) {
            int b = 0, v = 0;
            s >> b >> v;
            m.bondA.push_back(std::stoi(word));
            m.bondB.push_back(b);
            m.bondOrder.push_back(v);
        } else {
            double x = 0, y = 0, z = 0;
            s >> x >> y >> z;
            m.element.push_back(std::stoi(word));
            m.xyz.insert(m.xyz.end(), {x, y, z});
        }
    }
    return out;
}

}  // namespace zq::test
