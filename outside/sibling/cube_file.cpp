// Gaussian cube files: reading psi4's grids and values, writing the answer files.
#include "cube_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mechanics/molecule/archive.h"
#include "quantum_archive.h"

namespace zq::sibling {
namespace {

constexpr long kMaxAtoms = 100000;
constexpr size_t kMaxPoints = size_t{1} << 31;

// Whitespace-separated numbers from a text, one after the other.
struct NumberCursor {
    const char* at;
    bool next(double* value) {
        char* end = nullptr;
        *value = std::strtod(at, &end);
        if (end == at) return false;
        at = end;
        return true;
    }
    bool nextInt(long* value) {
        double v = 0;
        if (!next(&v) || v != std::floor(v) || std::fabs(v) > 1e9) return false;
        *value = static_cast<long>(v);
        return true;
    }
};

}  // namespace

void CubeGrid::point(int i, int j, int k, double* xyz) const {
    for (int c = 0; c < 3; ++c) xyz[c] = origin[c] + i * axes[0][c] + j * axes[1][c] + k * axes[2][c];
}

bool readCubeFile(const std::string& path, CubeData* cube, std::string* why, size_t maxPoints) {
    // Refused before reading when larger than a cube of that many points can be (atoms' lines and all).
    constexpr size_t kHeaderBytes = size_t{8} << 20;
    constexpr size_t kBytesPerValue = 24;
    maxPoints = std::min(maxPoints, kMaxPoints);
    std::string text;
    if (!readBoundedFile(path, kHeaderBytes + kBytesPerValue * maxPoints, &text, why)) return false;
    size_t start = 0;
    for (int line = 0; line < 2 && start != std::string::npos; ++line) {
        start = text.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) {
        *why = "'" + shownName(path) + "' ends in its comment lines";
        return false;
    }
    NumberCursor in{text.c_str() + start};
    CubeGrid& g = cube->grid;
    long atoms = 0;
    bool ok = in.nextInt(&atoms) && atoms > 0 && atoms <= kMaxAtoms;
    for (int c = 0; ok && c < 3; ++c) ok = in.next(&g.origin[c]);
    for (int a = 0; ok && a < 3; ++a) {
        long n = 0;
        ok = in.nextInt(&n) && n > 0 && n <= 100000;  // a negative count (angstrom) is not psi4's
        g.counts[a] = static_cast<int>(n);
        for (int c = 0; ok && c < 3; ++c) ok = in.next(&g.axes[a][c]);
    }
    double skip = 0;
    for (long i = 0; ok && i < 5 * atoms; ++i) ok = in.next(&skip);
    // The line of the next word from the cursor (or of the text's end).
    auto lineOf = [&text](const char* at) {
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
        return 1 + static_cast<int>(std::count(text.c_str(), at, '\n'));
    };
    if (!ok) {
        *why = fileLine(shownName(path), lineOf(in.at)) + "no usable cube header";
        return false;
    }
    if (g.points() > maxPoints) {
        *why = "'" + shownName(path) + "' declares " + std::to_string(g.points()) + " grid points, more than the " +
               std::to_string(maxPoints) + " asked for";
        return false;
    }
    cube->values.resize(g.points());
    for (double& v : cube->values) {
        const char* at = in.at;
        if (!in.next(&v)) {
            *why = "'" + shownName(path) + "' holds fewer values than its grid has points";
            return false;
        }
        if (!std::isfinite(v)) {
            *why = fileLine(shownName(path), lineOf(at)) + "a value is not a finite number";
            return false;
        }
    }
    return true;
}

bool writeCubeFile(const std::string& path, const std::string& comment1, const std::string& comment2,
                   const QmMolecule& mol, const CubeGrid& grid, const std::vector<double>& values) {
    if (values.size() != grid.points()) return false;
    return replaceFileWith(path, [&](FILE* f) {
        std::fprintf(f, "%s\n%s\n", comment1.c_str(), comment2.c_str());
        std::fprintf(f, "%5d %12.6f %12.6f %12.6f\n", mol.size(), grid.origin[0], grid.origin[1],
                     grid.origin[2]);
        for (int a = 0; a < 3; ++a)
            std::fprintf(f, "%5d %12.6f %12.6f %12.6f\n", grid.counts[a], grid.axes[a][0], grid.axes[a][1],
                         grid.axes[a][2]);
        for (int i = 0; i < mol.size(); ++i)
            std::fprintf(f, "%5d %12.6f %12.6f %12.6f %12.6f\n", mol.z[i], static_cast<double>(mol.z[i]),
                         mol.xyz[3 * i] * kBohrPerAngstrom, mol.xyz[3 * i + 1] * kBohrPerAngstrom,
                         mol.xyz[3 * i + 2] * kBohrPerAngstrom);
        // Six values a line, each z row starting a new line (the usual layout).
        const int row = grid.counts[2];
        for (size_t p = 0; p < values.size(); ++p) {
            const int inRow = static_cast<int>(p % static_cast<size_t>(row));
            std::fprintf(f, " %15.8E", values[p]);
            if (inRow % 6 == 5 || inRow == row - 1) std::fputc('\n', f);
        }
        return std::ferror(f) == 0;
    });
}

}  // namespace zq::sibling
