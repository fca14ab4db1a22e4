// Coordinate driving: butane's relaxed torsion profile and ethane's force-field fit against RDKit, and the
// walks and refusals of the stepping methods.
#include "mechanics/dynamics/coordinate_driving.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/prop_list.h"

using zq::molecule::mmAtomLabel;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace {

// profile_mmff94.txt (tools/make_profile_reference.py): RDKit's start geometries and relaxed profiles.
struct Reference {
    std::vector<int> elements;
    std::vector<double> coords;                   // Å
    std::vector<std::pair<double, double>> rows;  // coordinate value, energy (kcal/mol)
};

std::map<std::string, Reference> readReferences() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/profile_mmff94.txt");
    std::map<std::string, Reference> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("profile ", 0) != 0) continue;
        std::istringstream head(line.substr(8));
        std::string name;
        int atoms = 0, points = 0;
        head >> name >> atoms >> points;
        Reference& r = out[name];
        for (int a = 0; a < atoms && std::getline(in, line); ++a) {
            std::istringstream w(line);
            int z = 0;
            double x = 0, y = 0, q = 0;
            w >> z >> x >> y >> q;
            r.elements.push_back(z);
            r.coords.insert(r.coords.end(), {x, y, q});
        }
        for (int p = 0; p < points && std::getline(in, line); ++p) {
            std::istringstream w(line);
            double v = 0, e = 0;
            w >> v >> e;
            r.rows.emplace_back(v, e);
        }
    }
    return out;
}

class CoordinateDriving : public ShippedMmffTest {
  protected:
    // The reference molecule with bonds by distance and the given keywords.
    MmMoleculePtr build(const Reference& r, const char* keywords) {
        const int n = static_cast<int>(r.elements.size());
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(n, 0, keywords, &status));
        EXPECT_EQ(status, 0);
        for (int a = 0; a < n; ++a)
            setMmAtom(mol.get(), a + 1, r.elements[a], nullptr, nullptr, &r.coords[3 * a], 1);
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                double d2 = 0;
                for (int k = 0; k < 3; ++k) d2 += std::pow(r.coords[3 * a + k] - r.coords[3 * b + k], 2);
                const bool h = r.elements[a] == 1 || r.elements[b] == 1;
                if (std::sqrt(d2) < (h ? 1.25 : 1.7)) setMmBond(mol.get(), a + 1, b + 1, 1);
            }
        return mol;
    }
    // Runs the profile with output captured; the reason when it refused.
    std::string drive(MmMolecule* mol) {
        capturedText().clear();
        capturing() = true;
        std::string reason;
        const int rc = driveCoordinates(mol, reason);
        capturing() = false;
        EXPECT_EQ(rc == 0, reason.empty()) << reason;
        return reason;
    }
    // The table rows: the coordinate columns and the energy of each " %3d ) " line.
    static std::vector<std::vector<double>> rows(const std::string& text) {
        std::vector<std::vector<double>> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t bracket = line.find(" ) ");
            if (bracket == std::string::npos || bracket > 5) continue;
            std::istringstream w(line.substr(bracket + 3));
            std::vector<double> row;
            double v;
            while (w >> v) row.push_back(v);
            out.push_back(row);
        }
        return out;
    }
    std::map<std::string, Reference> refs_ = readReferences();
};

