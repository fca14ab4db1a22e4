// The ring list and the chirality signs on the MMFF94 validation suite, against RDKit's answers
// (tests/data/rdkit_suite.txt, written by tools/make_conformer_test_data.py).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "testsupport/test_support.h"

using zq::conformers::bondSkipRule;
using zq::conformers::buildMmRingList;
using zq::conformers::countDistinctBranches;
using zq::conformers::findBondRingPath;
using zq::conformers::findFlipBonds;
using zq::conformers::findSmallestRingOf;
using zq::conformers::getChiralSign;
using zq::conformers::kKeepBond;
using zq::conformers::kSkipAmide;
using zq::conformers::kSkipEster;
using zq::conformers::kSkipLinear;
using zq::conformers::kSkipMethyl;
using zq::conformers::kSkipNitro;
using zq::conformers::kSkipNotSingle;

namespace {

// The reference answers for one molecule. ringSizes has one entry per atom in atom order, 0 for an
// atom in no ring.
struct RdkitAnswers {
    std::vector<int> ringSizes;
    std::set<int> stereoCentres;              // 0-based
    std::set<std::pair<int, int>> rotatable;  // strict rotatable bonds, 0-based atoms, smaller first
};

// Reads one molecule per line, as four fields split by semicolons with blanks inside a field. A
// line "A;0 6 6;2;1-3" gives ring sizes {0, 6, 6}, stereo centre {1} and rotatable bond {(0, 2)},
// because the file counts atoms from 1 and the sets from 0.
std::map<std::string, RdkitAnswers> readRdkitSuite() {
    std::map<std::string, RdkitAnswers> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/rdkit_suite.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, sizes, centres, bonds;
        std::getline(fields, name, ';');
        std::getline(fields, sizes, ';');
        std::getline(fields, centres, ';');
        std::getline(fields, bonds, ';');
        RdkitAnswers& a = out[name];
        // An empty or absent field leaves its string empty, so its loop below adds nothing and the
        // molecule still gets an entry.
        std::istringstream s(sizes), c(centres), b(bonds);
        for (int v = 0; s >> v;) a.ringSizes.push_back(v);
        for (int v = 0; c >> v;) a.stereoCentres.insert(v - 1);
        for (std::string pair; b >> pair;) {
            const size_t dash = pair.find('-');
            a.rotatable.insert({std::stoi(pair.substr(0, dash)) - 1, std::stoi(pair.substr(dash + 1)) - 1});
        }
    }
    return out;
}

// Loads the suite and the reference answers once for all tests of the fixture. The tests build a
// fresh molecule from each suite entry, so changing its coordinates or settings does not reach
// another test.
class SuiteComparison : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        suite_ = new std::vector<zq::test::SuiteMolecule>(
            zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz"));
        rdkit_ = new std::map<std::string, RdkitAnswers>(readRdkitSuite());
    }
    static void TearDownTestSuite() {
        delete suite_;
        delete rdkit_;
    }
    // Static because SetUpTestSuite runs before a fixture object exists; the fixture owns both
    // objects and frees them in TearDownTestSuite.
    static std::vector<zq::test::SuiteMolecule>* suite_;
    static std::map<std::string, RdkitAnswers>* rdkit_;
};
std::vector<zq::test::SuiteMolecule>* SuiteComparison::suite_ = nullptr;
std::map<std::string, RdkitAnswers>* SuiteComparison::rdkit_ = nullptr;

