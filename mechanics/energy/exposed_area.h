// Exact exposed area of a sphere among other spheres, and the Born radius integrated from it over shells.
#pragma once

namespace zq::energy {

// Areas are on the unit sphere: kStoredFourPi for a fully exposed sphere, 0 for a buried one. The stored
// value of 4 pi is kept as the solvation code has always used it; the Born radius divides by that same
// value, so that a lone atom's exposed fraction is 1 and its Born radius its base radius.
// The geometry is computed in long double (x87 extended precision here): the tolerances are 1e-9 relative
// to the radius, which leaves plain double only a few digits of margin on the vertex tests.
constexpr long double kStoredFourPi = 12.5663706144L;
constexpr long double kStoredTwoPi = 6.2831853072L;
constexpr long double kInvStoredFourPi = 1 / kStoredFourPi;

// Exposed area of the central sphere (radius radius, centre centre) outside the spheres of the set.
// centres: stride doubles per sphere. With stride 3 each entry is an absolute position; with stride > 3 it
// is the position relative to the central sphere followed by its distance, and centre is not read.
// radii: one per sphere, a radius <= 0 drops the sphere. A degenerate vertex (one lying on a third circle
// within the tolerance) enlarges radius by a relative 4e-9 * 5^m (m restarts before) and the evaluation
// restarts; the enlarged radius comes back through the reference. The circle tables grow with the set, so
// any number of intersecting spheres is handled. A stride below 3 is a caller error: it is reported and
// gives 0.
long double sphereExposedArea(const double* centres, int count, int stride, const double* radii,
                              double& radius, const double* centre);
void sphereExposedAreaTo(const double* centres, int count, int stride, const double* radii, double& radius,
                         const double* centre, long double* area);
long double sphereExposedAreaWork(const double* centres, int count, int stride, const double* radii,
                                  double& radius, const double* centre);

// Born radius (Å) of atom atom (numbered from 1) from the base radii solvWork (one per atom): the exposed
// fraction F(r) of spheres of growing radius r around the atom, summed as F(rho)/rho + integral of F'(r)/r.
// solvWork[atom - 1] is negated during the call (the atom's own sphere takes no part) and comes back as the
// base radius, enlarged if a degenerate vertex asked for it. An atom number outside 1..atomCount is
// reported and gives 0.
double calcBornRadius(int atomCount, const double* coords, double* solvWork, int atom);

}  // namespace zq::energy
