// CPK (space-filling) volume and area: the union of the atom spheres, each of its element's van der Waals
// radius, with every atom's share of it (the part of its ball on its side of the radical planes).
#pragma once

#include <vector>

extern "C" {

// Totals and, when atomAreas is given, the per-atom areas (n entries). radiiByZ holds the radius of atomic
// number Z at index Z (0 to 103). 1 on success; 0 on bad input (negative count, missing arrays, a
// non-finite or negative coordinate or radius, an atomic number off the table) or lack of memory, with a
// message through the output callback. Safe to call from several threads at once.
int GetCPKVolumeAreaExp(const int* count, const double* coords, const int* atomicNumbers, const double* radiiByZ,
                        double* volume, double* area, double* atomAreas);

}  // extern "C"

namespace zq::properties {

// As above with the radius of atomic number Z at index Z - 1 and both per-atom arrays given. 0 on success, 1
// on failure.
int calcCpkVolumeArea(const int* count, const double* coords, const int* atomicNumbers, const double* radii,
                      double* volume, double* area, double* atomAreas, double* atomVolumes);

// The shared work of both: radiusOffset is the table index of atomic number 0 (0 or -1). Per-call memory
// only. 0 on success, 1 on failure.
int cpkVolumeWork(int count, const double* coords, const int* atomicNumbers, const double* radii, int radiusOffset,
                  double* volume, double* area, double* atomAreas, double* atomVolumes);

// One computation's atoms: centres, radii (the working copies, enlarged on retries) and for each atom the
// others whose spheres may reach it (found once with a margin above any enlargement).
struct CpkAtoms {
    std::vector<double> x, y, z, r;
    std::vector<int> start, near;  // atom a's candidates: near[start[a] .. start[a + 1])
};
void findCpkCandidates(CpkAtoms& atoms);

// Area and volume of atom atom (from 0) among all, with the current radii. Fills both and returns true, or
// returns false when its geometry is degenerate (the caller enlarges its radius and asks again).
bool cpkAtomKernel(const CpkAtoms& atoms, int atom, double& atomArea, double& atomVolume);

// Ovality of a molecule: its area over that of the sphere of its volume, 1 for a sphere.
double cpkOvality(double volume, double area);

// Writes a radius table (103 radii, hydrogen first) as the source of the table declaration "vdwrad" laid
// out as a periodic table, through printMsg; count + 2 is the declared size. The last print's result.
int printVdwRadiusHeader(const int* count, const double* radii);

}  // namespace zq::properties

namespace zq::properties::testing {
// The next reports computations of atom (from 0) in this thread count as degenerate, as the kernel would
// report them (tests of the radius retries).
void forceDegenerateAtom(int atom, int reports);
}  // namespace zq::properties::testing