// Relaxed butane scan in process: energies relative to anti agree with RDKit's relaxed MMFF94 scan (RDKit
// evaluates our relaxed geometries to 1e-5; what remains is how tightly each side holds the dihedral).
TEST_F(CoordinateDriving, ButaneTorsionScanMatchesRdkit) {
    const Reference& r = refs_.at("butane");
    ASSERT_EQ(r.rows.size(), 37u);
    MmMoleculePtr mol = build(r, "MMFF94 SDYNCON DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1 DO_PROPARC");
    ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, -180.0, 0, -180.0, 180.0, 36), 0);
    ASSERT_EQ(drive(mol.get()), "");
    const std::string text = capturedText();
    const auto table = rows(text);
    ASSERT_EQ(table.size(), 37u) << text;
    for (size_t p = 0; p < table.size(); ++p) {
        ASSERT_EQ(table[p].size(), 2u) << "point " << p + 1 << " not converged:\n" << text;
        EXPECT_NEAR(table[p][0], r.rows[p].first, 1e-9);
        EXPECT_NEAR(table[p][1] - table[0][1], r.rows[p].second - r.rows[0].second, 0.005) << r.rows[p].first;
    }
    // Gauche minima near +-65 degrees, the anti ends extracted.
    EXPECT_NE(text.find(" Found a local minima E  = "), std::string::npos);
    EXPECT_NEAR(table[11][1], table[25][1], 1e-4);
    EXPECT_LT(table[11][1], table[10][1]);
    EXPECT_LT(table[11][1], table[12][1] + 1e-3);
    const bool ends = text.find("  Extracting molecule 1\n") != std::string::npos ||
                      text.find("  Extracting molecule 37\n") != std::string::npos;
    EXPECT_TRUE(ends) << text;
    EXPECT_NEAR(mol->energy, r.rows[0].second, 0.005);
    const MmProp* energies = findProp(mol->propList.get(), "PROFILE_ENERGIES");
    ASSERT_NE(energies, nullptr);
    ASSERT_EQ(energies->rows, 37);
    EXPECT_NEAR(energies->values[18] - energies->values[0], r.rows[18].second - r.rows[0].second, 0.005);
    const MmProp* coords = findProp(mol->propList.get(), "PROFILE_COORDS");
    ASSERT_NE(coords, nullptr);
    EXPECT_EQ(coords->rows * 1000 + coords->cols, 37 * 1000 + 42);
}

// FFTEST on ethane's C-C distance: 7 points V +- 0.01 Å, R0 and K" equal the five-point formulas on RDKit's
// relaxed energies, one plus six fit rows.
TEST_F(CoordinateDriving, EthaneBondFitMatchesRdkitDifferences) {
    const Reference& r = refs_.at("ethane");
    MmMoleculePtr mol = build(r, "MMFF94 FFTEST DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1 NOSYMTRY");
    ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 1.5, 0, 1.5, 1.5, 1), 0);
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);  // the run's set-up gives GENSTEPS its defaults
    ASSERT_EQ(drive(mol.get()), "");
    const std::string text = capturedText();
    const auto table = rows(text);
    ASSERT_EQ(table.size(), 7u) << text;
    // Our relaxed energies are RDKit's to 1e-3 kcal/mol (the held length is met to about 1e-4 Å); the second
    // difference magnifies that by 1/delta^2 (about 1e5), so K" is checked against the five-point formula on
    // our printed energies, R0 against RDKit's minimum.
    const double d = r.rows[1].first - r.rows[0].first;
    std::vector<double> e;
    for (size_t p = 0; p < table.size(); ++p) {
        EXPECT_NEAR(table[p][0], r.rows[p].first, 2e-4) << p;
        EXPECT_NEAR(table[p][1] - table[3][1], r.rows[p].second - r.rows[3].second, 1e-3) << p;
        e.push_back(table[p][1]);
    }
    const double dm = (e[3] - e[2]) / d, dp = (e[4] - e[3]) / d;
    const double kb = (dp - dm) / d / (2 * 71.96625);
    const size_t r0At = text.find("R0 : ");
    const size_t kAt = text.find("K\" : ");
    ASSERT_NE(kAt, std::string::npos) << text;
    ASSERT_NE(r0At, std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(r0At + 5, 12)), r.rows[3].first, 1e-3 * r.rows[3].first);
    EXPECT_NEAR(std::stod(text.substr(kAt + 5, 12)), kb, 1e-3 * kb) << text;
    const MmProp* edat = findProp(mol->propList.get(), "PROFILE_FFFIT_EDAT");
    const MmProp* geometries = findProp(mol->propList.get(), "PROFILE_FFFIT_COORDS");
    ASSERT_NE(edat, nullptr);
    ASSERT_NE(geometries, nullptr);
    EXPECT_EQ(edat->rows * 100 + edat->cols, 7 * 100 + 4);
    EXPECT_EQ(geometries->rows * 100 + geometries->cols, 7 * 100 + 24);
}

