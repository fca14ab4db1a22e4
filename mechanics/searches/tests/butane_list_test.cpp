// Butane's three MMFF94 minima go into a conformer list: the mirror-image gauche pair is one entry of
// weight 2, and the populations and partition-function correction follow from RDKit's minimum energies.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/populations.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_setup.h"
#include "testsupport/test_support.h"

using zq::conformers::addConformer;
using zq::conformers::calcBoltzmannPopulation;
using zq::conformers::ConfListPtr;
using zq::conformers::kConfSymmetricDuplicate;
using zq::conformers::newConfListFor;
using zq::conformers::rotateBond;
using zq::molecule::findBondIndex;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

// Our minimised energies against RDKit's (kcal/mol), and the printed figures (to 1e-3).
constexpr double kEnergyTol = 2e-4;
constexpr double kFigureTol = 1e-3;

// The two vectors run in parallel: atom a has its element at elements[a] and its x, y, z from
// coords[3 * a].
struct Minimum {
    double energy = 0.0, dihedral = 0.0;  // kcal/mol, degrees
    std::vector<int> elements;
    std::vector<double> coords;  // Å
};

// butane_mmff94.txt: RDKit's gauche and anti minima (tools/make_butane_conformer_reference.py).
std::vector<Minimum> readMinima() {
    // A file that cannot be opened gives an empty vector, which the caller's check for two minima
    // catches.
    std::ifstream in(std::string(ZQ_CONF_DATA) + "/butane_mmff94.txt");
    std::vector<Minimum> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        // A line starting with a letter opens a new minimum and the numeric lines after it are its
        // atoms, so a header must come before the first atom line: back() needs an element.
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            std::string name;
            out.emplace_back();
            words >> name >> out.back().energy >> out.back().dihedral;
            continue;
        }
        int element = 0;
        double x = 0, y = 0, z = 0;
        words >> element >> x >> y >> z;
        out.back().elements.push_back(element);
        out.back().coords.insert(out.back().coords.end(), {x, y, z});
    }
    return out;
}

// Turns C2-C3 by the fragment move of the search until C1-C2-C3-C4 reads the dihedral (the move leaves
// axis components below 1e-6 out, so the dihedral comes within a thousandth of a degree).
void setDihedral(MmMolecule* mol, double degrees) {
    // Atom indices are 0-based here, so 1 and 2 are C2 and C3, whereas setMmAtom and setMmBond
    // below take numbers from 1.
    const int bond = findBondIndex(mol, 1, 2);
    const double* x = mol->coords.data();
    const double turn = degrees * M_PI / 180.0 - zq::geometry::getDihedral(x, x + 3, x + 6, x + 9);
    rotateBond(mol, bond, turn);
    x = mol->coords.data();
    double got = zq::geometry::getDihedral(x, x + 3, x + 6, x + 9) * 180.0 / M_PI;
    // The remainder folds the difference into -180 to 180 degrees, so a reading of -180 counts as
    // the wanted 180.
    if (std::fabs(std::remainder(got - degrees, 360.0)) > 1e-3) {  // C2's side moved: the other way
        // Twice the turn backwards undoes the first move and makes the right one. From 180 to 65
        // the turn is -115; taken the wrong way it gives 295, and the +230 passed here then lowers
        // that to 65.
        rotateBond(mol, bond, -2.0 * turn);
        got = zq::geometry::getDihedral(x, x + 3, x + 6, x + 9) * 180.0 / M_PI;
    }
    ASSERT_NEAR(std::remainder(got - degrees, 360.0), 0.0, 1e-3) << "dihedral not reached";
}

class ButaneListTest : public ShippedMmffTest {};

