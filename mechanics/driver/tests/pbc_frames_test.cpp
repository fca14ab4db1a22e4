// The periodic fragment driver on stored frames of a water box taken along a dynamics run: energies, virial
// and gradient as the earlier, brute-force list code gave them (tools/pbc_frames.sh made the file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "testsupport/test_support.h"

using zq::driver::setupMmForceField;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace zq::nonbonded {
namespace {

// Relative to each stored value (energies, virial) or to the largest gradient component: the new walk
// sums the same pairs in the same order, with reciprocals taken once a pair, so only rounding differs.
constexpr double kRelTol = 1e-9;

struct Frame {
    double e14 = 0.0, v14 = 0.0, elec = 0.0, vdw = 0.0, virial = 0.0;
    std::vector<double> x, g;
};

struct FrameFile {
    std::string input;
    std::vector<Frame> frames;
};

FrameFile readFrames(const std::string& path) {
    FrameFile out;
    const std::string text = zq::test::readFile(path);
    size_t pos = 0;
    auto line = [&]() {
        const size_t eol = text.find('\n', pos);
        std::string l = text.substr(pos, eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 1;
        return l;
    };
    std::istringstream head(line());
    std::string word;
    size_t bytes = 0;
    head >> word >> bytes;
    out.input = text.substr(pos, bytes);
    pos += bytes;
    std::istringstream sizes(line());
    size_t count = 0;
    int atoms = 0;
    sizes >> word >> count >> word >> atoms;
    for (size_t k = 0; k < count; ++k) {
        Frame f;
        std::istringstream e(line());
        e >> word >> f.e14 >> f.v14 >> f.elec >> f.vdw >> f.virial;
        for (int a = 0; a < atoms; ++a) {
            std::istringstream row(line());
            double v[6];
            for (double& c : v) row >> c;
            f.x.insert(f.x.end(), v, v + 3);
            f.g.insert(f.g.end(), v + 3, v + 6);
        }
        out.frames.push_back(std::move(f));
    }
    return out;
}

class PbcFramesTest : public ShippedMmffTest {};

// The stored box read and set up as a run sets it up; null, with the failure recorded, when it cannot be.
MmMoleculePtr setUpBox(const FrameFile& file) {
    std::string input = file.input;
    std::unique_ptr<FILE, int (*)(FILE*)> in(fmemopen(input.data(), input.size(), "r"), fclose);
    int32_t status = -1;
    char title[zq::molecule_io::kTitleBufferSize] = {};
    MmMoleculePtr mol(zq::molecule_io::readMmFile(in.get(), " ", title, 0, &status));
    if (!mol || status != 0 || zq::driver::checkRun(mol.get()) != 0) {
        ADD_FAILURE() << "the stored box does not read (status " << status << ")";
        return nullptr;
    }
    const int n = mol->nAtoms;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * n), g(x.size(), 0.0);
    int nCons = mol->nConstraints, limit = 0, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0;
    double e = 0.0, norm = 0.0;
    setupMmForceField(mol.get(), x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr, &extra,
                      &cycles, &e, &norm, &charge, &status, &flags);
    if (status != 0 || !mol->forceField) {
        ADD_FAILURE() << "the stored box does not set up (status " << status << ")";
        return nullptr;
    }
    return mol;
}

// 125 waters (375 atoms, 15.5 Å cube, cut-off 7.75 Å) at steps 50, 100, 150 and 200 of an NVE run,
// evaluated in that order on one set-up, so the list is rebuilt between frames as in the run.
TEST_F(PbcFramesTest, WaterBoxFramesMatchTheBruteForceList) {
    const FrameFile file = readFrames(std::string(ZQ_TEST_DATA) + "/pbc_water_frames.txt");
    ASSERT_EQ(file.frames.size(), 4u);
    MmMoleculePtr mol = setUpBox(file);
    ASSERT_TRUE(mol);
    const int n = mol->nAtoms;
    ASSERT_EQ(file.frames[0].x.size(), 3 * static_cast<size_t>(n));
    MmForceField* ff = mol->forceField.get();
    for (size_t k = 0; k < file.frames.size(); ++k) {
        const Frame& want = file.frames[k];
        std::vector<double> g(want.g.size(), 0.0);
        double e14 = 0.0, v14 = 0.0, elec = 0.0, vdw = 0.0, virial = 0.0;
        calcNbClassPairs(ff->pairSets, want.x.data(), 0.75, ff->atomCharge.data(),
                                     ff->vdwClass.data(), ff->vdwRTable.data(), ff->vdwEpsTable.data(), 1, 0,
                                     0, &e14, &v14, g.data(), nullptr, nullptr, &virial, ff);
        const zq::molecule::AtomPairSet& list = ff->pairSets[1];
        EXPECT_EQ(calcNbPeriodic(want.x.data(), mol->periodic.groupCentres.data(), 1.0, ff->atomCharge.data(),
                       ff->vdwClass.data(), ff->vdwRTable.data(), ff->vdwEpsTable.data(), 1,
                       list.nbIndex.data(), list.nbPairData.data(), &elec, &vdw, g.data(), nullptr, nullptr,
                       &virial, ff), 0);
        const double got[] = {e14, v14, elec, vdw, virial};
        const double stored[] = {want.e14, want.v14, want.elec, want.vdw, want.virial};
        for (int c = 0; c < 5; ++c)
            EXPECT_NEAR(got[c], stored[c], kRelTol * std::fabs(stored[c])) << k << " " << c;
        double largest = 0.0, worst = 0.0;
        for (size_t c = 0; c < g.size(); ++c) {
            largest = std::max(largest, std::fabs(want.g[c]));
            worst = std::max(worst, std::fabs(g[c] - want.g[c]));
        }
        EXPECT_GT(largest, 0.0);
        EXPECT_LE(worst, kRelTol * largest) << "frame " << k;
    }
}

// The vectorised lane walks (the default) and the pair walk that records contacts (FLAG_COLL) sum the same
// pairs: on a stored frame, with unequal atom weights so that the switch derivative is spread by weight,
// they agree to rounding. The cases take each lane walk: waters that all repeat the first one (classes and
// charges laid out once), three-atom fragments that do not (one charge changed), and fragments of unequal
// size (two waters as one fragment: its rows meet their partners in two tiles). Relative to each value or
// to the largest gradient component.
constexpr double kWalkTol = 1e-11;

struct WalkCase {
    const char* name;
    void (*change)(MmMolecule& mol);
};

void noChange(MmMolecule&) {}

void changeOneCharge(MmMolecule& mol) {
    mol.forceField->atomCharge[4] *= 1.1;  // the first hydrogen of the second water
}

// Waters 0 and 1 as one fragment; the list is remade over the new fragments on the next evaluation.
void mergeTwoWaters(MmMolecule& mol) {
    auto& first = mol.periodic.groupFirstAtom;
    auto& last = mol.periodic.groupLastAtom;
    last[0] = last[1];
    first.erase(first.begin() + 1);
    last.erase(last.begin() + 1);
    --mol.periodic.nGroups;
    mol.periodic.listDisplacement = 1e3;
}

TEST_F(PbcFramesTest, LaneAndPairWalksAgree) {
    const FrameFile file = readFrames(std::string(ZQ_TEST_DATA) + "/pbc_water_frames.txt");
    ASSERT_FALSE(file.frames.empty());
    const WalkCase cases[] = {
        {"repeating waters", noChange}, {"one charge changed", changeOneCharge}, {"unequal fragments", mergeTwoWaters}};
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        MmMoleculePtr mol = setUpBox(file);
        ASSERT_TRUE(mol);
        const int n = mol->nAtoms;
        MmForceField* ff = mol->forceField.get();
        ASSERT_EQ(mol->periodic.atomWeights.size(), static_cast<size_t>(n));
        for (int a = 0; a < n; ++a) mol->periodic.atomWeights[static_cast<size_t>(a)] = a % 3 == 0 ? 16.0 : 1.0;
        c.change(*mol);
        const Frame& frame = file.frames.back();
        struct Sums {
            double elec = 0.0, vdw = 0.0, virial = 0.0;
            std::vector<double> g;
        };
        auto evaluate = [&](int flagCollisions) {
            mol->periodic.flagCollisions = flagCollisions;
            Sums s;
            s.g.assign(frame.g.size(), 0.0);
            const zq::molecule::AtomPairSet& list = ff->pairSets[1];
            EXPECT_EQ(calcNbPeriodic(frame.x.data(), mol->periodic.groupCentres.data(), 1.0, ff->atomCharge.data(),
                                     ff->vdwClass.data(), ff->vdwRTable.data(), ff->vdwEpsTable.data(), 1,
                                     list.nbIndex.data(), list.nbPairData.data(), &s.elec, &s.vdw, s.g.data(),
                                     nullptr, nullptr, &s.virial, ff),
                      0);
            return s;
        };
        const Sums pairs = evaluate(1);
        EXPECT_TRUE(mol->periodic.pbcPairs[0]);  // the pair walk ran: it records contacts
        const Sums lanes = evaluate(0);
        EXPECT_FALSE(mol->periodic.pbcPairs[0]);
        EXPECT_NEAR(lanes.elec, pairs.elec, kWalkTol * std::fabs(pairs.elec));
        EXPECT_NEAR(lanes.vdw, pairs.vdw, kWalkTol * std::fabs(pairs.vdw));
        EXPECT_NEAR(lanes.virial, pairs.virial, kWalkTol * std::fabs(pairs.virial));
        double largest = 0.0, worst = 0.0;
        for (size_t k = 0; k < pairs.g.size(); ++k) {
            largest = std::max(largest, std::fabs(pairs.g[k]));
            worst = std::max(worst, std::fabs(lanes.g[k] - pairs.g[k]));
        }
        EXPECT_GT(largest, 0.0);
        EXPECT_LE(worst, kWalkTol * largest);
    }
}

}  // namespace
}  // namespace zq::nonbonded
