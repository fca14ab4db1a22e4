// Point sets the symmetry tests share: atoms as symmetry classes with coordinates.
#pragma once

#include <vector>

namespace zq::geometry::test {

struct Molecule {
    std::vector<int> classes;
    std::vector<double> coords;
    int size() const { return static_cast<int>(classes.size()); }
    void add(int cls, double x, double y, double z) {
        classes.push_back(cls);
        coords.insert(coords.end(), {x, y, z});
    }
};

// Twelve atoms at the cyclic permutations of (0, +-1, +-2) (a pyritohedron, Th) around a centre atom.
inline Molecule pyritohedralCluster() {
    Molecule m;
    m.add(26, 0, 0, 0);
    for (double a : {1.0, -1.0}) {
        for (double b : {2.0, -2.0}) {
            m.add(6, 0, a, b);
            m.add(6, a, b, 0);
            m.add(6, b, 0, a);
        }
    }
    return m;
}

}  // namespace zq::geometry::test
