// A systematic search with default keywords keeps the low-energy minima it finds: RDKit's MMFF94 minima
// within 3 kcal/mol of drug-like molecules with 4 to 8 rotatable bonds
// (tools/make_default_search_reference.py), matched at 0.5 Å heavy-atom RMSD over the molecule's heavy-atom
// symmetries and 0.5 kcal/mol. By default the first molecule of the set runs (its list stays below MAXCONFS;
// DefaultPruning in the conformer tests thins a longer one); ZQ_DEFAULT_SEARCH_ALL=1 runs all of them, and a
// molecule's name that one (tools/conf_default_kept_fraction.py runs the whole set through the program).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/driver/conf_search.h"
#include "mechanics/driver/tests/search_fixture.h"
#include "mechanics/engine/calc_dispatch.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/mm_setup.h"
#include "testsupport/test_support.h"

namespace {

constexpr double kMatchRmsd = 0.5;  // Å, the reference's own merging distance
constexpr double kMatchEnergy =
    0.5;  // kcal/mol, also the reference's: a hydrogen turned far up is another minimum
constexpr double kSameRmsd = 0.1;       // Å, a listed conformer and its folder's copy
constexpr double kKeptShare = 0.9;      // of the minima the search found
constexpr int kSanitizedMolecules = 1;  // the head of the set: a minute of a sanitized build

struct Reference {
    std::string name;
    int rotatable = 0;
    std::vector<int> elements;
    std::vector<double> xyz;
    std::vector<std::vector<int>> bonds;
    std::vector<std::vector<int>> permutations;  // 0-based atom each heavy atom maps to
    std::vector<std::vector<double>> minima;     // heavy-atom coordinates, lowest energy first
    std::vector<double> energies;                // kcal/mol, of the minima
};

std::vector<Reference> readReferences() {
    std::vector<Reference> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/default_search_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "M") {
            out.emplace_back();
            w >> out.back().name >> out.back().rotatable;
        } else if (tag == "A") {
            int z = 0;
            double x = 0, y = 0, zz = 0;
            w >> z >> x >> y >> zz;
            out.back().elements.push_back(z);
            out.back().xyz.insert(out.back().xyz.end(), {x, y, zz});
        } else if (tag == "B") {
            int i = 0, j = 0, order = 0;
            w >> i >> j >> order;
            out.back().bonds.push_back({i, j, order});
        } else if (tag == "P") {
            std::vector<int> p;
            for (int a = 0; w >> a;) p.push_back(a - 1);
            out.back().permutations.push_back(p);
        } else if (tag == "E") {
            double e = 0.0;
            w >> e;
            std::vector<double> xyz;
            for (double v = 0.0; w >> v;) xyz.push_back(v);
            out.back().minima.push_back(xyz);
            out.back().energies.push_back(e);
        }
    }
    return out;
}

// Least RMSD of two point sets after the best rotation (the quaternion form of the superposition).
double superposedRmsd(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = a.size() / 3;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += a[3 * i + k] / n;
            cb[k] += b[3 * i + k] / n;
        }
    double r[3][3] = {}, squares = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j) {
            squares += (a[3 * i + j] - ca[j]) * (a[3 * i + j] - ca[j]) +
                       (b[3 * i + j] - cb[j]) * (b[3 * i + j] - cb[j]);
            for (int k = 0; k < 3; ++k) r[j][k] += (a[3 * i + j] - ca[j]) * (b[3 * i + k] - cb[k]);
        }
    // Lower triangle of the 4 x 4 key matrix, column blocks of four; its largest eigenvalue is the overlap.
    const double f[16] = {r[0][0] + r[1][1] + r[2][2],
                          r[1][2] - r[2][1],
                          r[2][0] - r[0][2],
                          r[0][1] - r[1][0],
                          0,
                          r[0][0] - r[1][1] - r[2][2],
                          r[0][1] + r[1][0],
                          r[0][2] + r[2][0],
                          0,
                          0,
                          -r[0][0] + r[1][1] - r[2][2],
                          r[1][2] + r[2][1],
                          0,
                          0,
                          0,
                          -r[0][0] - r[1][1] + r[2][2]};
    double matrix[16];
    std::copy(f, f + 16, matrix);
    double values[4];
    const int order = 4;
    zq::geometry::symEigen(&order, matrix, values);
    return std::sqrt(std::max(0.0, (squares - 2.0 * values[3]) / n));
}

// Whether a conformer (all atoms) lies within kMatchRmsd of a reference minimum (heavy atoms).
bool matches(const Reference& r, const double* conformer, const std::vector<double>& minimum) {
    std::vector<int> heavy;
    for (size_t a = 0; a < r.elements.size(); ++a)
        if (r.elements[a] > 1) heavy.push_back(static_cast<int>(a));
    for (const std::vector<int>& p : r.permutations) {
        std::vector<double> ours;
        for (int atom : p) ours.insert(ours.end(), conformer + 3 * atom, conformer + 3 * atom + 3);
        if (superposedRmsd(minimum, ours) < kMatchRmsd) return true;
    }
    return false;
}

// A search's conformer: energy (kcal/mol) and coordinates.
struct Listed {
    double energy;
    std::vector<double> xyz;
};

