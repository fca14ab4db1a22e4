// Reading Protein Data Bank entries: crambin and ubiquitin against RDKit's reading of them, models, open
// valences, and the lines a reader must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/base/elements.h"
#include "core/molecule/molecule.h"

namespace {

std::string DataPath(const std::string& name) { return std::string(ZQ_TEST_DATA) + "/pdb/" + name; }

struct Reference {
    size_t atoms = 0, bonds = 0, residues = 0;
    std::vector<std::pair<std::string, int>> elementAndHydrogens;  // in file order
    std::vector<int> serials;
    std::map<std::pair<int, int>, int> bondOrders;  // serial pair -> order
};

Reference ReadReference(const std::string& path) {
    Reference r;
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (word[0] == '#') std::getline(in, word);
        else if (word == "atoms") in >> r.atoms;
        else if (word == "bonds") in >> r.bonds;
        else if (word == "residues") in >> r.residues;
        else if (word == "atom") {
            int serial, h;
            std::string element;
            in >> serial >> element >> h;
            r.serials.push_back(serial);
            r.elementAndHydrogens.emplace_back(element, h);
        } else if (word == "bond") {
            int a, b, order;
            in >> a >> b >> order;
            r.bondOrders[{a, b}] = order;
        }
    }
    return r;
}

class Pdb : public ::testing::TestWithParam<const char*> {};

TEST_P(Pdb, ReadsWhatRdkitReadsWithHydrogensAsOpenValences) {
    const std::string id = GetParam();
    const Reference ref = ReadReference(DataPath(id + "_rdkit.txt"));
    ASSERT_GT(ref.atoms, 0u);
    std::ifstream in(DataPath(id + ".pdb"));
    CMolecule m;
    CMsgStack msgs;
    EXPECT_EQ(m.GetFromPDB(in, 1, msgs), 1);
    EXPECT_EQ(msgs.GetSize(), 0u) << (msgs.GetSize() ? msgs.GetText(0) : "");
    ASSERT_EQ(m.NumberOfAtoms(), ref.atoms);
    EXPECT_EQ(m.NumberOfMetas(), ref.residues);
    int wrongAtoms = 0;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        const auto& want = ref.elementAndHydrogens[i];
        if (GetElement(a->GetNumber())->symbol != want.first || a->GetOpenValence() != want.second) {
            ++wrongAtoms;
            ADD_FAILURE() << "atom " << ref.serials[i] << ": " << GetElement(a->GetNumber())->symbol << " with "
                          << a->GetOpenValence() << " open valences, RDKit " << want.first << " with " << want.second;
        }
    }
    EXPECT_EQ(wrongAtoms, 0);
    ASSERT_EQ(m.NumberOfBonds(), ref.bonds);
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        int sa = ref.serials[size_t(m.IndexOf(b->GetCenterA()))], sb = ref.serials[size_t(m.IndexOf(b->GetB()))];
        if (sa > sb) std::swap(sa, sb);
        auto it = ref.bondOrders.find({sa, sb});
        ASSERT_NE(it, ref.bondOrders.end()) << "bond " << sa << "-" << sb << " is not RDKit's";
        EXPECT_EQ(b->GetType(), it->second) << "bond " << sa << "-" << sb;
    }
}

// Every open valence stands a hydrogen's bond length from its atom and at least 95 degrees from the atom's
// bonds and other open valences.
TEST_P(Pdb, OpenValencesPointWhereHydrogensWouldSit) {
    std::ifstream in(DataPath(std::string(GetParam()) + ".pdb"));
    CMolecule m;
    CMsgStack msgs;
    ASSERT_EQ(m.GetFromPDB(in, 1, msgs), 1);
    std::map<const CCenter*, std::vector<Vec3>> arms;
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        arms[b->GetCenterA()].push_back(b->GetB()->GetPosition());
        arms[b->GetB()].push_back(b->GetCenterA()->GetPosition());
    }
    size_t valences = 0;
    double worst = 180;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        std::vector<Vec3> ends = arms[a];
        for (int k = 0; k < a->GetOpenValence(); ++k) {
            const Vec3& end = a->GetOpenValenceLink(k)->GetEnd();
            EXPECT_NEAR(CMolecule::Distance(a->GetPosition(), end),
                        GetElement(a->GetNumber())->covalentRadius + GetElement(1)->covalentRadius, 1e-9);
            for (const Vec3& other : ends) worst = std::min(worst, CMolecule::Angle(end, a->GetPosition(), other));
            ends.push_back(end);
            ++valences;
        }
    }
    EXPECT_GT(valences, 0u);
    EXPECT_GE(worst, 95.0);
}

