// Rigid fits of point sets and their principal axes, for keeping or choosing how a molecule is seen.
#pragma once

#include <vector>

#include "core/base/entity.h"

// The turn `r` (row-major 3x3, proper) and shift `t` that take `from` closest onto `to` (least squares,
// equal weights): to[i] ~ r * from[i] + t. Identity and the centroids' difference when the sets differ in
// size, hold fewer than two points or fix no turn (all points on one spot). False only for differing sizes
// or an empty set.
bool RigidFit(const std::vector<Vec3>& from, const std::vector<Vec3>& to, double r[9], Vec3& t);

// The points' principal axes by spread, equal weights: rows of `axes` (row-major 3x3, a proper turn) are
// the unit directions of largest, middle and smallest spread about `centre` (their centroid). False for an
// empty set.
bool PrincipalAxes(const std::vector<Vec3>& points, double axes[9], Vec3& centre);
