// Tests of the conformer similarity grades, the torsion and alignment measures, the atom mappings and the
// three-centre symmetry test.
#include "mechanics/conformers/similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/mappings.h"
#include "mechanics/conformers/tests/conf_fixtures.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::conformers::alignScore;
using zq::conformers::alignSimilarity;
using zq::conformers::classifySimilarity;
using zq::conformers::findAtomMappings;
using zq::conformers::kConfNearTorsions;
using zq::conformers::kExactlySimilar;
using zq::conformers::kNearlySimilar;
using zq::conformers::kNotSimilar;
using zq::conformers::kSymmetricallySimilar;
using zq::conformers::mappingRowLimit;
using zq::conformers::maxBondTorsionDiff;
using zq::conformers::maxFlipTorsionDiff;
using zq::conformers::maxFlipTorsionDiffAlt;
using zq::conformers::similarityVerbosity;
using zq::conformers::threeCentreSymTest;

namespace {

using zq::conformers::test::chainCoords;
using zq::conformers::test::chainMolecule;

// The torsion measures answer in radians, while the angles in these tests are written in degrees.
constexpr double kDeg = M_PI / 180.0;

// A molecule of the given elements and 1-based bonds; atoms spread along x (positions do not matter).
MmMoleculePtr graphMolecule(const std::vector<int>& elements, const std::vector<std::pair<int, int>>& bonds) {
    // setMmAtom and setMmBond count atoms from 1, so index a goes in as a + 1, while the bond
    // pairs are passed on as written. Every bond is entered with the same order, so the two
    // oxygens of a nitro group differ in nothing.
    int status = -1;
    const int n = static_cast<int>(elements.size());
    MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
    for (int a = 0; a < n; ++a) {
        const double xyz[3] = {1.5 * a, 0.1 * (a % 3), 0.0};
        setMmAtom(mol.get(), a + 1, elements[static_cast<size_t>(a)], nullptr, nullptr, xyz, 1);
    }
    for (const auto& b : bonds) setMmBond(mol.get(), b.first, b.second, 1);
    return mol;
}

// A centre atom (element c) with n leaves (element leaf), the leaves bonded to it.
MmMoleculePtr star(int c, int leaf, int n) {
    std::vector<int> elements{c};
    std::vector<std::pair<int, int>> bonds;
    for (int k = 0; k < n; ++k) {
        elements.push_back(leaf);
        bonds.emplace_back(1, k + 2);
    }
    return graphMolecule(elements, bonds);
}

// Two stars joined at their centres: C with a Cl leaves, Si with b Br leaves.
MmMoleculePtr twoStars(int a, int b) {
    // The centres differ in element, and so do the two kinds of leaf, so no symmetry can exchange
    // the stars: each group of leaves permutes on its own, even when a equals b. After push_back
    // the size is the 1-based number of the new leaf.
    std::vector<int> elements{6, 14};
    std::vector<std::pair<int, int>> bonds{{1, 2}};
    for (int k = 0; k < a; ++k) {
        elements.push_back(17);
        bonds.emplace_back(1, static_cast<int>(elements.size()));
    }
    for (int k = 0; k < b; ++k) {
        elements.push_back(35);
        bonds.emplace_back(2, static_cast<int>(elements.size()));
    }
    return graphMolecule(elements, bonds);
}

TEST(AlignScore, Types) {
    struct Case {
        int type, mode, n, matched, status;
        double expected;
    };
    const double score = 0.4, score2 = 0.7;
    // Types 4 and 5 count the unmatched atoms, 10 - 7 = 3, and modes 3 and 4 add the score on top:
    // 3.4. A status of -1 costs one more, 4.4, while a status of 1 costs nothing. Type 9 gives the
    // plain score, as type 1 does.
    const Case kCases[] = {
        {1, 1, 10, 7, 0, score},       {2, 1, 10, 7, 0, score2},       {3, 3, 10, 7, 0, 10 * score},
        {4, 1, 10, 7, 0, 3.0},         {5, 1, 10, 7, 0, 3.0},          {4, 3, 10, 7, 0, 3.0 + score},
        {4, 4, 10, 7, 0, 3.0 + score}, {4, 4, 10, 7, -1, 4.0 + score}, {5, 3, 10, 7, 1, 3.0 + score},
        {9, 1, 10, 7, 0, score},
    };
    for (const Case& c : kCases)
        EXPECT_DOUBLE_EQ(alignScore(c.type, c.mode, c.n, c.matched, c.status, score, score2), c.expected)
            << c.type << " " << c.mode << " " << c.status;
}

TEST(SimilarityVerbosity, PrintLevelOrTheSimTopic) {
    struct Case {
        int printLevel;
        uint32_t topics;
        int expected;
    };
    // Above print level 4 the verbosity is the level less 4: 7 gives 3. At 4 or below, topic 3 is
    // looked for in the lower three bytes and gives 1, plus whatever the highest byte holds:
    // 0x04000003 gives 1 + 4 = 5. 0x0201 names topics 1 and 2 only, so it stays at 0.
    const Case kCases[] = {
        {7, 0, 3},
        {5, 0, 1},
        {4, 0, 0},
        {4, 0x03u, 1},
        {0, 0x04000003u, 5},  // DEBUGPRINT_SIM=5: the topic in the lowest byte, 5 - 1 in the
                              // highest
        {0, 0x0301u, 1},
        {0, 0x030201u, 1},
        {0, 0x0201u, 0},
    };
    MmMoleculePtr mol = chainMolecule(180.0);
    for (const Case& c : kCases) {
        setMmPrintLevel(mol.get(), c.printLevel);
        mol->debugPrintFlags = c.topics;
        EXPECT_EQ(similarityVerbosity(mol.get()), c.expected) << c.printLevel << " " << c.topics;
    }
}

// The plain difference of 179 and -179 is 358 degrees; taken the short way round it is 2. Without
// the wrap, two nearly equal structures would look far apart.
TEST(TorsionDiff, WrapsAcrossPi) {
    MmMoleculePtr mol = chainMolecule(179.0);
    const std::vector<double> a = chainCoords(179.0), b = chainCoords(-179.0);
    EXPECT_NEAR(maxFlipTorsionDiff(mol.get(), a.data(), b.data(), nullptr), 2.0 * kDeg, 1e-9);
    EXPECT_NEAR(maxBondTorsionDiff(mol.get(), a.data(), b.data()), 2.0 * kDeg, 1e-9);
    MmMoleculePtr rigid = chainMolecule(179.0, false);
    EXPECT_EQ(maxFlipTorsionDiff(rigid.get(), a.data(), b.data(), nullptr), 0.0);
}

// The chain C1-C2-C3-C4 with a fifth carbon on C3: C4 at dihedral phi4 and C5 at phi5 about C2-C3.
std::vector<double> forkCoords(double phi4, double phi5) {
    // chainCoords gives four atoms as 12 numbers, and offset 9 is where the fourth begins.
    // Appending the second chain's fourth atom as a fifth relies on the first three atoms standing
    // in the same place for both angles.
    std::vector<double> xyz = chainCoords(phi4);
    const std::vector<double> other = chainCoords(phi5);
    xyz.insert(xyz.end(), other.begin() + 9, other.end());
    return xyz;
}

TEST(TorsionDiff, AlternativeAtomsTakeTheClosestChoice) {
    MmMoleculePtr mol = graphMolecule({6, 6, 6, 6, 6}, {{1, 2}, {2, 3}, {3, 4}, {3, 5}});
    mol->search.rotBonds = {1};  // C2-C3
    mol->search.nRotBonds = 1;
    // b is a with the places of C4 and C5 exchanged, so read atom by atom the torsion differs by
    // 120 degrees, and read with the swap it does not differ at all.
    const std::vector<double> a = forkCoords(60.0, -60.0), b = forkCoords(-60.0, 60.0);
    // C4 and C5 stand for each other, whichever of them is the torsion's outer atom.
    const int forC4[1] = {4}, forC5[1] = {3};
    // Alternatives are 0-based atom indices; an atom whose count is 0 or -1 needs no list.
    const int* lists[5] = {nullptr, nullptr, nullptr, forC4, forC5};
    struct Case {
        const char* what;
        std::vector<int> counts;
        bool flip;  // the out-of-plane record C1 C2 C3 C4
        double expected;
    };
    // With a count of -1 on an atom of the torsion the measure answers 4 pi. That is more than any
    // wrapped difference, which cannot exceed pi, so the pair stands apart from every real result.
    // The out-of-plane record takes its atoms as recorded, so it still sees 120 degrees where the
    // torsion sees 0.
    const Case kCases[] = {
        {"no alternatives", {0, 0, 0, 0, 0}, false, 120.0 * kDeg},
        {"C4 and C5 swapped", {0, 0, 0, 1, 1}, false, 0.0},
        {"swapped, the flip as recorded", {0, 0, 0, 1, 1}, true, 120.0 * kDeg},
        {"C1 without a choice", {-1, 0, 0, 1, 1}, false, 4.0 * M_PI},
        {"C2 without a choice", {0, -1, 0, 1, 1}, false, 4.0 * M_PI},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The molecule is shared by the cases, so the flip list is reset each time; a record left
        // from the case before would change the result.
        mol->search.pyramidFlips.assign(c.flip ? 1 : 0, MmConstraint());
        if (c.flip) {
            MmConstraint& r = mol->search.pyramidFlips[0];
            r.kind = 8, r.atoms[0] = 1, r.atoms[1] = 2, r.atoms[2] = 3, r.atoms[3] = 4;
        }
        mol->search.nPyramidFlips = c.flip ? 1 : 0;
        EXPECT_NEAR(maxFlipTorsionDiffAlt(mol.get(), a.data(), b.data(), c.counts.data(), lists), c.expected,
                    1e-9);
    }
    // Without alternatives it is the unmapped measure.
    mol->search.nPyramidFlips = 0;
    EXPECT_NEAR(maxFlipTorsionDiffAlt(mol.get(), a.data(), b.data(), nullptr, nullptr),
                maxFlipTorsionDiff(mol.get(), a.data(), b.data(), nullptr), 1e-12);
}

TEST(ClassifySimilarity, EnergyTolerancesStrictAndLoose) {
    // 100 atoms: strict min(0.2, 0.5) = 0.2, loose min(10, 2.0) = 2.0.
    MmMoleculePtr mol = star(6, 1, 99);
    // 100 atoms times 3 coordinates. Both sides get the same set, so only the energies can decide
    // the grade.
    const std::vector<double> xyz(mol->coords.begin(), mol->coords.begin() + 300);
    struct Case {
        int engineMode;
        double eA, eB;
        int expected;
    };
    // A gap of 0.4 fails the strict 0.2 but passes the loose 2.0 used in engine mode 1; a gap of
    // 2.1 fails both. Two energies of 1e38 differ by nothing and are still refused, as is NaN, so
    // equal placeholders of that size do not make two structures similar.
    const Case kCases[] = {{0, 10.0, 10.4, kNotSimilar},     {0, 10.0, 10.19, kExactlySimilar},
                           {1, 10.0, 10.4, kExactlySimilar}, {-1, 10.0, 12.1, kNotSimilar},
                           {0, 1e38, 1e38, kNotSimilar},     {0, NAN, 10.0, kNotSimilar}};
    for (const Case& c : kCases) {
        mol->confEngineMode = c.engineMode;
        EXPECT_EQ(classifySimilarity(mol.get(), xyz.data(), xyz.data(), c.eA, c.eB), c.expected)
            << c.engineMode << " " << c.eA << " " << c.eB;
    }
}

TEST(ClassifySimilarity, GradesAndTheirMessages) {
    MmMoleculePtr mol = chainMolecule(180.0);
    const std::vector<double> anti = chainCoords(180.0), near = chainCoords(177.0);
    const std::vector<double> gPlus = chainCoords(65.0), gMinus = chainCoords(-65.0);
    struct Case {
        const std::vector<double>*a, *b;
        uint32_t flags3;
        int printLevel, expected;
        const char* message;
    };
    // Print level 6 gives verbosity 2, at which the message appears; 5 gives verbosity 1. The
    // chains at 65 and -65 degrees are mirror images, which earns the symmetric grade and not the
    // exact one.
    const Case kCases[] = {
        {&anti, &anti, 0, 6, kExactlySimilar, " Found exactly similar\n"},
        {&anti, &anti, 0, 5, kExactlySimilar, nullptr},  // verbosity 1 prints nothing
        {&gPlus, &gMinus, 0, 6, kSymmetricallySimilar, " Found symmetrically similar\n"},
        {&anti, &gPlus, 0, 6, kNotSimilar, nullptr},
    };
    for (const Case& c : kCases) {
        mol->flags3 = c.flags3;
        setMmPrintLevel(mol.get(), c.printLevel);
        zq::test::MessageCapture capture;
        EXPECT_EQ(classifySimilarity(mol.get(), c.a->data(), c.b->data(), -4.0, -4.0), c.expected);
        if (c.message)
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        else
            EXPECT_EQ(capture.text().find("Found"), std::string::npos) << capture.text();
    }
    // A 3 degree turn is within the torsion tolerance of 5 degrees.
    setMmPrintLevel(mol.get(), 0);
    // With this flag set the torsion comparison can settle the grade: 180 against 177 is 3
    // degrees, so the pair counts as exactly similar.
    mol->flags3 = kConfNearTorsions;
    EXPECT_EQ(classifySimilarity(mol.get(), anti.data(), near.data(), -4.0, -4.0), kExactlySimilar);
}

TEST(ClassifySimilarity, AFruitlessMappingSearchIsNotRepeated) {
    // No two atoms of this chain are interchangeable, so there is no mapping to find. The first
    // call leaves -1 as a mark that the search was made without result, different from the 0 that
    // findAtomMappings itself leaves, and the second call must keep it.
    MmMoleculePtr mol = graphMolecule({6, 6, 8, 7, 16}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
    std::vector<double> b = mol->coords;
    // Index 14 is the z of the fifth atom; moving it by 1 keeps the two sets from being identical.
    b[14] += 1.0;
    classifySimilarity(mol.get(), mol->coords.data(), b.data(), 1.0, 1.0);
    EXPECT_EQ(mol->search.simMapCount, -1);
    classifySimilarity(mol.get(), mol->coords.data(), b.data(), 1.0, 1.0);
    EXPECT_EQ(mol->search.simMapCount, -1);
    EXPECT_TRUE(mol->search.simMaps.empty());
}

TEST(AlignSimilarity, MirrorImageAndTooFewAtoms) {
    // Five heavy atoms with no symmetry between them; the mirror image is x negated.
    MmMoleculePtr mol = graphMolecule({6, 7, 8, 16, 9}, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
    const double xyz[15] = {0, 0, 0, 1.5, 0, 0, 2.0, 1.4, 0, 3.4, 1.6, 0.9, 3.9, 2.9, 1.8};
    std::copy(xyz, xyz + 15, mol->coords.begin());
    std::vector<double> mirror(xyz, xyz + 15);
    // Negating one coordinate reverses the handedness. The atoms do not lie in one plane and are
    // all different elements, so no rotation brings the mirror image back onto the original and
    // only the mirrored alignment can fit.
    for (size_t k = 0; k < mirror.size(); k += 3) mirror[k] = -mirror[k];
    zq::test::MessageCapture capture;
    EXPECT_EQ(alignSimilarity(mol.get(), xyz, xyz, 0.25, 2), kNearlySimilar);
    EXPECT_NE(capture.text().find("  Found aligned similar structure"), std::string::npos);
    EXPECT_EQ(alignSimilarity(mol.get(), xyz, mirror.data(), 0.25, 2), kSymmetricallySimilar);
    EXPECT_NE(capture.text().find("  Found mirrored similar structure"), std::string::npos);
    // A conformer copy with x negated is always the same structure.
    EXPECT_EQ(classifySimilarity(mol.get(), xyz, mirror.data(), 1.0, 1.0), kSymmetricallySimilar);

    MmMoleculePtr three = graphMolecule({6, 7, 8}, {{1, 2}, {2, 3}});
    EXPECT_EQ(alignSimilarity(three.get(), three->coords.data(), three->coords.data(), 0.25, 0), 0);
}

TEST(AlignSimilarity, ACollinearThirdAtomOfTheFirstSetIsLeftOut) {
    // Four distinct heavy atoms; the third lies on the line of the first two in one set only. Left out, it
    // leaves three atoms, too few to align (0); kept, identical sets align (2). The test reads the first set
    // given, not the molecule's current coordinates.
    MmMoleculePtr mol = graphMolecule({6, 7, 8, 16}, {{1, 2}, {2, 3}, {3, 4}});
    // The third atom is only 0.01 off the line of the first two, which still counts as collinear.
    const double line[12] = {0, 0, 0, 1.5, 0, 0, 3.0, 0.01, 0, 3.5, 1.4, 0};
    const double bent[12] = {0, 0, 0, 1.5, 0, 0, 2.0, 1.4, 0, 3.5, 1.4, 0};
    struct Case {
        const double *current, *first;
        int expected;
    };
    const Case kCases[] = {{bent, line, 0}, {line, bent, kNearlySimilar}, {line, line, 0}};
    for (const Case& c : kCases) {
        std::copy(c.current, c.current + 12, mol->coords.begin());
        EXPECT_EQ(alignSimilarity(mol.get(), c.first, c.first, 0.25, 0), c.expected);
    }
}

TEST(AtomMappings, GroupsAndTheirSwaps) {
    struct Case {
        const char* name;
        MmMoleculePtr mol;
        int rows;
        std::vector<int> slots;  // atoms with a slot, 0-based
    };
    // Nitromethane C N O O H H H; isopropanol C C C O H(O); isobutane's three methyls.
    Case kCases[] = {
        {"heavy atoms all distinct", graphMolecule({6, 6, 8}, {{1, 2}, {2, 3}}), 0, {}},
        {"nitro",
         graphMolecule({6, 7, 8, 8, 1, 1, 1}, {{1, 2}, {2, 3}, {2, 4}, {1, 5}, {1, 6}, {1, 7}}),
         1,
         {2, 3}},
        {"isopropyl", graphMolecule({6, 6, 6, 8, 1}, {{1, 2}, {2, 3}, {2, 4}, {4, 5}}), 1, {0, 2}},
        {"three methyls", graphMolecule({6, 6, 6, 6}, {{1, 2}, {1, 3}, {1, 4}}), 5, {1, 2, 3}},
    };
    for (Case& c : kCases) {
        // A group of k equal atoms gives k! - 1 rows: 1 for the two oxygens, 5 for the three
        // methyls. Hydrogens get no slots, although the three of nitromethane are equivalent.
        EXPECT_EQ(findAtomMappings(c.mol.get()), c.rows) << c.name;
        if (c.rows == 0) {
            EXPECT_EQ(c.mol->search.simMapCount, 0) << c.name;
            continue;
        }
        EXPECT_EQ(c.mol->search.simMapWidth, static_cast<int>(c.slots.size())) << c.name;
        for (int a = 0; a < c.mol->nAtoms; ++a) {
            const bool slotted = std::find(c.slots.begin(), c.slots.end(), a) != c.slots.end();
            EXPECT_EQ(c.mol->search.simMapSlots[static_cast<size_t>(a)] >= 0, slotted)
                << c.name << " atom " << a;
        }
        // Every row is a permutation of the slot atoms other than the identity.
        for (int k = 0; k < c.rows; ++k) {
            // Row k takes simMapWidth entries of the flat simMaps array, starting at k times
            // simMapWidth. Each entry is the atom that stands in for the slot's own atom, so an
            // identity row would equal the slot list.
            std::vector<int> row(c.mol->search.simMaps.begin() + k * c.mol->search.simMapWidth,
                                 c.mol->search.simMaps.begin() + (k + 1) * c.mol->search.simMapWidth);
            EXPECT_NE(row, c.slots) << c.name;
            std::sort(row.begin(), row.end());
            EXPECT_EQ(row, c.slots) << c.name;
        }
    }
    // Diphenylmethane: swapping the rings while flipping one of them is a permutation of order 4; the rows
    // are exactly the seven other automorphisms of the heavy atoms, and each keeps every bond.
    std::vector<std::pair<int, int>> bonds{{1, 2}, {1, 8}};
    // Atoms 2-7 and 8-13 are the rings, joined through atom 1. Each ring can flip and the two can
    // change places: 2 times 2 times 2 = 8 automorphisms, or 7 without the identity. The remainder
    // by 6 closes each ring.
    for (int ring : {2, 8})
        for (int k = 0; k < 6; ++k) bonds.emplace_back(ring + k, ring + (k + 1) % 6);
    MmMoleculePtr twoRings = graphMolecule(std::vector<int>(13, 6), bonds);
    ASSERT_EQ(findAtomMappings(twoRings.get()), 7);
    for (int k = 0; k < 7; ++k) {
        // An atom with a negative slot is fixed and maps to itself; the others are looked up in
        // row k.
        auto image = [&](int a) {
            const int slot = twoRings->search.simMapSlots[static_cast<size_t>(a)];
            return slot < 0 ? a
                            : twoRings->search
                                  .simMaps[static_cast<size_t>(k * twoRings->search.simMapWidth + slot)];
        };
        for (const auto& b : bonds) {
            const int i = image(b.first - 1), j = image(b.second - 1);
            EXPECT_TRUE(std::any_of(bonds.begin(), bonds.end(),
                                    [&](const std::pair<int, int>& c) {
                                        return (c.first - 1 == i && c.second - 1 == j) ||
                                               (c.first - 1 == j && c.second - 1 == i);
                                    }))
                << "row " << k;
        }
    }
    // Nitro: the one row swaps the oxygens.
    MmMoleculePtr nitro =
        graphMolecule({6, 7, 8, 8, 1, 1, 1}, {{1, 2}, {2, 3}, {2, 4}, {1, 5}, {1, 6}, {1, 7}});
    findAtomMappings(nitro.get());
    // Slots 0 and 1 belong to atoms 2 and 3, and the row {3, 2} sends each to the other.
    EXPECT_EQ(nitro->search.simMaps, (std::vector<int>{3, 2}));
}

TEST(AtomMappings, Limits) {
    struct Case {
        const char* name;
        MmMoleculePtr mol;
        int rows;
        const char* message;
    };
    // The number of combinations is the product of the group factorials: 4! times 5! = 2,880 is
    // searched in part and gives 642 rows, whereas 5! times 5! = 14,400 and 8! = 40,320 give no
    // rows. One group of 4 is searched in full: 4! - 1 = 23.
    Case kCases[] = {
        {"13 in a group", star(6, 17, 13), 0, "Warning: more symmetry than expected in duplicate checker.\n"},
        {"4 and 5: 2,880 combinations, R = 642", twoStars(4, 5), 642,
         " Warning: too much degenercy to fully search\n"},
        {"5 and 5: 14,400", twoStars(5, 5), 0,
         " .. [too many degenerate mappings for full similarity searching] ..\n"},
        {"8: 40,320", star(6, 17, 8), 0,
         " .. [too many degenerate mappings for full similarity searching] ..\n"},
        {"4: every one of 23 candidates", star(6, 17, 4), 23, nullptr},
    };
    for (Case& c : kCases) {
        zq::test::MessageCapture capture;
        EXPECT_EQ(findAtomMappings(c.mol.get()), c.rows) << c.name;
        if (c.message) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << c.name << capture.text();
        }
    }
    struct Limit {
        std::vector<int> counts;
        int expected;
    };
    // Ten and twenty entries of 1 both give 514, so the limit levels off as the list grows.
    const Limit kLimits[] = {{std::vector<int>(10, 1), 514},
                             {std::vector<int>(20, 1), 514},
                             {std::vector<int>(4, 1), 10},
                             {{1}, 3},
                             {{3, 3, 3, 3}, 130},
                             {std::vector<int>(12, 3), 514}};
    for (const Limit& l : kLimits) EXPECT_EQ(mappingRowLimit(l.counts), l.expected);
}

TEST(ThreeCentreSymTest, MirrorPassesOthersDoNot) {
    MmMoleculePtr mol = chainMolecule(65.0);
    const std::vector<double> gPlus = chainCoords(65.0), gMinus = chainCoords(-65.0),
                              anti = chainCoords(180.0);
    EXPECT_EQ(threeCentreSymTest(mol.get(), gPlus.data(), gMinus.data(), nullptr), 1);
    EXPECT_EQ(threeCentreSymTest(mol.get(), gPlus.data(), anti.data(), nullptr), 0);
    // Identical sets of a structure without symmetry among its labelled atoms.
    EXPECT_EQ(threeCentreSymTest(mol.get(), gPlus.data(), gPlus.data(), nullptr), 0);
    // Two atoms cannot supply three centres, so even identical sets give 0.
    MmMoleculePtr two = graphMolecule({6, 8}, {{1, 2}});
    EXPECT_EQ(threeCentreSymTest(two.get(), two->coords.data(), two->coords.data(), nullptr), 0);
}

}  // namespace