TEST_F(SuiteComparison, SmallestRingOfEveryAtomMatchesRdkit) {
    ASSERT_EQ(suite_->size(), 761u);
    int compared = 0;
    for (const zq::test::SuiteMolecule& m : *suite_) {
        const auto found = rdkit_->find(m.name);
        ASSERT_NE(found, rdkit_->end()) << m.name;
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        // The ring list has to be built first: the index returned by findSmallestRingOf below
        // points into confRings.
        ASSERT_EQ(buildMmRingList(mol.get()), 1);
        ASSERT_EQ(found->second.ringSizes.size(), static_cast<size_t>(mol->nAtoms)) << m.name;
        for (int atom = 0; atom < mol->nAtoms; ++atom) {
            const int ring = findSmallestRingOf(mol.get(), atom);
            // A negative index means the atom is in no ring, which becomes size 0 to match the
            // reference.
            const int size = ring < 0 ? 0 : mol->search.confRings[static_cast<size_t>(ring)].count();
            EXPECT_EQ(size, found->second.ringSizes[static_cast<size_t>(atom)])
                << m.name << " atom " << atom + 1;
            ++compared;
        }
    }
    // Guards against a run that passes because hardly an atom was compared.
    EXPECT_GT(compared, 10000);
}

// Why RDKit calls a centre possible that has two alike branches here: the two alike branches are its
// ring bonds (cis/trans ring stereo, as in a 1,4-disubstituted cyclohexane). "" otherwise.
std::string explainRdkitOnly(const MmMolecule* mol, int atom) {
    const std::vector<int32_t> nb = zq::conformers::bondListNeighbours(mol, atom);
    for (size_t i = 0; i < nb.size(); ++i)
        for (size_t j = i + 1; j < nb.size(); ++j) {
            // Each pair of neighbours is tested on its own; four neighbours give up to six pairs.
            // A count of 1 distinct branch means the two are alike.
            int32_t pair[2] = {nb[i], nb[j]};
            if (countDistinctBranches(mol, pair, 2, atom) != 1) continue;
            // Both bonds must have a ring path. Two alike open-chain branches, such as two
            // methyls, explain nothing and the search goes on.
            if (findBondRingPath(mol, atom, nb[i]).count() > 0 &&
                findBondRingPath(mol, atom, nb[j]).count() > 0)
                return "ring";
        }
    return "";
}

// The comparison is strict one way: a centre found here must be one of RDKit's. RDKit may have
// more, but each extra needs a reason, and the reasons are counted so that a shift between them
// shows.
TEST_F(SuiteComparison, FourNeighbourStereoCentresMatchRdkit) {
    int centres = 0, ring = 0, listed = 0;
    for (const zq::test::SuiteMolecule& m : *suite_) {
        const RdkitAnswers& rd = rdkit_->at(m.name);
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        std::set<int> ours;
        std::vector<int> signs(static_cast<size_t>(mol->nAtoms), 0);
        for (int atom = 0; atom < mol->nAtoms; ++atom) {
            // A sign of 0 means no stereo centre; the others are 1 and 2. They are kept for the
            // mirror-image check below.
            signs[static_cast<size_t>(atom)] = getChiralSign(mol.get(), atom, 2);
            if (signs[static_cast<size_t>(atom)] != 0) ours.insert(atom);
        }
        centres += static_cast<int>(ours.size());
        for (int atom : ours) EXPECT_TRUE(rd.stereoCentres.count(atom)) << m.name << " atom " << atom + 1;
        for (int atom : rd.stereoCentres) {
            if (ours.count(atom)) continue;
            std::string why = explainRdkitOnly(mol.get(), atom);
            // RDKit 2022.09 calls this carbon possible though its two CH2-S-SO3 branches are the same.
            if (m.name == "DONFOB" && atom + 1 == 14) why = "listed";
            EXPECT_NE(why, "") << m.name << " atom " << atom + 1 << ": RDKit's centre is not explained";
            ring += why == "ring" ? 1 : 0;
            listed += why == "listed" ? 1 : 0;
        }
        // The mirror image has every sign the other way round.
        for (size_t k = 0; k < mol->coords.size(); k += 3) mol->coords[k] = -mol->coords[k];
        // 3 - sign swaps 1 and 2. The molecule was mirrored in place, which is harmless to later
        // rounds since each builds its own.
        for (int atom : ours)
            EXPECT_EQ(getChiralSign(mol.get(), atom, 2), 3 - signs[static_cast<size_t>(atom)]);
    }
    // Counts of the suite at the time of writing: a change shows up here first.
    EXPECT_EQ(centres, 517);
    EXPECT_EQ(ring, 70);
    EXPECT_EQ(listed, 1);
}