// Per reference minimum, the conformers that match it.
std::vector<std::vector<size_t>> matchingConformers(const Reference& r,
                                                    const std::vector<Listed>& conformers) {
    std::vector<std::vector<size_t>> out(r.minima.size());
    for (size_t m = 0; m < r.minima.size(); ++m)
        for (size_t c = 0; c < conformers.size(); ++c)
            if (std::fabs(conformers[c].energy - r.energies[m]) <= kMatchEnergy &&
                matches(r, conformers[c].xyz.data(), r.minima[m]))
                out[m].push_back(c);
    return out;
}

// The coordinates of each "Conformer.N" folder's input, N = 1, 2, ...
std::vector<std::vector<double>> folderConformers(const std::string& base, size_t atoms) {
    std::vector<std::vector<double>> out;
    for (int i = 1;; ++i) {
        std::ifstream in(base + "/Conformer." + std::to_string(i) + "/input");
        if (!in) break;
        std::string line;
        for (int skip = 0; skip < 3 && std::getline(in, line); ++skip) {
        }
        std::vector<double> xyz;
        while (std::getline(in, line) && line.find("ENDCART") == std::string::npos) {
            std::istringstream w(line);
            int z = 0;
            double x = 0, y = 0, zz = 0;
            w >> z >> x >> y >> zz;
            xyz.insert(xyz.end(), {x, y, zz});
        }
        EXPECT_EQ(xyz.size(), 3 * atoms) << "Conformer." << i;
        out.push_back(xyz);
    }
    return out;
}

void keepFound(const MmMolecule* mol, const MmConfList* list, void* context) {
    auto* found = static_cast<std::vector<Listed>*>(context);
    for (int i = 0; i < list->count; ++i)
        if (list->kept(i))
            found->push_back({list->confEnergies[static_cast<size_t>(i)],
                              std::vector<double>(list->coordsOf(i), list->coordsOf(i) + 3 * mol->nAtoms)});
}

class ConfSearchDefaultTest : public SearchOutputTest {
  protected:
    void TearDown() override {
        zq::driver::testing::observeListBeforePruning(nullptr, nullptr);
        SearchOutputTest::TearDown();
    }
};

// Default keywords but SKIPPROP: the properties pass needs the sibling engine, and it changes no conformer
// kept (its symmetry breaking turns flat bonds by 1 degree).
TEST_F(ConfSearchDefaultTest, KeepsTheLowMinimaItFinds) {
    const std::vector<Reference> refs = readReferences();
    ASSERT_GE(refs.size(), 10u);
    const char* env = std::getenv("ZQ_DEFAULT_SEARCH_ALL");
    const bool named = env && std::isalpha(static_cast<unsigned char>(env[0]));
    int run = 0;
    size_t found = 0, kept = 0;
    for (const Reference& r : refs) {
        if (named ? r.name != env : !env && run >= kSanitizedMolecules) continue;
        ++run;
        EXPECT_TRUE(r.rotatable >= 4 && r.rotatable <= 8) << r.name;
        const int n = static_cast<int>(r.elements.size());
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(n, 0, "MMFF94 SEARCHMETHOD=SYST SKIPPROP", &status));
        ASSERT_EQ(status, 0);
        for (int a = 0; a < n; ++a)
            setMmAtom(mol.get(), a + 1, r.elements[static_cast<size_t>(a)], nullptr, nullptr,
                      &r.xyz[3 * static_cast<size_t>(a)], 0);
        for (const std::vector<int>& b : r.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
        std::vector<Listed> listed;
        zq::driver::testing::observeListBeforePruning(keepFound, &listed);
        ASSERT_EQ(doConfSearch(mol.get()), 0) << r.name;
        // A listed conformer is kept when a folder holds it (SKIPPROP turns flat bonds by a degree).
        const std::vector<std::vector<double>> folders = folderConformers(dir_.path(), r.elements.size());
        std::vector<bool> inFolder(listed.size(), false);
        for (size_t i = 0; i < listed.size(); ++i)
            for (const std::vector<double>& f : folders)
                inFolder[i] = inFolder[i] || (f.size() == listed[i].xyz.size() &&
                                              superposedRmsd(listed[i].xyz, f) < kSameRmsd);
        const std::vector<std::vector<size_t>> matching = matchingConformers(r, listed);
        size_t foundHere = 0, keptHere = 0;
        for (size_t m = 0; m < matching.size(); ++m) {
            if (matching[m].empty()) continue;
            ++foundHere;
            bool held = false;
            for (size_t i : matching[m]) held = held || inFolder[i];
            keptHere += held ? 1 : 0;
            if (m == 0) {
                EXPECT_TRUE(held) << r.name << ": RDKit's global minimum found but not kept";
            }
        }
        std::printf("%-18s rdkit minima %2zu  found %2zu  kept %2zu; %zu listed, %zu kept\n", r.name.c_str(),
                    r.minima.size(), foundHere, keptHere, listed.size(), folders.size());
        found += foundHere;
        kept += keptHere;
    }
    ASSERT_GT(run, 0) << "no reference molecule " << (env ? env : "");
    EXPECT_GE(static_cast<double>(kept), kKeptShare * static_cast<double>(found)) << kept << " of " << found;
}

}  // namespace