// A distance and an angle at its centre: a 7 x 5 grid, both fits, the stretch-bend cross terms and 1 + 6 x 2
// fit rows.
TEST_F(CoordinateDriving, EthaneBondAndAngleFitWithCrossTerms) {
    const Reference& r = refs_.at("ethane");
    MmMoleculePtr mol = build(r, "MMFF94 FFTEST DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1 NOSYMTRY");
    ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 1.5, 0, 1.5, 1.5, 1), 0);
    ASSERT_EQ(setMmDynCons(mol.get(), 2, 1, 3, 0, 110, 0, 110, 110, 1), 0);
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
    ASSERT_EQ(drive(mol.get()), "");
    const std::string text = capturedText();
    EXPECT_EQ(rows(text).size(), 35u) << text;
    for (const char* line : {"  BOND      C1   C2            K\" : ", "  ANGLE     C2   C1   H3       K\" : ",
                             "  ANG-ST    C2   C1   H3       yx : ", "  ANG-ST    C2   C1   H3       xxy: "})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    const MmProp* edat = findProp(mol->propList.get(), "PROFILE_FFFIT_EDAT");
    ASSERT_NE(edat, nullptr);
    EXPECT_EQ(edat->rows, 13);
    // Predicted energies E"x^2/2 (+ the cubic and quartic terms): 0.0093 and 0.037 kcal/mol at 0.25 and 0.5
    // sigma (kind 1), kT/2 x 2.25 = 0.335 at 1.5 sigma (kind 2).
    for (int row = 1; row < 13; ++row) {
        const double* v = &edat->values[4 * static_cast<size_t>(row)];
        if (v[0] == 1.0) {
            EXPECT_GT(v[1], 0.005) << row;
            EXPECT_LT(v[1], 0.05) << row;
        } else {
            EXPECT_NEAR(v[1], 2.25 * 0.2975 / 2, 0.1) << row;
        }
        EXPECT_EQ(v[2], (row - 1) / 6) << row;
    }
}

// A force-field profile whose minimum lies at the edge: an error, ignored only with IGNORE_WARN, and then no
// fit (the five-point stencil would leave the grid) rather than numbers read past the energies.
TEST_F(CoordinateDriving, FitOfAnEdgeMinimumGivesNoRows) {
    const Reference& r = refs_.at("ethane");
    for (bool ignore : {false, true}) {
        MmMoleculePtr mol = build(r, "MMFF94 FFTEST DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=1");
        ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 1.5, 0, 1.5, 1.56, 6), 0);
        if (ignore) mol->flags2 |= kMm2IgnoreWarn;
        ProfileGrid grid;
        grid.count = 1;
        grid.points = {7};
        grid.spacing = {0.01};
        grid.energies = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6};
        grid.geometries.assign(7 * r.coords.size(), 0.0);
        for (int p = 0; p < 7; ++p)
            std::copy(r.coords.begin(), r.coords.end(), grid.geometries.begin() + p * r.coords.size());
        grid.moving = {{1, 5, 6, 7}};
        int selected = -1;
        std::string reason;
        capturedText().clear();
        capturing() = true;
        const int rc = analyzeProfile(mol.get(), grid, &selected, 1, reason);
        capturing() = false;
        const std::string text = capturedText();
        EXPECT_NE(text.find("  !! ERROR: Minima not found at center in FF calculation.\n"), std::string::npos)
            << text;
        if (!ignore) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(reason, " Inconsistent minima in FF calculation.");
            continue;
        }
        EXPECT_EQ(rc, 0) << reason;
        EXPECT_NE(text.find("  .... Problem ignored \n"), std::string::npos) << text;
        EXPECT_NE(text.find("no fit: the minimum is too near the grid edge"), std::string::npos) << text;
        const MmProp* edat = findProp(mol->propList.get(), "PROFILE_FFFIT_EDAT");
        ASSERT_NE(edat, nullptr);
        EXPECT_EQ(edat->rows, 1);
    }
}