INSTANTIATE_TEST_SUITE_P(Entries, Pdb, ::testing::Values("1CRN", "1UBQ"));

TEST(PdbRead, CrambinResiduesCarryTheirHelicesAndSheets) {
    std::ifstream in(DataPath("1CRN.pdb"));
    CMolecule m;
    CMsgStack msgs;
    ASSERT_EQ(m.GetFromPDB(in, 1, msgs), 1);
    // HELIX 7-19 and 23-30, SHEET 1-4 and 32-35 of chain A.
    const std::map<std::string, int> want = {{"THR1:A", 2},  {"CYS4:A", 2},  {"PRO5:A", 0},  {"ILE7:A", 1},
                                             {"PRO19:A", 1}, {"PRO22:A", 0}, {"GLU23:A", 1}, {"THR30:A", 1},
                                             {"CYS32:A", 2}, {"ILE35:A", 2}, {"ASN46:A", 0}};
    for (const auto& w : want) {
        const auto* r = dynamic_cast<const CResidue*>(m.EntityByLabel(w.first));
        ASSERT_NE(r, nullptr) << w.first;
        EXPECT_EQ(r->GetSecondaryStructure(), w.second) << w.first;
        EXPECT_GT(r->NumberOfChildren(), 3u) << w.first;
    }
    // The view centre is the centroid; coordinates stay as the entry gives them.
    Vec3 c;
    m.GetCentroid(c);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.GetViewCenter()[k], c[k], 1e-9);
    EXPECT_DOUBLE_EQ(m.GetAtom(0)->GetPosition()[0], 17.047);
}

// Reads model `which` of the entry text into m.
int Read(const std::string& text, int which, CMolecule& m, CMsgStack& msgs) {
    std::istringstream in(text);
    return m.GetFromPDB(in, which, msgs);
}

std::string AtomLine(int serial, const char* name, const char* res, int seq, double x, double y, double z,
                     const char* element) {
    return Format("ATOM  %5d %-4s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00          %2s\n", serial, name, res, seq,
                  x, y, z, element);
}

// Water at the origin, written as model `n` shifted by n Å along x.
std::string Model(int n) {
    return Format("MODEL     %4d\n", n) + AtomLine(1, " O", "HOH", 1, n, 0, 0, "O") + "ENDMDL\n";
}

TEST(PdbRead, CountsModelsAndReadsTheOneAskedFor) {
    const std::string entry = "HEADER    TEST\n" + Model(1) + Model(2) + Model(3) + "END\n";
    for (int which : {1, 2, 3}) {
        CMolecule m;
        CMsgStack msgs;
        EXPECT_EQ(Read(entry, which, m, msgs), 3);
        ASSERT_EQ(m.NumberOfAtoms(), 1u);
        EXPECT_EQ(m.GetAtom(0)->GetPosition()[0], which);
        EXPECT_EQ(m.GetAtom(0)->GetOpenValence(), 2);  // water's hydrogens
        EXPECT_EQ(msgs.GetSize(), 0u);
    }
    CMolecule m;
    CMsgStack msgs;
    EXPECT_EQ(Read(entry, 4, m, msgs), 3);
    EXPECT_EQ(m.NumberOfAtoms(), 0u);
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_EQ(msgs.GetText(0), "The PDB entry has 3 models; model 4 has no atoms.");
}

