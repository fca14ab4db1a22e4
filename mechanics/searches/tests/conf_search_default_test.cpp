// A systematic search with default keywords keeps the low-energy minima it finds: RDKit's MMFF94 minima
// within 3 kcal/mol of drug-like molecules with 4 to 8 rotatable bonds
// (tools/make_default_search_reference.py), matched at 0.5 Å heavy-atom RMSD over the molecule's heavy-atom
// symmetries and 0.5 kcal/mol. By default the first molecule of the set runs (its list stays below MAXCONFS;
// DefaultPruning in the conformer tests thins a longer one); ZQ_DEFAULT_SEARCH_ALL=1 runs all of them, and a
// molecule's name that one (tools/conf_default_kept_fraction.py runs the whole set through the program).
// Both search methods keep the distinct minima they reach on molecules the defaults were not tuned on
// (tools/make_heldout_search_reference.py); ZQ_HELDOUT_SEARCH chooses the molecules there (below).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/similarity.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/searches/tests/search_engine.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/searches/conf_search.h"
#include "mechanics/searches/tests/search_fixture.h"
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
    std::string part;  // "tuning" or "held" in the held-out set
    int charge = 0;
    bool chiral = false;  // a stereocentre: a conformer's mirror image is no conformer of the molecule
    int rotatable = 0;
    std::vector<int> elements;
    std::vector<double> xyz;
    std::vector<std::vector<int>> bonds;
    std::vector<std::vector<int>> permutations;  // 0-based atom each heavy atom maps to
    std::vector<std::vector<double>> minima;     // heavy-atom coordinates, lowest energy first
    std::vector<double> energies;                // kcal/mol, of the minima
};