TEST_F(ButaneListTest, MirrorGaucheIsCountedOnTheGaucheEntry) {
    const std::vector<Minimum> minima = readMinima();
    ASSERT_EQ(minima.size(), 2u);
    const Minimum& gauche = minima[0];
    const Minimum& anti = minima[1];
    const int n = static_cast<int>(anti.elements.size());
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(n, 0, "OPT MMFF94 PRINTLEV=2", &status));
    ASSERT_EQ(status, 0);
    for (int a = 0; a < n; ++a)
        setMmAtom(mol.get(), a + 1, anti.elements[static_cast<size_t>(a)], nullptr, nullptr,
                  &anti.coords[3 * static_cast<size_t>(a)], 1);
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            const double* p = &anti.coords[3 * static_cast<size_t>(a)];
            const double* q = &anti.coords[3 * static_cast<size_t>(b)];
            const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                       (p[2] - q[2]) * (p[2] - q[2]));
            // Carbon-hydrogen bonds of about 1.1 Å and carbon-carbon bonds of about 1.5 Å fall
            // under their limits, while hydrogens on one carbon, about 1.8 Å apart, stay unbonded.
            const bool hydrogen =
                anti.elements[static_cast<size_t>(a)] == 1 || anti.elements[static_cast<size_t>(b)] == 1;
            if (d < (hydrogen ? 1.25 : 1.7)) setMmBond(mol.get(), a + 1, b + 1, 1);
        }
    // No search runs here to fill in the rotatable bonds, so the test sets the list and its count
    // itself; the two must agree.
    mol->search.rotBonds = {findBondIndex(mol.get(), 1, 2)};  // C2-C3
    mol->search.nRotBonds = 1;
    mol->flags |= kMmForBuilder;  // no intermediate saves
    const std::vector<double> start = mol->coords;

    ConfListPtr list(newConfListFor(mol.get()));
    struct Step {
        double dihedral, energy;
        int admission;  // 1: stored
    };
    // The order matters: the +65 form must already be stored when its mirror image at -65 arrives,
    // or there is no entry to count it on.
    const Step kSteps[] = {
        {180.0, anti.energy, 1}, {65.0, gauche.energy, 1}, {-65.0, gauche.energy, kConfSymmetricDuplicate}};
    capturing() = true;
    for (const Step& s : kSteps) {
        // Each step starts again from the anti geometry, so no result depends on where the
        // previous optimisation ended.
        mol->coords = start;
        setDihedral(mol.get(), s.dihedral);
        ASSERT_EQ(runConformerMechanics(mol.get(), 0, nullptr), 0) << capturedText();
        EXPECT_NEAR(mol->energy, s.energy, kEnergyTol) << s.dihedral;
        const int r = addConformer(mol.get(), list.get(), nullptr);
        if (s.admission > 0)
            EXPECT_GT(r, 0) << s.dihedral;
        else
            EXPECT_EQ(r, s.admission) << s.dihedral;
    }
    ASSERT_EQ(list->count, 2);
    // Index 1 is the gauche entry, stored second. Its count holds the one extra copy, which with
    // the entry itself makes the weight of 2 printed as " [ 2]" below.
    EXPECT_EQ(list->confRecords[1].symmetryCount, 1);

    // Drops the output of the optimisations, so the text searches below see the population report
    // alone.
    capturedText().clear();
    calcBoltzmannPopulation(mol.get(), list.get());
    capturing() = false;
    const std::string out = capturedText();
    const size_t line = out.find("\n   2 ");
    ASSERT_NE(line, std::string::npos) << out;
    const std::string gaucheLine = out.substr(line + 1, out.find('\n', line + 1) - line - 1);
    EXPECT_NE(gaucheLine.find(" [ 2]"), std::string::npos) << gaucheLine;
    // Skipping four characters passes the row number "   2", so atof reads the figure after it.
    EXPECT_NEAR(std::atof(gaucheLine.c_str() + 4), 34.818, kFigureTol) << gaucheLine;
    const size_t kj = out.find(" kJ/mol \n");
    ASSERT_NE(kj, std::string::npos) << out;
    // The figure opens its line, so the parse starts just after the preceding newline. It is the
    // increment checked next in another unit: 0.2723 kcal/mol times 4.184 is about 1.139 kJ/mol.
    EXPECT_NEAR(std::atof(out.c_str() + out.rfind('\n', kj) + 1), 1.1395, kFigureTol) << out;
    EXPECT_NEAR(list->partitionEnergyIncrement, 0.2723, kFigureTol);
    const size_t pct = out.find("% not in most favorable conformer.");
    ASSERT_NE(pct, std::string::npos);
    // With two entries, the share outside the favoured anti form is the gauche share, hence 34.818
    // again; the number starts after the last blank before the percent sign.
    EXPECT_NEAR(std::atof(out.c_str() + out.rfind(' ', pct - 1) + 1), 34.818, kFigureTol) << out;
}

}  // namespace