TEST(PdbRead, RefusesLinesItCannotReadWithTheirLineNumbers) {
    struct Case {
        const char* what;
        std::string line;
        std::string message;  // empty: the line is read
    };
    const std::string good = AtomLine(2, " C", "GLY", 1, 1.5, 0, 0, "C");
    const Case cases[] = {
        {"short atom record", "ATOM      3  CA  GLY A   1       1.000   2.000\n",
         "PDB line 3: the atom record is shorter than its coordinates; the line is skipped."},
        {"letters for a coordinate", AtomLine(3, " C", "GLY", 1, 0, 0, 0, "C").replace(30, 8, "   1.x00"),
         "PDB line 3: cannot read the atom's coordinates; the line is skipped."},
        {"infinite coordinate", AtomLine(3, " C", "GLY", 1, 0, 0, 0, "C").replace(38, 8, "     inf"),
         "PDB line 3: cannot read the atom's coordinates; the line is skipped."},
        {"unknown element", AtomLine(3, " Q", "GLY", 1, 0, 0, 3, "Qq"),
         "PDB line 3: the atom's element is not known; the line is skipped."},
        {"CONECT without a number", "CONECT  abc    2\n",
         "PDB line 3: cannot read the atom number of a CONECT record; the line is skipped."},
        {"HELIX without a range", "HELIX    1  H1 ILE A    x  PRO A   19  1\n",
         "PDB line 3: cannot read the residue range of a HELIX record; the line is skipped."},
        {"element from the name", "ATOM      3  N   GLY A   1       0.000   0.000   3.000\n", ""},
        {"other records", "REMARK   2 RESOLUTION. 1.8 ANGSTROMS.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        CMsgStack msgs;
        EXPECT_EQ(Read(AtomLine(1, " O", "GLY", 1, 0, 0, 0, "O") + good + c.line, 1, m, msgs), 1);
        if (c.message.empty()) {
            EXPECT_EQ(msgs.GetSize(), 0u);
        } else {
            ASSERT_EQ(msgs.GetSize(), 1u);
            EXPECT_EQ(msgs.GetText(0), c.message);
            EXPECT_EQ(msgs.GetLevel(0), kLevelWarning);
        }
        EXPECT_EQ(m.NumberOfAtoms(), c.message.empty() && c.line[0] == 'A' ? 3u : 2u);
    }
    // CONECT bonds to atoms the entry does not hold are passed over with one message counting them; those to
    // atoms of another model are no fault.
    {
        const std::string entry = "MODEL        1\n" + AtomLine(1, " O", "HOH", 1, 0, 0, 0, "O") + good +
                                  "ENDMDL\nMODEL        2\n" + AtomLine(7, " O", "HOH", 1, 0, 0, 0, "O") +
                                  "ENDMDL\nCONECT    1    2  999\nCONECT    1    7\nCONECT   88    1\nEND\n";
        CMolecule m;
        CMsgStack msgs;
        EXPECT_EQ(Read(entry, 1, m, msgs), 2);
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_EQ(msgs.GetText(0), "2 CONECT bonds name atoms the entry does not hold; they are passed over.");
        EXPECT_EQ(msgs.GetLevel(0), kLevelWarning);
        EXPECT_EQ(m.NumberOfAtoms(), 2u);
        EXPECT_EQ(m.NumberOfBonds(), 1u);
    }
    // Nothing readable: no molecule and one error; many bad lines give a bounded list of messages.
    std::string junk;
    for (int i = 0; i < 100; ++i) junk += "ATOM  garbage\n";
    CMolecule m;
    CMsgStack msgs;
    EXPECT_EQ(Read(junk, 1, m, msgs), 0);
    EXPECT_EQ(m.NumberOfAtoms(), 0u);
    ASSERT_EQ(msgs.GetSize(), 22u);
    EXPECT_EQ(msgs.GetText(20), "80 more PDB lines could not be read.");
    EXPECT_EQ(msgs.GetText(21), "The PDB entry holds no atoms.");
    EXPECT_EQ(msgs.GetLevel(21), kLevelError);
}

}  // namespace
