// Runs the built ZQMech on a single-result conformer search (SCONFANAL): pentane from a gauche start must
// leave RDKit's MMFF94 global minimum in the job archive (tools/make_pentane_search_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/geometry/sym_eigen.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr double kAngstromPerBohr = 0.529177210903;

// Atom i has its atomic number in elements[i] and its coordinates in xyz[3*i] to xyz[3*i+2], so
// the two vectors must grow together.
struct Structure {
    std::vector<int> elements;
    std::vector<double> xyz;  // angstrom
};

struct PentaneReference {
    Structure start, minimum;
    std::vector<std::pair<int, int>> bonds;
    double energy = 0.0;  // kcal/mol
};

// Each line is sorted by its first word. A "start" or "minimum" line selects the structure that
// later atom lines fill, and atom lines before either are skipped. A file that can't be opened
// yields empty structures, which the test's atom counts catch.
PentaneReference readReference() {
    PentaneReference r;
    std::ifstream in(std::string(ZQ_MECHPROG_DATA) + "/pentane_search.txt");
    std::string line;
    Structure* into = nullptr;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string word;
        w >> word;
        if (word == "start") {
            into = &r.start;
        } else if (word == "minimum") {
            w >> r.energy;
            into = &r.minimum;
        } else if (word == "bond") {
            int i = 0, j = 0;
            w >> i >> j;
            r.bonds.emplace_back(i, j);
        } else if (into && !word.empty() && word[0] != '#') {
            double x = 0, y = 0, z = 0;
            w >> x >> y >> z;
            // The first word was already taken as text to test for a tag, so it is converted here.
            // std::stoi throws on a word that doesn't begin with a number, so a new tag needs its
            // own branch above.
            into->elements.push_back(std::stoi(word));
            into->xyz.insert(into->xyz.end(), {x, y, z});
        }
    }
    return r;
}

// The archive's last geometry block (GEOMETRY2 when present, in bohr) and its energy.
Structure archiveGeometry(const std::string& archive, double* energy) {
    Structure s;
    // The trailing space and newline are part of the match. If neither heading is found, the
    // function returns an empty structure and leaves *energy as the caller set it.
    size_t at = archive.find("GEOMETRY2 \n");
    if (at == std::string::npos) at = archive.find("GEOMETRY\n");
    if (at == std::string::npos) return s;
    std::istringstream in(archive.substr(archive.find('\n', at) + 1));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        int z = 0;
        double x = 0, y = 0, zz = 0;
        // No atom count is read: the first line that isn't an integer and three numbers ends the
        // block.
        if (!(w >> z >> x >> y >> zz)) break;
        s.elements.push_back(z);
        s.xyz.insert(s.xyz.end(), {x * kAngstromPerBohr, y * kAngstromPerBohr, zz * kAngstromPerBohr});
    }
    // The heading is nine characters with its newline, so e + 9 is the start of the next line,
    // where std::stod reads the value.
    const size_t e = archive.find("ENERGY  \n");
    *energy = e == std::string::npos ? 0.0 : std::stod(archive.substr(e + 9));
    return s;
}

// Least RMSD of two point sets over all rotations and translations (Horn's quaternion form: the largest
// eigenvalue of a 4x4 matrix built from the centred cross-covariance).
double superposedRmsd(const std::vector<double>& a, const std::vector<double>& b) {
    // Both sets must be non-empty, equally long and in the same atom order, since point i is
    // paired with point i. Only proper rotations are tried, so a mirror image doesn't count as a
    // match.
    const size_t n = a.size() / 3;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += a[3 * i + k] / n;
            cb[k] += b[3 * i + k] / n;
        }
    double s[3][3] = {}, squares = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            squares += std::pow(a[3 * i + j] - ca[j], 2) + std::pow(b[3 * i + j] - cb[j], 2);
            for (int k = 0; k < 3; ++k) s[j][k] += (a[3 * i + j] - ca[j]) * (b[3 * i + k] - cb[k]);
        }
    const double q[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double matrix[16], values[4];
    // The matrix is symmetric, so row or column storage gives the same result.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) matrix[4 * j + i] = q[i][j];
    const int order = 4;
    zq::geometry::symEigen(&order, matrix, values);
    // This relies on the eigenvalues being in ascending order, with the largest last. For two
    // identical sets with points at x = -1 and x = 1, squares is 4 and the largest eigenvalue 2,
    // giving (4 - 4) / 2 = 0. Rounding can push such a result just below zero, hence the clamp
    // before the root.
    return std::sqrt(std::max(0.0, (squares - 2.0 * values[3]) / n));
}

