// Soft box walls and the uniform external field along z.
#pragma once

#include <cstdint>

namespace zq::energy {

// The molecule's box and wall settings. The box is centred on the origin, walls at -L/2 and +L/2.
struct WallSettings {
    double offset = 0.0;    // a, "WALL_SIGMA=", Å added to R*
    double strength = 0.0;  // b, "WALL_EPS="
    double box[3] = {};     // Lx, Ly, Lz, Å
    int32_t wallType = 0;   // 0 box; 1 floor at y = 0; 2 inner walls; 3+ floor outside a cylinder about y
    double cylinderRadius = 0.0;  // Å, wall type 3 and above
    double innerOffset[3] = {};   // Å, wall type 2: inner walls at L/2 - h
    bool periodic = false;        // periodic box mode: no walls
};

// Wall energy of one atom with wall constant B (kcal/mol Å^12); adds its gradient into grad (3 values)
// and -dE/d ln s under a uniform scaling s of the atom and the box into *virial (the cylinder-gated floor
// gives none; inner walls keep their offsets). Within 1e-10 Å of a wall that wall gives nothing.
double wallAtomTerm(const double* x, double B, const WallSettings& walls, double* grad, double* virial);

// Sum over the atoms; grad (may be null) and atomEnergy (may be null) are added into, *wallVirial is
// rewritten. vdwRTable holds R* of class pairs, classes c and d at max(c, d) + nVdwClasses * min(c, d).
double calcBoxWalls(const double* coords, double* grad, int nCoords, const WallSettings& walls,
                    const int32_t* vdwClass, const double* vdwRTable, int nVdwClasses, double* wallVirial,
                    double* atomEnergy);

// Field along z: kind 1 gravity on masses (energy from the box floor), kind 2 electric on charges; any
// other kind, or strength 0, gives nothing.
double calcExternalField(const double* coords, double* grad, int nCoords, double strength, int kind,
                         double lz, const double* masses, const double* charges, double* atomEnergy);

}  // namespace zq::energy
