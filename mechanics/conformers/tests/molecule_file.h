// Reader of the conformer tests' molecule files (tests/data/molecules.txt, ring_bench.txt): blocks of
// "MOL name", "ATOMS n" with n lines "Z x y z", "BONDS m" with m lines "a b order" (1-based), "END".
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace zq::test {

struct MoleculeText {
    std::string name;
    std::vector<int> elements;
    std::vector<double> xyz;              // Å, 3 per atom
    std::vector<std::vector<int>> bonds;  // {a, b, order}, 1-based
};

// Every molecule of the file, in file order; empty when it cannot be read.
inline std::vector<MoleculeText> readMoleculeFile(const std::string& path) {
    std::vector<MoleculeText> out;
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (word != "MOL") continue;
        MoleculeText m;
        int n = 0;
        in >> m.name >> word >> n;
        for (int i = 0; i < n && in; ++i) {
            int z = 0;
            double x = 0, y = 0, w = 0;
            in >> z >> x >> y >> w;
            m.elements.push_back(z);
            m.xyz.insert(m.xyz.end(), {x, y, w});
        }
        in >> word >> n;
        for (int i = 0; i < n && in; ++i) {
            int a = 0, b = 0, order = 0;
            in >> a >> b >> order;
            m.bonds.push_back({a, b, order});
        }
        if (in) out.push_back(std::move(m));
    }
    return out;
}

}  // namespace zq::test
