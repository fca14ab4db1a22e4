// The lines a bond is drawn with by its order, as chemists draw them: one for a single bond, two or three side
// by side for double and triple bonds, and for an aromatic bond a line on the axis with a dashed one on its
// ring's inner side. The lines stand side by side across the screen, so every orientation shows them.
#pragma once

#include <memory>
#include <vector>

#include "core/base/entity.h"

struct BondLine {
    double offset;  // along the bond's side direction, in units of the style's spacing
    double radius;  // share of the style's bond radius
    bool dashed;
};

// The lines of a bond order (kBondDouble, kBondAromatic, ...); any order without its own picture is one line.
const std::vector<BondLine>& BondLinesOf(int order);

// Per bond (same index), the unit vector from an aromatic bond's middle towards its smallest aromatic ring's
// centre, found along aromatic bonds; zero for other bonds and for an aromatic bond in no such ring. The work
// lists are kept between calls (GUI thread only), so an unchanged molecule allocates nothing.
void AromaticRingSides(const std::vector<std::unique_ptr<CLink>>& bonds, std::vector<Vec3>& sides);

// The side direction of the bond a -> b seen along the view axis `view` (unit, model coordinates): across the
// bond and the view, turned towards `towards` when that is not zero.
Vec3 BondSide(const Vec3& a, const Vec3& b, const Vec3& view, const Vec3& towards);
