// The feature centres of the MMFF94 validation suite against RDKit's features of the same geometries
// (tests/data/rdkit_features.txt, written by tools/make_pharm_centre_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/cfd_types.h"
#include "mechanics/pharmacophore/molecule_centres.h"

using zq::pharmacophore::makeAlignCenters;
using zq::pharmacophore::placeCfdCentres;

namespace {

constexpr double kPositionTolerance = 1e-6;  // Å: both are the mean of the same six positions
// Bits tested in a centre's type. The type 0x80000011 has both of them plus the top bit, which the
// donor check also demands.
constexpr uint32_t kAcceptorBit = 0x1u, kDonorBit = 0x10u;

// Atoms are held as a set, so a ring compares equal whichever atom its listing starts from and
// whichever way round it runs.
struct RdkitRing {
    std::set<int> atoms;  // 0-based
    double xyz[3];
};

// The donor comparison leaves out atoms in donorSkip; atoms in acceptorCheck must be acceptors on
// both sides.
struct RdkitFeatures {
    std::set<int> donors, acceptors, donorSkip, acceptorCheck;  // 0-based
    std::vector<RdkitRing> rings;
};

// Turns blank-separated 1-based numbers into a 0-based set: "1 4 4" gives {0, 3} and empty text
// gives an empty set. Reading stops at the first word that is not a number.
std::set<int> zeroBased(const std::string& text) {
    std::set<int> out;
    std::istringstream in(text);
    for (int v = 0; in >> v;) out.insert(v - 1);
    return out;
}

// Each line is name;donors;acceptors;donorSkip;acceptorCheck;rings, with rings parted by blanks
// and each written as atoms@x,y,z, so a ring must hold no blank itself. An unreadable file gives
// an empty map, and the test then fails at its first molecule lookup.
std::map<std::string, RdkitFeatures> readRdkitFeatures() {
    std::map<std::string, RdkitFeatures> out;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/rdkit_features.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, part[5];
        std::getline(fields, name, ';');
        for (std::string& p : part) std::getline(fields, p, ';');
        RdkitFeatures& f = out[name];
        f.donors = zeroBased(part[0]);
        f.acceptors = zeroBased(part[1]);
        f.donorSkip = zeroBased(part[2]);
        f.acceptorCheck = zeroBased(part[3]);
        std::istringstream rings(part[4]);
        for (std::string ring; rings >> ring;) {
            RdkitRing r{};
            const size_t at = ring.find('@');
            std::string atoms = ring.substr(0, at), xyz = ring.substr(at + 1);
            // zeroBased splits at blanks only; left as "1,2,3" the list would end at the first
            // comma and yield just {0}.
            for (char& c : atoms) c = c == ',' ? ' ' : c;
            r.atoms = zeroBased(atoms);
            std::sscanf(xyz.c_str(), "%lf,%lf,%lf", &r.xyz[0], &r.xyz[1], &r.xyz[2]);
            f.rings.push_back(r);
        }
    }
    return out;
}

TEST(MoleculeCentresSuite, FeatureCentresAgreeWithRdkit) {
    const std::vector<zq::test::SuiteMolecule> suite =
        zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz");
    const std::map<std::string, RdkitFeatures> rdkit = readRdkitFeatures();
    // Pins the suite size, so a truncated read cannot pass by comparing fewer molecules.
    ASSERT_EQ(suite.size(), 761u);
    int donorsCompared = 0, acceptorsCompared = 0, ringsCompared = 0;
    for (const zq::test::SuiteMolecule& m : suite) {
        const auto found = rdkit.find(m.name);
        ASSERT_NE(found, rdkit.end()) << m.name;
        const RdkitFeatures& f = found->second;
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        ASSERT_TRUE(mol) << m.name;
        std::unique_ptr<CfdCentreTable> table;
        ASSERT_EQ(makeAlignCenters(mol.get(), &table, 0, 1), 0);
        ASSERT_EQ(placeCfdCentres(mol.get(), table.get(), nullptr), 0);

        std::map<int, uint32_t> atomType;  // centres on one atom of their own
        for (int c = 0; c < table->nCentres; ++c) {
            const CfdAtomList& l = table->centreAtoms[static_cast<size_t>(c)];
            const uint32_t type = static_cast<uint32_t>(table->centres[static_cast<size_t>(c)].type);
            // Hydrophobe centres are left out because they would hide an atom's donor or acceptor
            // type and break the halogen check, which expects 0.
            if (l.atomCount == 1 && type != static_cast<uint32_t>(kCfdHphobe)) atomType[l.atoms[0]] = type;
        }
        for (int a = 0; a < mol->nAtoms; ++a) {
            const int z = mol->atomicNumber[static_cast<size_t>(a)];
            const uint32_t type = atomType.count(a) ? atomType[a] : 0u;
            // Every N, O and S must carry the acceptor bit, even where RDKit lists no acceptor, so
            // acceptors are not compared in both directions.
            if (z == 7 || z == 8 || z == 16) {
                EXPECT_NE(type & kAcceptorBit, 0u) << m.name << " atom " << a + 1;
            }
            if (z == 9 || z == 17 || z == 35 || z == 53) {
                EXPECT_EQ(type, 0u) << m.name << " atom " << a + 1;
            }
            if (!f.donorSkip.count(a)) {
                // An equality, so a surplus donor fails as well as a missing one. It runs for
                // atoms of every element, though only N, O and S are counted below.
                EXPECT_EQ((type & kDonorBit) != 0 && (type & 0x80000000u), f.donors.count(a) == 1)
                    << m.name << " donor atom " << a + 1;
                donorsCompared += z == 7 || z == 8 || z == 16;
            }
        }
        for (int a : f.acceptorCheck) {
            EXPECT_EQ(f.acceptors.count(a), 1u) << m.name << " RDKit acceptor " << a + 1;
            // An atom without a centre gets type 0 from the map lookup and so fails here.
            EXPECT_NE(atomType[a] & kAcceptorBit, 0u) << m.name << " acceptor " << a + 1;
            ++acceptorsCompared;
        }
        // Looks for a ring centre with exactly the same atoms for each RDKit ring. A ring centre
        // that RDKit does not have goes unreported.
        for (const RdkitRing& r : f.rings) {
            bool matched = false;
            for (int c = 0; c < table->nCentres && !matched; ++c) {
                const CfdAtomList& l = table->centreAtoms[static_cast<size_t>(c)];
                const CfdCentre& centre = table->centres[static_cast<size_t>(c)];
                if (centre.type != kCfdHphobeRing || std::set<int>(l.atoms, l.atoms + l.atomCount) != r.atoms)
                    continue;
                matched = true;
                EXPECT_NEAR(centre.x, r.xyz[0], kPositionTolerance) << m.name;
                EXPECT_NEAR(centre.y, r.xyz[1], kPositionTolerance) << m.name;
                EXPECT_NEAR(centre.z, r.xyz[2], kPositionTolerance) << m.name;
            }
            EXPECT_TRUE(matched) << m.name << " ring at atom " << *r.atoms.begin() + 1;
            ++ringsCompared;
        }
    }
    RecordProperty("donor_atoms_compared", donorsCompared);
    RecordProperty("acceptor_atoms_compared", acceptorsCompared);
    RecordProperty("rings_compared", ringsCompared);
    // With no rings in the reference the ring loop would check nothing and still pass; this floor
    // prevents that.
    EXPECT_GT(ringsCompared, 100);
}

}  // namespace