// The stepping methods on butane's two torsions (single points, NOOPT: rigid moves only).
TEST_F(CoordinateDriving, WalksAndRefusals) {
    struct Case {
        const char* what;
        const char* method;
        int steps1, steps2;  // 0: no second constraint
        int rows;
        const char* reason;
        const char* message;
    };
    const Case kCases[] = {
        {"one constraint ignores GRID", "DYNCONMETHOD=GRID", 10, 0, 11, "", ""},
        {"TOGETHER needs equal steps", "DYNCONMETHOD=TOGETHER", 10, 12, 0,
         " Invalid step value for constraints",
         "  dynamic constraints must have same number of steps, 10 != 12\n"},
        {"GRID 2 x 3", "DYNCONMETHOD=GRID", 2, 3, 12, "", ""},
        {"SEQ 3 + 2", "DYNCONMETHOD=SEQ", 3, 2, 6, "", ""},
        {"TOGETHER 4", "DYNCONMETHOD=TOGETHER", 4, 4, 5, "", ""},
        {"XXX 2 x 2", "DYNCONMETHOD=XXX", 2, 2, 9, "", ""},
        {"GROUP of two is refused before its first point", "DYNCONMETHOD=GROUP", 2, 2, 0,
         " Dyncon grid method #4 not implemented",
         " DYNCONMETHOD=GROUP needs three or more constraints: give GRID for a grid of two\n"},
    };
    const Reference& r = refs_.at("butane");
    for (const Case& c : kCases) {
        const std::string keys = std::string("MMFF94 SDYNCON NOOPT POSTSOLVENT=NONE PRINTLEV=1 ") + c.method;
        MmMoleculePtr mol = build(r, keys.c_str());
        mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
        ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, 0, 0, 180.0, 120.0, c.steps1), 0);
        if (c.steps2 > 0) {
            ASSERT_EQ(setMmDynCons(mol.get(), 5, 1, 2, 3, 0, 0, 60.0, 90.0, c.steps2), 0);
        }
        const std::string reason = drive(mol.get());
        const std::string text = capturedText();
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
        const auto table = rows(text);
        EXPECT_EQ(static_cast<int>(table.size()), c.rows) << c.what << "\n" << text;
        if (std::string(c.what) == "GRID 2 x 3") {
            // (axis A, axis B) indices in walk order.
            const int order[12][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1},
                                      {0, 2}, {1, 2}, {2, 2}, {2, 3}, {1, 3}, {0, 3}};
            for (int p = 0; p < 12 && p < static_cast<int>(table.size()); ++p) {
                EXPECT_NEAR(table[p][0], 180.0 - 30.0 * order[p][0], 1e-6) << p;
                EXPECT_NEAR(table[p][1], 60.0 + 10.0 * order[p][1], 1e-6) << p;
            }
        }
        if (std::string(c.what) == "SEQ 3 + 2") {
            const double first[6] = {180, 160, 140, 120, 120, 120}, second[6] = {60, 60, 60, 60, 75, 90};
            for (int p = 0; p < 6 && p < static_cast<int>(table.size()); ++p) {
                EXPECT_NEAR(table[p][0], first[p], 1e-6) << p;
                EXPECT_NEAR(table[p][1], second[p], 1e-6) << p;
            }
        }
        if (std::string(c.what) == "XXX 2 x 2") {
            for (size_t p = 1; p < table.size(); ++p) {
                const int changed = (std::fabs(table[p][0] - table[p - 1][0]) > 1e-6) +
                                    (std::fabs(table[p][1] - table[p - 1][1]) > 1e-6);
                EXPECT_EQ(changed, 1) << p;
            }
        }
    }
}