// Why a bond of the rule-set-0 selection and RDKit's strict rotatable bonds differ, from the selection's
// log and its pass-2 rules; "" when nothing explains it.
std::string explainRotatable(MmMolecule* mol, const std::vector<int32_t>& codes, int bond, bool ours,
                             const std::string& log) {
    // The width of 3 and the closing blank must match the log text. Bond index 4 becomes "  5 ",
    // and the blank keeps bond 5 from matching a longer number such as 50.
    char number[16];
    std::snprintf(number, sizeof number, "%3d ", bond + 1);
    const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
    // True when the end carries nothing but hydrogens besides the other atom, and also when it has
    // no further neighbour.
    const auto hydrogenEnd = [&](int end, int other) {
        for (int32_t x : zq::conformers::bondListNeighbours(mol, end))
            if (x != other && mol->atomicNumber[static_cast<size_t>(x)] != 1) return false;
        return true;
    };
    if (ours) {
        // Without its line in the log the selection is unexplained, and the empty answer makes the
        // test fail.
        if (log.find(std::string(" found bond ") + number) == std::string::npos) return "";
        // Kept in pass 2; RDKit counts no bond to an end that only carries hydrogens.
        if (hydrogenEnd(b.atomA, b.atomB) || hydrogenEnd(b.atomB, b.atomA)) return "hydrogen rotor";
        // RDKit takes no bond of an acyl-like carbon (three heavy neighbours, a double bond to N, O or S and
        // an open single bond to N, O or S) or of the N, O or S on its open single bond; the amide and
        // ester rules here are narrower.
        const auto z = [&](int atom) { return mol->atomicNumber[static_cast<size_t>(atom)]; };
        const auto hetero = [&](int atom) { return z(atom) == 7 || z(atom) == 8 || z(atom) == 16; };
        const auto openBond = [&](int x, int y) { return findBondRingPath(mol, x, y).count() == 0; };
        // In acetic acid the carboxyl carbon has CH3, =O and OH: three heavy neighbours, a double
        // and an open single bond, so it qualifies. In formamide the carbon has only two heavy
        // neighbours and does not.
        const auto acylCarbon = [&](int c) {
            if (z(c) != 6) return false;
            int heavy = 0;
            bool doubleBond = false, singleBond = false;
            for (int32_t k : zq::conformers::atomBonds(mol, c)) {
                const MmBond& other = mol->bonds[static_cast<size_t>(k)];
                const int x = zq::conformers::otherBondAtom(other, c);
                heavy += z(x) != 1 ? 1 : 0;
                doubleBond = doubleBond || (other.order == 2 && hetero(x));
                singleBond = singleBond || (other.order == 1 && hetero(x) && openBond(c, x));
            }
            return heavy == 3 && doubleBond && singleBond;
        };
        // Covers the far side of the group: in an open-chain amide, the bond from N to its alkyl
        // carbon is explained through the acyl carbon on the other side of N.
        const auto acylPartner = [&](int y) {
            if (!hetero(y)) return false;
            for (int32_t k : zq::conformers::atomBonds(mol, y)) {
                const MmBond& other = mol->bonds[static_cast<size_t>(k)];
                const int c = zq::conformers::otherBondAtom(other, y);
                if (other.order == 1 && acylCarbon(c) && openBond(c, y)) return true;
            }
            return false;
        };
        for (int end : {b.atomA, b.atomB})
            if (acylCarbon(end) || acylPartner(end)) return "C(=X)-Y";
        // Reached only when the acyl test has failed for both ends; a triple bond at either end is
        // enough.
        for (int end : {b.atomA, b.atomB})
            for (int32_t k : zq::conformers::atomBonds(mol, end))
                if (mol->bonds[static_cast<size_t>(k)].order == 3) return "triple bond, bent";
        return "";
    }
    // For a bond only RDKit has, the skip rule is asked again with the codes findFlipBonds filled
    // for this molecule, so the reason comes from the rule itself.
    switch (bondSkipRule(mol, codes, bond, 0, 0)) {
        case kSkipNotSingle:
            return "not single";
        case kSkipNitro:
            return "nitro";
        case kSkipAmide:
            return "amide";
        case kSkipEster:
            return "ester";
        case kSkipMethyl:
            return "methyl";
        case kSkipLinear:
            return "linear";
        // The rules kept this bond, so a later step must have removed it; the log search below
        // finds which one.
        case kKeepBond:
            break;
        // A code not listed above counts as unexplained and fails the test.
        default:
            return "";
    }
    for (const char* removal : {" removing symmetric bond ", " removing special group bond "}) {
        // Both removal texts have an s at index 10, so index 11 decides: y for symmetric, p for
        // special.
        if (log.find(std::string(removal) + number) != std::string::npos)
            return removal[10] == 's' && removal[11] == 'y' ? "symmetric end" : "special group";
    }
    return "";
}

