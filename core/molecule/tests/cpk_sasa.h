// Molecules of the FreeSASA reference files (element, centre, Bondi radius and FreeSASA's area per atom),
// read as atoms of a CMolecule.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/elements.h"
#include "core/molecule/molecule.h"

namespace zq::test {

// The drug-set molecules with stored FreeSASA areas.
inline const std::vector<std::string>& SasaMolecules() {
    static const std::vector<std::string> names = {"aspirin_1",     "ibuprofen_1", "diclofenac_1", "indomethacin_1",
                                                   "haloperidol_1", "celecoxib_1", "sucrose_1",    "loratadine_1",
                                                   "sildenafil_core_1", "atorvastatin_chain_1"};
    return names;
}

struct SasaMolecule {
    std::vector<double> area;     // FreeSASA, Å²
    std::map<int, double> radii;  // Bondi radius by atomic number
};

// Appends the file's atoms to `m`; empty when the file cannot be read.
inline SasaMolecule ReadSasa(const std::string& folder, const std::string& name, CMolecule& m) {
    SasaMolecule out;
    std::ifstream in(folder + "/" + name + ".sasa");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string element;
        Vec3 p;
        double r = 0, a = 0;
        w >> element >> p[0] >> p[1] >> p[2] >> r >> a;
        const int z = ElementBySymbol(element);
        m.AddAtom(z, p);
        out.radii[z] = r;
        out.area.push_back(a);
    }
    return out;
}

}  // namespace zq::test