// The listing names the atoms by the molecule's labels (the force field is not set up before the first point),
// and from print level 2 on lists the atoms that move.
TEST_F(CoordinateDriving, ListsConstraintsWithAtomLabels) {
    const Reference& r = refs_.at("butane");
    MmMoleculePtr mol = build(r, "MMFF94 SDYNCON NOOPT POSTSOLVENT=NONE PRINTLEV=2");
    mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
    std::snprintf(mmAtomLabel(mol.get(), 0), static_cast<size_t>(mol->labelWidth), "%s", "Cme");
    ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, 0, 0, 180.0, 120.0, 2), 0);
    ASSERT_EQ(setMmDynCons(mol.get(), 5, 1, 2, 0, 0, 0, 110.0, 112.0, 2), 0);
    ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 0, 0, 1.52, 1.54, 2), 0);
    EXPECT_EQ(drive(mol.get()), "");
    const std::string text = capturedText();
    for (const char* line :
         {" Dihedral Move   : Cme -  C2 -  C3 -  C4  [ 2] 180.000000 .. 120.000000  : C4 H10 H11 H12 H13 H14\n",
          " Angle Constraint:  C2 - Cme -  H5  [ 2] 110.000000 .. 112.000000  : H5\n",
          " Bond Constraint :  C2 - Cme  [ 2] 1.520000 .. 1.540000  : H5 H6 H7 Cme\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// With worker threads the profile acts on the pool's launch and reap answers; any other ends the job.
TEST(ProfileSlots, OnlyLaunchAndReapAreActedOn) {
    const struct {
        int state;
        const char* reason;
    } kCases[] = {{kSlotWaitLaunch, ""},
                  {kSlotWaitReap, ""},
                  {kSlotWaitGoOn, "DEBUG: illegal value from DOPAR = -1\n"},
                  {kSlotWaitBatchDone, "DEBUG: illegal value from DOPAR = -99\n"},
                  {33, "DEBUG: illegal value from DOPAR = 33\n"}};
    for (const auto& c : kCases) {
        std::string reason;
        EXPECT_EQ(checkProfileSlotState(c.state, reason), c.reason[0] ? 1 : 0) << c.state;
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(CoordinateDriving, RefusesWhatItCannotWalk) {
    const Reference& r = refs_.at("butane");
    {
        MmMoleculePtr mol = build(r, "MMFF94 SDYNCON POSTSOLVENT=NONE PRINTLEV=1");
        EXPECT_EQ(drive(mol.get()), " No Dynamic Constraints Found");
    }
    {
        MmMoleculePtr mol = build(r, "MMFF94 SDYNCON POSTSOLVENT=NONE PRINTLEV=1");
        mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
        mol->flags3 |= kMm3NoRigidMoves;
        ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, 0, 0, 180.0, 120.0, 2), 0);
        EXPECT_EQ(drive(mol.get()), " 'NORIGIDMOVE' and 'NOOPT' cannot be used together");
    }
    {
        // GROUP of three: only as a property-archive surface, and of at most two groups of equal steps.
        struct Group {
            const char* keys;
            int steps[3];
            int rows;
            const char* reason;
        };
        const Group kGroups[] = {
            {"DYNCONMETHOD=GROUP", {2, 2, 3}, 0, " Only 2-D surfaces can (currently) be generated (c)"},
            {"DYNCONMETHOD=GROUP DO_PROPARC",
             {2, 3, 4},
             0,
             " Only 2-D surfaces can (currently) be generated (a)"},
            {"DYNCONMETHOD=GROUP DO_PROPARC", {2, 3, 2}, 12, ""},
        };
        for (const Group& g : kGroups) {
            const std::string keys =
                std::string("MMFF94 SDYNCON NOOPT POSTSOLVENT=NONE PRINTLEV=1 ") + g.keys;
            MmMoleculePtr mol = build(r, keys.c_str());
            mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
            ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, 0, 0, 180.0, 120.0, g.steps[0]), 0);
            ASSERT_EQ(setMmDynCons(mol.get(), 5, 1, 2, 3, 0, 0, 60.0, 90.0, g.steps[1]), 0);
            ASSERT_EQ(setMmDynCons(mol.get(), 12, 4, 3, 2, 0, 0, 60.0, 90.0, g.steps[2]), 0);
            EXPECT_EQ(drive(mol.get()), g.reason) << g.keys;
            EXPECT_EQ(static_cast<int>(rows(capturedText()).size()), g.rows) << capturedText();
        }
    }
    {
        // Cyclopropane's C1-C2 lies in the ring: nothing may move rigidly, and NOOPT would never reach it.
        Reference ring;
        const double c[3][2] = {{0.872, 0.0}, {-0.436, 0.755}, {-0.436, -0.755}};
        for (const auto& p : c) {
            ring.elements.push_back(6);
            ring.coords.insert(ring.coords.end(), {p[0], p[1], 0.0});
        }
        for (const auto& p : c)
            for (double z : {0.9, -0.9}) {
                ring.elements.push_back(1);
                ring.coords.insert(ring.coords.end(), {p[0] * 1.72, p[1] * 1.72, z});
            }
        MmMoleculePtr mol = build(ring, "MMFF94 SDYNCON NOOPT POSTSOLVENT=NONE PRINTLEV=1");
        mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
        ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 0, 0, 0, 0, 1.5, 1.6, 2), 0);
        EXPECT_EQ(drive(mol.get()), " Bad dynamic constraint");
        EXPECT_NE(capturedText().find(" Constraint is in a ring and cannot be applied with NOOPT\n"),
                  std::string::npos)
            << capturedText();
    }
    {
        // A start 120 degrees from the current dihedral: the warning once, before the first point.
        MmMoleculePtr mol = build(r, "MMFF94 SDYNCON NOOPT POSTSOLVENT=NONE PRINTLEV=1");
        mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
        ASSERT_EQ(setMmDynCons(mol.get(), 1, 2, 3, 4, 0, 0, 60.0, 80.0, 2), 0);
        EXPECT_EQ(drive(mol.get()), "");
        const std::string text = capturedText();
        const size_t warn =
            text.find("WARNING: First requested dihedral 60.0 very different from current value");
        ASSERT_NE(warn, std::string::npos) << text;
        EXPECT_EQ(text.find("WARNING: First requested", warn + 1), std::string::npos);
        EXPECT_LT(warn, text.find("   1 ) "));
    }
}

}  // namespace
