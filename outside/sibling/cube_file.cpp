// Gaussian cube files: reading psi4's grids and values, writing the answer files.
#include "cube_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mechanics/molecule_io/archive.h"
#include "quantum_archive.h"
#include "runtime/cube_file.h"

using zq::molecule_io::kBohrPerAngstrom;

namespace zq::sibling {
namespace {

constexpr long kMaxAtoms = 100000;
// Hard ceiling of 2147483648 points, applied whatever limit a caller passes to readCubeFile.
constexpr size_t kMaxPoints = size_t{1} << 31;

// psi4's cubes: every count positive, at least one atom.
runtime::CubeLimits cubeLimits(size_t maxPoints) {
    runtime::CubeLimits limits;
    limits.maxPoints = maxPoints;
    limits.maxAtoms = kMaxAtoms;
    limits.maxAxisPoints = 100000;
    limits.atomsRequired = true;
    return limits;
}

// The reason for a refused cube in the graphics step's words.
std::string refusal(const std::string& path, const runtime::CubeError& error, size_t maxPoints) {
    const std::string name = shownName(path);
    switch (error.fault) {
        case runtime::CubeFault::kTitle:
            return "'" + name + "' ends in its comment lines";
        case runtime::CubeFault::kHeader:
            return fileLine(name, error.line) + "no usable cube header";
        case runtime::CubeFault::kTooManyPoints:
            return "'" + name + "' declares " + std::to_string(error.points) +
                   " grid points, more than the " + std::to_string(maxPoints) + " asked for";
        // Too few bytes for the declared grid and a value missing while parsing mean the same to
        // the user, so both give one message, without a line number.
        case runtime::CubeFault::kPointsBeyondBytes:
        case runtime::CubeFault::kValueMissing:
            return "'" + name + "' holds fewer values than its grid has points";
        case runtime::CubeFault::kValueNotFinite:
            return fileLine(name, error.line) + "a value is not a finite number";
        default:
            return fileLine(name, error.line) + error.why;
    }
}

}  // namespace

void CubeGrid::point(int i, int j, int k, double* xyz) const {
    // Each axes row is one step vector, so skewed grids work too. With origin 0 and a first row of
    // (0.2, 0, 0), i = 3 and j = k = 0 give x = 0.6 bohr. The indices are not checked against
    // counts.
    for (int c = 0; c < 3; ++c) xyz[c] = origin[c] + i * axes[0][c] + j * axes[1][c] + k * axes[2][c];
}

bool readCubeFile(const std::string& path, CubeData* cube, std::string* why, size_t maxPoints) {
    // Refused before reading when larger than a cube of that many points can be (atoms' lines and all).
    constexpr size_t kHeaderBytes = size_t{8} << 20;
    constexpr size_t kBytesPerValue = 24;
    // Clamping comes before the byte limit is computed, so a huge maxPoints cannot wrap the
    // multiplication in a 64-bit size_t. The default of 67108864 points allows 1536 MiB of values
    // plus 8 MiB for the header. A refusal message quotes the clamped number.
    maxPoints = std::min(maxPoints, kMaxPoints);
    std::string text;
    if (!readBoundedFile(path, kHeaderBytes + kBytesPerValue * maxPoints, &text, why)) return false;
    runtime::Cube<double> read;
    runtime::CubeError error;
    if (!runtime::readCube(text.data(), text.size(), cubeLimits(maxPoints), read, error)) {
        *why = refusal(path, error, maxPoints);
        return false;
    }
    // The caller's cube is first touched here, after the whole text has parsed, so a failed read
    // leaves its earlier contents as they were.
    CubeGrid& g = cube->grid;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = read.header.origin[a];
        g.counts[a] = read.header.counts[a];
        for (int c = 0; c < 3; ++c) g.axes[a][c] = read.header.axes[a][c];
    }
    // Moved rather than copied: at the default limit the values alone can take 512 MiB.
    cube->values = std::move(read.values);
    return true;
}

bool writeCubeFile(const std::string& path, const std::string& comment1, const std::string& comment2,
                   const QmMolecule& mol, const CubeGrid& grid, const std::vector<double>& values) {
    // A 2 x 3 x 4 grid needs exactly 24 values; a mismatch returns before the file at path is
    // touched.
    if (values.size() != grid.points()) return false;
    runtime::CubeHeader header;
    for (int a = 0; a < 3; ++a) {
        header.origin[a] = grid.origin[a];
        header.counts[a] = grid.counts[a];
        for (int c = 0; c < 3; ++c) header.axes[a][c] = grid.axes[a][c];
    }
    // Grid vectors are already in bohr and go out unchanged, while atom positions are scaled from
    // angstrom. The atomic number also serves as the nuclear charge.
    for (int i = 0; i < mol.size(); ++i)
        header.atoms.push_back({mol.z[i],
                                static_cast<double>(mol.z[i]),
                                {mol.xyz[3 * i] * kBohrPerAngstrom, mol.xyz[3 * i + 1] * kBohrPerAngstrom,
                                 mol.xyz[3 * i + 2] * kBohrPerAngstrom}});
    return replaceFileWith(path, [&](FILE* f) {
        runtime::writeCube(comment1, comment2, header, values, runtime::CubeValueFormat::kAligned,
                           [f](const char* text, size_t size) { std::fwrite(text, 1, size, f); });
        // The stream's error flag stays set once a write fails, so this single check covers every
        // fwrite above, whose own results are ignored.
        return std::ferror(f) == 0;
    });
}

}  // namespace zq::sibling
