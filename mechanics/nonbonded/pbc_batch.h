// Pair terms of the periodic fragment driver over a batch of atom pairs (structure of arrays).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::nonbonded {

// Buffered Coulomb qe / (0.05 + r) and buffered 14-7 van der Waals eps 1.07^7 (R* / (0.07 R* + r))^7
// (1.12 R*^7 / (0.12 R*^7 + r^7) - 2), r = sqrt(x2) + 1e-16, for count pairs: energies and dE/dr / r. A
// pair without van der Waals term has eps 0 (and any positive R*). One loop without branches, so that the
// compiler vectorises it.
void bufferedPairTerms(size_t count, const double* x2, const double* qe, const double* rStar,
                       const double* eps, double* elec, double* vdw, double* factor);

// The partner atoms of one row of the fragment walk, structure of arrays: positions in the image the row
// sees them in, charges, van der Waals classes and the switch of each one's fragment pair. A pass writes
// (or adds) each partner's gradient (dE/dx, switched) and its unswitched pair energy with the row's atoms.
struct PartnerLanes {
    size_t count = 0;
    const double *x = nullptr, *y = nullptr, *z = nullptr;
    const double* charge = nullptr;
    const int32_t* type = nullptr;
    const double* g = nullptr;
    double *gx = nullptr, *gy = nullptr, *gz = nullptr;
    double* energy = nullptr;
    // With pairParameters, R* and eps of each lane with tile atom h in rStar[h] and eps[h] (the classes are
    // then not read): contiguous loads, where looking classes up lane by lane takes a gather each.
    bool pairParameters = false;
    const double* rStar[3] = {nullptr, nullptr, nullptr};
    const double* eps[3] = {nullptr, nullptr, nullptr};
};

// Up to kTileAtoms atoms of the row met in one pass: positions, Coulomb factors (332.0716 × scale × ramp ×
// charge) and their classes' rows of the square van der Waals tables (ramp applied; eps 0 where a class pair
// has no term).
constexpr int kTileAtoms = 3;
struct RowTile {
    int count = 0;
    double x[kTileAtoms] = {}, y[kTileAtoms] = {}, z[kTileAtoms] = {};
    double qe[kTileAtoms] = {};
    const double* rStar[kTileAtoms] = {};
    const double* eps[kTileAtoms] = {};
};

// What one pass adds up: the gradient and the switched energies of each row atom, and Σ w x² of the virial.
struct TileSums {
    double grad[kTileAtoms][3] = {};
    double elec[kTileAtoms] = {}, vdw[kTileAtoms] = {};
    double virial = 0.0;
};

// The buffered terms between the tile's atoms and every partner lane, in one vectorised loop that reads each
// lane once; the lanes' gradients and energies are written (add false) or added to.
TileSums bufferedTilePass(const RowTile& t, const PartnerLanes& lanes, bool add);

// Centre differences c_i - c_k of a row's partners k (clamped to the fragments), less the shifts s of one
// edge taken off where they lie beyond half an edge (the usual case), their squares, and far where one
// edge was not enough or an axis is not periodic (edge 0): the caller folds those again.
struct RowCentres {
    double *dx = nullptr, *dy = nullptr, *dz = nullptr;
    double *sx = nullptr, *sy = nullptr, *sz = nullptr;
    double* s = nullptr;
    int32_t* far = nullptr;
};
void foldRowCentres(size_t count, const int32_t* partners, int32_t fragments, const double* centres,
                    const double ci[3], const double edge[3], RowCentres& out);

}  // namespace zq::nonbonded