std::vector<Reference> readReferences(const char* file = "default_search_reference.txt") {
    std::vector<Reference> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "M") {
            out.emplace_back();
            std::string smiles;
            w >> out.back().name >> out.back().rotatable >> smiles;
            out.back().chiral = smiles.find('@') != std::string::npos;
        } else if (tag == "S") {
            w >> out.back().part >> out.back().charge;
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

// The least heavy-atom RMSD of a conformer (all atoms) to a minimum (heavy atoms in order), over the
// molecule's heavy-atom symmetries and, when `mirrored`, over its mirror image too.
double leastRmsd(const Reference& r, const double* conformer, const std::vector<double>& minimum,
                 bool mirrored = false) {
    double least = 1e9;
    for (int mirror = 0; mirror <= (mirrored ? 1 : 0); ++mirror)
        for (const std::vector<int>& p : r.permutations) {
            std::vector<double> ours;
            for (int atom : p) ours.insert(ours.end(), conformer + 3 * atom, conformer + 3 * atom + 3);
            if (mirror)
                for (size_t k = 0; k < ours.size(); k += 3) ours[k] = -ours[k];
            least = std::min(least, superposedRmsd(minimum, ours));
            if (least < kMatchRmsd) return least;
        }
    return least;
}

// Whether a conformer lies within kMatchRmsd of a minimum (leastRmsd).
bool matches(const Reference& r, const double* conformer, const std::vector<double>& minimum,
             bool mirrored = false) {
    return leastRmsd(r, conformer, minimum, mirrored) < kMatchRmsd;
}

// The heavy atoms of a conformer (all atoms), in order.
std::vector<double> heavyAtoms(const Reference& r, const std::vector<double>& xyz) {
    std::vector<double> out;
    for (size_t a = 0; a < r.elements.size(); ++a)
        if (r.elements[a] > 1) out.insert(out.end(), xyz.begin() + 3 * a, xyz.begin() + 3 * a + 3);
    return out;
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

// The energy (kcal/mol, from its archive; NaN without one) and the input's coordinates of each
// "Conformer.N" folder, N = 1, 2, ...
std::vector<Listed> folderConformers(const std::string& base, size_t atoms) {
    std::vector<Listed> out;
    for (int i = 1;; ++i) {
        const std::string folder = base + "/Conformer." + std::to_string(i);
        std::ifstream in(folder + "/input");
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
        double energy = std::nan("");
        std::ifstream archive(folder + "/archive");
        while (std::getline(archive, line))
            if (line.rfind("ENERGY", 0) == 0) {
                archive >> energy;
                break;
            }
        out.push_back({energy, xyz});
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
    void SetUp() override {
        SearchOutputTest::SetUp();
        zq::searches::fixture::installEngineServices();  // as the engine starts: runs started here choose its kind
    }
    void TearDown() override {
        zq::searches::testing::observeListBeforePruning(nullptr, nullptr);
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
        zq::searches::testing::observeListBeforePruning(keepFound, &listed);
        ASSERT_EQ(zq::searches::fixture::doConfSearch(mol.get()), 0) << r.name;
        // A listed conformer is kept when a folder holds it (SKIPPROP turns flat bonds by a degree).
        const std::vector<Listed> folders = folderConformers(dir_.path(), r.elements.size());
        std::vector<bool> inFolder(listed.size(), false);
        for (size_t i = 0; i < listed.size(); ++i)
            for (const Listed& f : folders)
                inFolder[i] = inFolder[i] || (f.xyz.size() == listed[i].xyz.size() &&
                                              superposedRmsd(listed[i].xyz, f.xyz) < kSameRmsd);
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

// --- Both methods on the held-out set -----------------------------------------------------------------------

constexpr double kWindow = 3.0;      // kcal/mol above the lowest energy found
constexpr double kReachedKept = 0.95;  // of the distinct minima a search reached
// The searches of the held-out figures: the defaults but for vacuum MMFF94 without a cut-off (RDKit's model),
// the unit and no property runs.
constexpr const char* kHeldKeywords[2] = {
    "MMFF94 SEARCHMETHOD=SYST LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL SKIPPROP RAND_SEED=1",
    "MMFF94 SEARCHMETHOD=MC LONGVDW POSTSOLVENT=NONE DEFUNITS=KCAL SKIPPROP RAND_SEED=1"};
constexpr const char* kMethodNames[2] = {"systematic", "Monte-Carlo"};

// Every structure a search offered to its list, those above its lowest so far plus the window left out.
struct Reached {
    double lowest = 1e38;
    std::vector<Listed> structures;
};

void keepReached(const MmMolecule* mol, void* context) {
    auto* reached = static_cast<Reached*>(context);
    const double e = mol->energy;
    if (!(e < reached->lowest + kWindow)) return;
    if (e < reached->lowest) {
        reached->lowest = e;
        auto& v = reached->structures;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const Listed& l) { return l.energy > e + kWindow; }),
                v.end());
    }
    reached->structures.push_back({e, std::vector<double>(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms)});
}

// The distinct minima among structures at or below `top`: lowest first, each more than kMatchRmsd (heavy atoms,
// symmetry-aware, and mirror images alike when `mirrored`) from every lower one.
std::vector<Listed> distinctMinima(const Reference& r, std::vector<Listed> structures, double top,
                                   bool mirrored) {
    std::sort(structures.begin(), structures.end(),
              [](const Listed& a, const Listed& b) { return a.energy < b.energy; });
    std::vector<Listed> out;
    std::vector<std::vector<double>> heavy;
    for (const Listed& s : structures) {
        if (s.energy > top) break;
        bool known = false;
        for (size_t k = 0; k < out.size() && !known; ++k) known = matches(r, s.xyz.data(), heavy[k], mirrored);
        if (known) continue;
        out.push_back(s);
        heavy.push_back(heavyAtoms(r, s.xyz));
    }
    return out;
}

// Whether an output conformer is the given minimum (heavy atoms) within kMatchRmsd and kMatchEnergy.
bool inOutput(const Reference& r, const std::vector<Listed>& output, const std::vector<double>& heavy,
              double energy, bool mirrored) {
    for (const Listed& o : output)
        if (std::fabs(o.energy - energy) <= kMatchEnergy && matches(r, o.xyz.data(), heavy, mirrored))
            return true;
    return false;
}

struct MethodRun {
    MmMoleculePtr mol;
    Reached reached;
    std::vector<Listed> listed;  // the list before the final pruning
    std::vector<Listed> output;
    double cpuSeconds = 0.0;
    bool refused = false;  // a systematic search of more combinations than the folder limit
};

// Where a lost minimum went: whether the list before the final pruning held it, and which output conformer
// the duplicate test or, failing that, the clustering's torsion measure puts it nearest to.
std::string whyLost(const Reference& r, MethodRun& x, const Listed& lost) {
    const std::vector<double> heavy = heavyAtoms(r, lost.xyz);
    std::string why = inOutput(r, x.listed, heavy, lost.energy, !r.chiral) ? "listed" : "not listed";
    if (x.output.empty()) return why + ", no output";
    const std::vector<ClusterTorsion> torsions = clusterTorsions(x.mol.get());
    // Without stereocentres the mirror image stands for the conformer too (its torsions change sign).
    std::vector<double> mirror = lost.xyz;
    for (size_t k = 0; k < mirror.size(); k += 3) mirror[k] = -mirror[k];
    double nearest = 1e9;
    size_t which = 0;
    for (size_t i = 0; i < x.output.size(); ++i) {
        const Listed& o = x.output[i];
        const int c = classifySimilarity(x.mol.get(), lost.xyz.data(), o.xyz.data(), lost.energy, o.energy);
        if (c != 0) return why + ", duplicate (" + std::to_string(c) + ") of output " + std::to_string(i + 1);
        double d = maxClusterTorsionDiff(torsions, lost.xyz.data(), o.xyz.data());
        if (!r.chiral) d = std::min(d, maxClusterTorsionDiff(torsions, mirror.data(), o.xyz.data()));
        if (d < nearest) {
            nearest = d;
            which = i;
        }
    }
    char text[160];
    const Listed& o = x.output[which];
    std::snprintf(text, sizeof text, ", nearest output %zu at %.0f deg (%.2f kcal/mol, %.2f A apart)", which + 1,
                  nearest * 180.0 / M_PI, o.energy - lost.energy, leastRmsd(r, o.xyz.data(), heavy, !r.chiral));
    return why + text;
}

// The held-out molecules a run takes: ZQ_HELDOUT_SEARCH unset, the head of the held part (a sanitized build
// takes about half a minute for it); "all", "tuning" or "held" a part or the whole set; else a molecule's name.
bool chosen(const Reference& r, const char* env, size_t heldSeen) {
    if (!env) return r.part == "held" && heldSeen == 0;
    const std::string w = env;
    return w == "all" || w == r.part || w == r.name;
}

TEST_F(ConfSearchDefaultTest, BothMethodsKeepTheDistinctMinimaTheyReachOnHeldOutMolecules) {
    const std::vector<Reference> refs = readReferences("heldout_search_reference.txt");
    ASSERT_GE(refs.size(), 30u);
    const char* env = std::getenv("ZQ_HELDOUT_SEARCH");
    size_t heldSeen = 0, run = 0;
    size_t reachedTotal[2] = {0, 0}, keptTotal[2] = {0, 0};
    for (const Reference& r : refs) {
        EXPECT_TRUE(r.rotatable >= 4 && r.rotatable <= 10) << r.name;
        const bool take = chosen(r, env, heldSeen);
        if (r.part == "held") ++heldSeen;
        if (!take) continue;
        ++run;
        MethodRun runs[2];
        for (int m = 0; m < 2; ++m) {
            const int n = static_cast<int>(r.elements.size());
            int status = -1;
            MmMoleculePtr mol(createMmMolecule(n, 0, kHeldKeywords[m], &status));
            ASSERT_EQ(status, 0);
            mol->totalCharge = r.charge;
            for (int a = 0; a < n; ++a)
                setMmAtom(mol.get(), a + 1, r.elements[static_cast<size_t>(a)], nullptr, nullptr,
                          &r.xyz[3 * static_cast<size_t>(a)], 0);
            for (const std::vector<int>& b : r.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
            zq::conformers::testing::observeCandidates(keepReached, &runs[m].reached);
            zq::searches::testing::observeListBeforePruning(keepFound, &runs[m].listed);
            const std::clock_t start = std::clock();
            const int result = zq::searches::fixture::doConfSearch(mol.get());
            runs[m].cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            zq::conformers::testing::observeCandidates(nullptr, nullptr);
            zq::searches::testing::observeListBeforePruning(nullptr, nullptr);
            // The systematic search refuses a molecule with more combinations than it may write folders:
            // its documented failure, not a loss.
            runs[m].refused = m == 0 && result != 0 &&
                              capturedText().find("exceeds maximum allowed files") != std::string::npos;
            if (runs[m].refused) {
                std::printf("%-18s %-6s rot %2d %-11s refused: more combinations than the folder limit\n",
                            r.name.c_str(), r.part.c_str(), r.rotatable, kMethodNames[m]);
                capturedText().clear();
                continue;
            }
            ASSERT_EQ(result, 0) << r.name << " " << kMethodNames[m];
            runs[m].output = folderConformers(dir_.path(), r.elements.size());
            runs[m].mol = std::move(mol);
            capturedText().clear();
        }
        // The window of a search's own minima starts at the lowest either method reached (RDKit's typing of
        // a molecule may differ from this program's, and its energies with it); RDKit's minima are counted in
        // a window from the lowest of all.
        double ownLowest = 1e38;
        for (const MethodRun& x : runs) ownLowest = std::min(ownLowest, x.reached.lowest);
        const double ownTop = ownLowest + kWindow;
        const double lowest = std::min(ownLowest, r.energies.empty() ? 1e38 : r.energies.front());
        const double top = lowest + kWindow;
        std::vector<std::vector<double>> rdkitHeavy;
        for (size_t k = 0; k < r.minima.size() && r.energies[k] <= top; ++k) rdkitHeavy.push_back(r.minima[k]);
        for (int m = 0; m < 2; ++m) {
            MethodRun& x = runs[m];
            if (x.refused) continue;
            // A mirror image of a conformer of a molecule without stereocentres is a copy of it by the
            // duplicate test (counted in its weight); strict counts take it as another minimum.
            const bool mirrored = !r.chiral;
            const std::vector<Listed> distinct = distinctMinima(r, x.reached.structures, ownTop, mirrored);
            const std::vector<Listed> strict = distinctMinima(r, x.reached.structures, ownTop, false);
            size_t kept = 0, strictKept = 0;
            for (const Listed& d : strict) strictKept += inOutput(r, x.output, heavyAtoms(r, d.xyz), d.energy, false);
            std::string lost;
            for (size_t k = 0; k < distinct.size(); ++k) {
                const bool held =
                    inOutput(r, x.output, heavyAtoms(r, distinct[k].xyz), distinct[k].energy, mirrored);
                kept += held ? 1 : 0;
                if (!held) {
                    char text[48];
                    std::snprintf(text, sizeof text, "\n    lost minimum %.2f kcal/mol up: ",
                                  distinct[k].energy - ownLowest);
                    lost += text + whyLost(r, x, distinct[k]);
                }
                if (k == 0) {
                    EXPECT_TRUE(held) << r.name << " " << kMethodNames[m] << ": its lowest minimum lost";
                }
            }
            size_t rdkitKept = 0;
            for (size_t k = 0; k < rdkitHeavy.size(); ++k)
                rdkitKept += inOutput(r, x.output, rdkitHeavy[k], r.energies[k], false) ? 1 : 0;
            // Close pairs of the output: kept apart by the duplicate test, listed here, not faults.
            int close = 0;
            for (size_t i = 0; i < x.output.size(); ++i)
                for (size_t j = i + 1; j < x.output.size(); ++j)
                    close += matches(r, x.output[j].xyz.data(), heavyAtoms(r, x.output[i].xyz), mirrored) ? 1 : 0;
            const bool global = !distinct.empty() && distinct.front().energy <= lowest + kMatchEnergy;
            std::printf("%-18s %-6s rot %2d %-11s reached %3zu kept %3zu (strict %3zu/%3zu)  global %-7s  rdkit %3zu "
                        "in output %3zu  output %3zu close pairs %3d  cpu %7.1f s%s\n",
                        r.name.c_str(), r.part.c_str(), r.rotatable, kMethodNames[m], distinct.size(), kept,
                        strictKept, strict.size(), global ? "reached" : "missed", rdkitHeavy.size(), rdkitKept,
                        x.output.size(), close, x.cpuSeconds, lost.c_str());
            std::fflush(stdout);
            reachedTotal[m] += distinct.size();
            keptTotal[m] += kept;
        }
    }
    ASSERT_GT(run, 0u) << "no held-out molecule " << (env ? env : "");
    for (int m = 0; m < 2; ++m) {
        std::printf("%s: kept %zu of %zu distinct minima reached\n", kMethodNames[m], keptTotal[m], reachedTotal[m]);
        EXPECT_GE(static_cast<double>(keptTotal[m]), kReachedKept * static_cast<double>(reachedTotal[m]))
            << kMethodNames[m];
    }
}

}  // namespace