// Each bond on which the two selections differ must get a reason, and the tally per reason must
// equal the expected table exactly, so a new kind of difference fails as well as a changed count.
TEST_F(SuiteComparison, RuleSetZeroAgainstRdkitStrictRotatableBonds) {
    std::map<std::string, int> reasons;
    int selected = 0;
    for (const zq::test::SuiteMolecule& m : *suite_) {
        const RdkitAnswers& rd = rdkit_->at(m.name);
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        mol->search.confSelectionRule = 0;
        // explainRotatable searches the selection's messages, so they must be switched on before
        // findFlipBonds runs.
        mol->debugPrintFlags = 4;  // DEBUGPRINT_BRSELECT
        std::vector<int32_t> folds, codes;
        std::string log;
        {
            // The capture lives only in this block; its text is copied out before it ends.
            zq::test::MessageCapture capture;
            ASSERT_EQ(findFlipBonds(mol.get(), folds, codes), 1) << m.name;
            log = capture.text();
        }
        // folds runs parallel to the molecule's bonds, and a value above 0 marks a selected bond.
        for (size_t k = 0; k < folds.size(); ++k) {
            const MmBond& b = mol->bonds[k];
            const bool ours = folds[k] > 0;
            // The pair is looked up in the bond's stored atom order, so it matches only if atomA
            // is the smaller atom, as in the reference set.
            const bool theirs = rd.rotatable.count({b.atomA, b.atomB}) > 0;
            selected += ours ? 1 : 0;
            if (ours == theirs) continue;
            const std::string why = explainRotatable(mol.get(), codes, static_cast<int>(k), ours, log);
            EXPECT_NE(why, "") << m.name << " bond " << b.atomA + 1 << "-" << b.atomB + 1
                               << (ours ? " selected here only" : " RDKit's only");
            // An unexplained bond is tallied too, under a bare prefix, so it also upsets the table
            // below.
            ++reasons[(ours ? "ours: " : "rdkit: ") + why];
        }
    }
    // The suite at the time of writing: 1509 bonds selected; every difference explained, by kind.
    const std::map<std::string, int> kExpected = {
        {"ours: C(=X)-Y", 116},       {"ours: hydrogen rotor", 299}, {"ours: triple bond, bent", 1},
        {"rdkit: amide", 8},          {"rdkit: ester", 2},           {"rdkit: nitro", 93},
        {"rdkit: symmetric end", 24},
    };
    // The table has 116 + 299 + 1 = 416 bonds selected here only and 8 + 2 + 93 + 24 = 127 of
    // RDKit's only. With 1509 selected, 1509 - 416 = 1093 bonds are common to both.
    EXPECT_EQ(reasons, kExpected);
    EXPECT_EQ(selected, 1509);
}

}  // namespace