// Pentane's carbons in chain order; the chain read backwards is the same molecule.
double symmetricCarbonRmsd(const Structure& x, const Structure& y) {
    // Hydrogens are left out, so their numbering can't affect the result.
    std::vector<double> a, b, reversed;
    for (size_t i = 0; i < x.elements.size(); ++i)
        if (x.elements[i] == 6) a.insert(a.end(), x.xyz.begin() + 3 * i, x.xyz.begin() + 3 * i + 3);
    for (size_t i = 0; i < y.elements.size(); ++i)
        if (y.elements[i] == 6) b.insert(b.end(), y.xyz.begin() + 3 * i, y.xyz.begin() + 3 * i + 3);
    if (a.size() != b.size() || a.empty()) return 1e9;
    // Testing before decrementing lets the unsigned index reach 0: five carbons are visited as 4,
    // 3, 2, 1, 0. Each point keeps its x, y, z order.
    for (size_t i = b.size() / 3; i-- > 0;)
        reversed.insert(reversed.end(), b.begin() + 3 * i, b.begin() + 3 * i + 3);
    return std::min(superposedRmsd(a, b), superposedRmsd(a, reversed));
}

TEST(MechConformerSearch, SconfanalLeavesTheGlobalMinimumInTheArchive) {
    const PentaneReference ref = readReference();
    ASSERT_EQ(ref.start.elements.size(), 17u);
    ASSERT_EQ(ref.minimum.elements.size(), 17u);
    // The start is not the minimum: the search has to find it.
    ASSERT_GT(symmetricCarbonRmsd(ref.start, ref.minimum), 0.3);

    std::ostringstream input;
    input << "MMFF94 SCONFANAL DEFUNITS=KCAL POSTSOLVENT=NONE\nPentane\n\n";
    input.setf(std::ios::fixed);
    input.precision(6);
    // Indexed by atomic number, with only 1 and 6 filled in; another element would need its own
    // entry.
    const char* symbol[] = {"", "H", "", "", "", "", "C"};
    for (size_t a = 0; a < ref.start.elements.size(); ++a)
        input << symbol[ref.start.elements[a]] << ' ' << ref.start.xyz[3 * a] << ' '
              << ref.start.xyz[3 * a + 1] << ' ' << ref.start.xyz[3 * a + 2] << '\n';
    input << "END\nBONDS\n";
    for (const auto& [i, j] : ref.bonds) input << i << ' ' << j << " 1\n";
    input << "END\n";

    TempDir dir("zq_sconfanal");
    writeFile(dir / "input.cur", input.str());
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?pentane", "-u", "-i", "input.cur", "-o", "output"});
    // The output files are read only after the child has finished.
    EXPECT_EQ(zq::test::finishChild(child), 0) << readFile(dir / "output");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(readFile(dir / "ret_code").rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u);

    double energy = 0.0;
    const Structure found = archiveGeometry(readFile(dir / "archive"), &energy);
    // Equal vectors mean the same atoms in the same order, which the carbon pairing below needs.
    // An archive without a geometry block stops here.
    ASSERT_EQ(found.elements, ref.start.elements) << readFile(dir / "archive");
    EXPECT_NEAR(energy, ref.energy, 1e-3);
    // An unchanged start would fail, being more than 0.3 from the minimum.
    EXPECT_LE(symmetricCarbonRmsd(found, ref.minimum), 0.05);
}

}  // namespace
