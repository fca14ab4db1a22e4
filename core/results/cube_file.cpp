// Gaussian cube files: the grids the graphics engine answers orbital and potential-map jobs with.
#include <algorithm>
#include <cmath>

#include "core/results/archive_text.h"
#include "core/results/graphics.h"
#include "runtime/cube_file.h"

namespace {

// The builder's cubes: Gaussian's signs, at most kCubeMaxPoints floats and kCubeMaxAtoms atoms.
zq::runtime::CubeLimits cubeLimits() {
    zq::runtime::CubeLimits limits;
    limits.maxPoints = kCubeMaxPoints;
    limits.maxAtoms = kCubeMaxAtoms;
    // One axis may have up to 1,048,576 points, which stays well inside the int that
    // CubeGrid::count holds.
    limits.maxAxisPoints = 1L << 20;
    limits.signedCounts = true;
    limits.bohrPerAngstrom = kArchiveBohrPerAngstrom;
    return limits;
}

// Pushes one error and returns false, so a caller can report and give up in a single return
// statement.
bool refuse(CMsgStack& msgs, const std::string& name, const std::string& why) {
    msgs.Push(kLevelError, Format("The cube file \"%s\" cannot be read: %s.", name.c_str(), why.c_str()), __FILE__,
              __LINE__);
    return false;
}

// The shared reader's answer as the builder's grid, or its reason as one message naming the file.
bool takeCube(bool ok, zq::runtime::Cube<float>& cube, const zq::runtime::CubeError& error,
              const std::string& name, CubeGrid& grid, CMsgStack& msgs) {
    // On failure grid keeps what it held: it is assigned only at the end, once the whole copy is
    // built.
    if (!ok) return refuse(msgs, name, error.why);
    const zq::runtime::CubeHeader& h = cube.header;
    CubeGrid g;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = h.origin[a];
        g.count[a] = h.counts[a];
        for (int c = 0; c < 3; ++c) g.axis[a][c] = h.axes[a][c];
    }
    for (const zq::runtime::CubeAtom& atom : h.atoms) {
        g.atomNumbers.push_back(atom.number);
        g.atomPositions.push_back({atom.position[0], atom.position[1], atom.position[2]});
    }
    // Moved, not copied: there may be 64M floats, and the cube's values are not used after this.
    g.values = std::move(cube.values);
    grid = std::move(g);
    return true;
}

}  // namespace

Vec3 CubeGrid::Point(double i, double j, double k) const {
    Vec3 p;
    for (int c = 0; c < 3; ++c) p[c] = origin[c] + i * axis[0][c] + j * axis[1][c] + k * axis[2][c];
    return p;
}

bool CubeGrid::Interpolate(const Vec3& p, double& value) const {
    // Grid coordinates: solve axis^T * g = p - origin (Cramer's rule; the axes were checked independent).
    const Vec3 d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    // The triple product a . (b x c). With d in place of one axis, divided by D, it gives the
    // coordinate along that axis.
    auto det = [](const Vec3& a, const Vec3& b, const Vec3& c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const double D = det(axis[0], axis[1], axis[2]);
    // A grid with all-zero axes, such as a default CubeGrid, stops here before the division.
    if (D == 0) return false;
    const double g[3] = {det(d, axis[1], axis[2]) / D, det(axis[0], d, axis[2]) / D, det(axis[0], axis[1], d) / D};
    int i0[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        // The negated test also refuses NaN, and an axis with fewer than two points has no cell.
        // value is still untouched here, which buildMeshes relies on.
        if (count[c] < 2 || !(g[c] >= 0) || g[c] > count[c] - 1) return false;
        // A point on the last plane belongs to the last cell: with count 5, g = 4 gives i0 = 3 and
        // f = 1, so the far corner read is 4, not 5.
        i0[c] = std::min(static_cast<int>(g[c]), count[c] - 2);
        f[c] = g[c] - i0[c];
    }
    value = 0;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of corner pick the near or far side along each axis: corner 5 is a = 1, b = 0,
        // e = 1. The eight weights add up to 1.
        const int a = corner >> 2 & 1, b = corner >> 1 & 1, e = corner & 1;
        const double w = (a ? f[0] : 1 - f[0]) * (b ? f[1] : 1 - f[1]) * (e ? f[2] : 1 - f[2]);
        value += w * At(i0[0] + a, i0[1] + b, i0[2] + e);
    }
    return true;
}

bool ReadCube(const char* bytes, size_t size, const std::string& name, CubeGrid& grid, CMsgStack& msgs) {
    zq::runtime::Cube<float> cube;
    zq::runtime::CubeError error;
    const bool ok = zq::runtime::readCube(bytes, size, cubeLimits(), cube, error);
    return takeCube(ok, cube, error, name, grid, msgs);
}

bool ReadCubeFile(const std::string& path, CubeGrid& grid, CMsgStack& msgs) {
    zq::runtime::Cube<float> cube;
    zq::runtime::CubeError error;
    const bool ok = zq::runtime::readCubeFile(path, cubeLimits(), cube, error);
    return takeCube(ok, cube, error, path, grid, msgs);
}

std::string WriteCube(const CubeGrid& grid, const std::string& title) {
    zq::runtime::CubeHeader h;
    for (int a = 0; a < 3; ++a) {
        h.origin[a] = grid.origin[a];
        h.counts[a] = grid.count[a];
        for (int c = 0; c < 3; ++c) h.axes[a][c] = grid.axis[a][c];
    }
    // The two atom arrays run in parallel, so atomPositions must be at least as long as
    // atomNumbers.
    for (size_t i = 0; i < grid.atomNumbers.size(); ++i) {
        const Vec3& p = grid.atomPositions[i];
        h.atoms.push_back({grid.atomNumbers[i], 0.0, {p[0], p[1], p[2]}});
    }
    std::string out;
    zq::runtime::writeCube(title, "Written by the builder's core library.", h, grid.values,
                           zq::runtime::CubeValueFormat::kCompact,
                           [&out](const char* text, size_t size) { out.append(text, size); });
    return out;
}
