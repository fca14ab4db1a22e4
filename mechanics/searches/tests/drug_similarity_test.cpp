// The duplicate test against RDKit's symmetric heavy-atom RMSD on minimised ETKDG conformers of drug-like
// molecules: near pairs (below 0.1 Å) within the energy tolerance are the same structure, far pairs (above
// 0.5 Å) are not, and a mirror copy is the same structure. Three molecules by default; all twenty with
// ZQ_CONF_FULL_SUITE=1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/mappings.h"
#include "mechanics/conformers/similarity.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

constexpr int kDefaultMolecules = 3;
// kcal/mol, ours against RDKit's after our minimisation from RDKit's minimum (largest seen: 0.03).
constexpr double kEnergyAgreement = 0.05;

// Molecules whose aniline NH2 turns with the ring it sits on: a 180 degree turn of the ring is a relabelling
// of the ring atoms, but the amine hydrogens (on a nitrogen without an equivalent atom) get no mapping, so
// such pairs stay different under the alignment.
bool unmappedAmineHydrogens(const std::string& name) {
    return name == "benzocaine" || name == "procaine";
}

struct Pair {
    int k, l;
    double rmsd;      // Å, the smaller of the pair's and of the pair with one conformer reflected
    bool mirrorOnly;  // near only after the reflection
    bool rotorH;
};

struct DrugMolecule {
    std::string name;
    std::vector<int> elements;
    std::vector<std::array<int, 3>> bonds;  // 1-based atoms and order
    std::vector<double> energies;           // kcal/mol
    std::vector<std::vector<double>> coords;
    std::vector<Pair> pairs;
};

// drug_conformers.txt.gz (tools/make_conformer_similarity_reference.py).
std::vector<DrugMolecule> readDrugs() {
    std::vector<DrugMolecule> out;
    gzFile in = gzopen((std::string(ZQ_CONF_DATA) + "/drug_conformers.txt.gz").c_str(), "rb");
    if (!in) return out;
    std::vector<char> buffer(1 << 16);
    while (gzgets(in, buffer.data(), static_cast<int>(buffer.size()))) {
        std::istringstream w(buffer.data());
        std::string tag;
        w >> tag;
        if (tag == "M") {
            out.emplace_back();
            w >> out.back().name;
        } else if (tag == "A") {
            int z = 0;
            w >> z;
            out.back().elements.push_back(z);
        } else if (tag == "B") {
            std::array<int, 3> b{};
            w >> b[0] >> b[1] >> b[2];
            out.back().bonds.push_back(b);
        } else if (tag == "C") {
            int k = 0;
            double e = 0;
            w >> k >> e;
            out.back().energies.push_back(e);
            std::vector<double> xyz(3 * out.back().elements.size());
            for (double& v : xyz) w >> v;
            out.back().coords.push_back(xyz);
        } else if (tag == "P") {
            Pair p{};
            int rotor = 0;
            double mirror = 0.0;
            w >> p.k >> p.l >> p.rmsd >> mirror >> rotor;
            p.mirrorOnly = mirror < 0.1 && p.rmsd >= 0.1;
            p.rmsd = std::min(p.rmsd, mirror);
            p.rotorH = rotor != 0;
            out.back().pairs.push_back(p);
        }
    }
    gzclose(in);
    return out;
}

class DrugSimilarityTest : public ShippedMmffTest {};

TEST_F(DrugSimilarityTest, AgreesWithRdkitHeavyAtomRmsd) {
    const std::vector<DrugMolecule> drugs = readDrugs();
    ASSERT_EQ(drugs.size(), 20u);
    const char* full = std::getenv("ZQ_CONF_FULL_SUITE");
    const size_t count = (full && *full == '1') ? drugs.size() : kDefaultMolecules;
    for (size_t m = 0; m < count; ++m) {
        const DrugMolecule& d = drugs[m];
        const int n = static_cast<int>(d.elements.size());
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(n, 0, "OPT MMFF94 PRINTLEV=0", &status));
        ASSERT_EQ(status, 0);
        for (int a = 0; a < n; ++a)
            setMmAtom(mol.get(), a + 1, d.elements[static_cast<size_t>(a)], nullptr, nullptr,
                      &d.coords[0][3 * a], 1);
        for (const auto& b : d.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
        // What the search varies: the automatic selection (rule set 0), out-of-plane flips included.
        std::vector<int32_t> folds, codes;
        ASSERT_EQ(findFlipBonds(mol.get(), folds, codes), 1) << d.name;
        ASSERT_EQ(setupFlips(mol.get(), folds.data(), codes.data()), 1) << d.name;

        // Our energies and minima from RDKit's minima.
        std::vector<std::vector<double>> ours;
        std::vector<double> energies;
        double worstEnergy = 0.0;
        for (size_t k = 0; k < d.coords.size(); ++k) {
            std::copy(d.coords[k].begin(), d.coords[k].end(), mol->coords.begin());
            ASSERT_EQ(runConformerMechanics(mol.get(), 0, nullptr), 0) << d.name << " " << k;
            EXPECT_NEAR(mol->energy, d.energies[k], kEnergyAgreement) << d.name << " " << k;
            worstEnergy = std::max(worstEnergy, std::fabs(mol->energy - d.energies[k]));
            ours.emplace_back(mol->coords.begin(), mol->coords.begin() + 3 * n);
            energies.push_back(mol->energy);
        }
        const double energyTol = std::min(0.002 * n, 0.5);
        int near = 0, far = 0, mirrorOnly = 0, rotorSame = 0, rotorDifferent = 0, unmapped = 0;
        for (const Pair& p : d.pairs) {
            const size_t k = static_cast<size_t>(p.k), l = static_cast<size_t>(p.l);
            const int r =
                classifySimilarity(mol.get(), ours[k].data(), ours[l].data(), energies[k], energies[l]);
            if (p.rmsd > 0.5) {
                ++far;
                EXPECT_EQ(r, kNotSimilar) << d.name << " " << p.k << "/" << p.l << " rmsd " << p.rmsd;
            } else if (std::fabs(energies[k] - energies[l]) <= energyTol) {
                if (p.rotorH) {
                    // Not seen by the heavy-atom RMSD: the three-centre test compares heavy atoms only and
                    // takes such pairs as one structure when the heavy atoms have a symmetry.
                    ++(r == kNotSimilar ? rotorDifferent : rotorSame);
                } else {
                    ++near;
                    mirrorOnly += p.mirrorOnly ? 1 : 0;
                    if (r == kNotSimilar && unmappedAmineHydrogens(d.name)) {
                        ++unmapped;
                        continue;
                    }
                    EXPECT_NE(r, kNotSimilar) << d.name << " " << p.k << "/" << p.l << " rmsd " << p.rmsd;
                }
            }
        }
        std::vector<double> mirror = ours[0];
        for (size_t i = 0; i < mirror.size(); i += 3) mirror[i] = -mirror[i];
        EXPECT_EQ(classifySimilarity(mol.get(), ours[0].data(), mirror.data(), energies[0], energies[0]),
                  kSymmetricallySimilar)
            << d.name;
        std::printf(
            "%-16s near %4d (mirror %4d, different %2d)  rotor-H same %4d different %4d  far %4d  dE %.4f\n",
            d.name.c_str(), near, mirrorOnly, unmapped, rotorSame, rotorDifferent, far, worstEnergy);
    }
}

}  // namespace
