// Gaussian cube files: psi4's read, ours written.
#pragma once

#include <string>
#include <vector>

#include "sibling_job.h"

namespace zq::sibling {

struct CubeGrid {
    double origin[3] = {0.0, 0.0, 0.0};  // bohr
    int counts[3] = {0, 0, 0};
    double axes[3][3] = {};  // bohr, one step vector a row
    size_t points() const {
        return static_cast<size_t>(counts[0]) * static_cast<size_t>(counts[1]) *
               static_cast<size_t>(counts[2]);
    }
    // The point with indices i (x), j, k (z), bohr.
    void point(int i, int j, int k, double* xyz) const;
};

struct CubeData {
    CubeGrid grid;
    std::vector<double> values;  // z fastest, then y, then x
};

// A cube file with a bohr grid and one finite value a point, of at most maxPoints points (a larger file is
// refused before it is read); false with the reason when it is not one.
bool readCubeFile(const std::string& path, CubeData* cube, std::string* why,
                  size_t maxPoints = size_t{64} << 20);

// Writes the cube through a temporary and a rename: two comment lines, the grid, the molecule's atoms.
bool writeCubeFile(const std::string& path, const std::string& comment1, const std::string& comment2,
                   const QmMolecule& mol, const CubeGrid& grid, const std::vector<double>& values);

}  // namespace zq::sibling
