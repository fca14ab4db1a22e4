// Atom mappings of validation-suite molecules with nitro groups and isopropyl branches against RDKit's
// heavy-atom automorphisms with bond orders (rings aromatic): every stored row is an automorphism and every
// automorphism is found. The suite writes nitro groups N(=O)[O-], so their oxygens differ by bond order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/mappings.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

using zq::molecule::setMmPrintLevel;

using zq::conformers::findAtomMappings;

namespace {

using Permutation = std::vector<int>;  // image of each heavy atom, in atom order

// suite_automorphisms.txt (tools/make_mapping_reference.py): by molecule name.
std::map<std::string, std::set<Permutation>> readAutomorphisms() {
    std::map<std::string, std::set<Permutation>> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/suite_automorphisms.txt");
    std::string line, name;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "M") {
            w >> name;
            // Indexing creates the entry at once, so a molecule without an X line still counts
            // towards the size checked in the test.
            out[name];
        } else if (tag == "X") {
            // An X line belongs to the last M line read. Integers are taken until the line runs
            // out, so X 2 1 0 gives {2, 1, 0}.
            Permutation p;
            for (int a; w >> a;) p.push_back(a);
            out[name].insert(p);
        }
    }
    return out;
}

TEST(SuiteMappings, RowsAreTheHeavyAtomAutomorphisms) {
    const auto expected = readAutomorphisms();
    // A reference file that cannot be opened yields an empty map, so this also stops the test when
    // the file is missing.
    ASSERT_EQ(expected.size(), 12u);
    const std::vector<zq::test::SuiteMolecule> suite =
        zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz");
    int checked = 0;
    for (const auto& m : suite) {
        const auto found = expected.find(m.name);
        // Suite molecules without a reference are passed over; the count after the loop catches a
        // reference name the suite lacks.
        if (found == expected.end()) continue;
        ++checked;
        const int n = static_cast<int>(m.element.size());
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
        for (int a = 0; a < n; ++a)
            setMmAtom(mol.get(), a + 1, m.element[static_cast<size_t>(a)], nullptr, nullptr, &m.xyz[3 * a],
                      1);
        for (size_t b = 0; b < m.bondA.size(); ++b)
            setMmBond(mol.get(), m.bondA[b], m.bondB[b], m.bondOrder[b]);
        setMmPrintLevel(mol.get(), std::getenv("ZQ_DEBUG_MAP") ? 5 : 0);
        const int rows = findAtomMappings(mol.get());
        std::set<Permutation> ours;
        for (int k = 0; k < rows; ++k) {
            Permutation p;
            for (int a = 0; a < n; ++a) {
                // Hydrogens get no place in the permutation, yet images keep their index among all
                // atoms: with a hydrogen at index 1, heavy atoms 0 and 2 have the identity {0, 2}.
                if (m.element[static_cast<size_t>(a)] <= 1) continue;
                // A negative slot means the atom has no column in the table and maps to itself.
                // Rows lie end to end: with width 4, row 2 and slot 1 the image is at 2 * 4 + 1 =
                // 9.
                const int slot = mol->search.simMapSlots[static_cast<size_t>(a)];
                p.push_back(
                    slot < 0 ? a
                             : mol->search.simMaps[static_cast<size_t>(k * mol->search.simMapWidth + slot)]);
            }
            // Rows that differ in their hydrogens alone collapse into one entry here.
            ours.insert(p);
        }
        for (const Permutation& p : ours)
            EXPECT_TRUE(found->second.count(p)) << m.name << ": a row is no automorphism";
        for (const Permutation& p : found->second)
            EXPECT_TRUE(ours.count(p)) << m.name << ": an automorphism not found";
    }
    EXPECT_EQ(checked, 12);
}

}  // namespace
