// Reading Protein Data Bank entries: crambin and ubiquitin against RDKit's reading of them, models, open
// valences, and the lines a reader must refuse.
#include <gtest/gtest.h>

#include <algorithm>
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

// The bonds as "<pdb name>-<pdb name>" (the lower atom first), sorted.
std::vector<std::string> BondsByPdbName(const CMolecule& m) {
    std::vector<std::string> bonds;
    for (size_t i = 0; i < m.NumberOfBonds(); ++i)
        bonds.push_back(m.GetBond(i)->GetCenterA()->GetPdbName() + "-" + m.GetBond(i)->GetB()->GetPdbName());
    std::sort(bonds.begin(), bonds.end());
    return bonds;
}

// What a reading gives, atom by atom and bond by bond, to compare two readings.
std::vector<std::string> Described(const CMolecule& m) {
    std::vector<std::string> out;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const CCenter* a = m.GetAtom(i);
        const Vec3& p = a->GetPosition();
        out.push_back(Format("atom %s %s %.3f %.3f %.3f %d", GetElement(a->GetNumber())->symbol,
                             a->GetPdbName().c_str(), p[0], p[1], p[2], a->GetOpenValence()));
    }
    for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
        const CLink* b = m.GetBond(i);
        out.push_back(Format("bond %d %d %d", m.IndexOf(b->GetCenterA()), m.IndexOf(b->GetB()), b->GetType()));
    }
    for (size_t i = 0; i < m.NumberOfMetas(); ++i)
        out.push_back(Format("residue %s %zu", m.GetMeta(i)->GetLabel().c_str(), m.GetMeta(i)->NumberOfChildren()));
    return out;
}

// Crambin's first three residues with alternate locations added (tests/data/pdb/README): whole residue 2 at C
// and D only, residue 3 a cysteine at A and a serine at B. Each atom keeps its first location, so the reading
// is crambin's own three residues, and one note counts the 15 alternates passed over.
TEST(PdbRead, EachAtomKeepsItsFirstAlternateLocation) {
    std::ifstream crambin(DataPath("1CRN.pdb")), alternates(DataPath("alternates.pdb"));
    std::string head;
    for (std::string line; std::getline(crambin, line);)
        if (line.rfind("ATOM", 0) == 0 && std::stoi(line.substr(22, 4)) <= 3) head += line + "\n";
    CMolecule want, got;
    CMsgStack wantMsgs, msgs;
    ASSERT_EQ(Read(head, 1, want, wantMsgs), 1);
    ASSERT_EQ(want.NumberOfAtoms(), 20u);
    ASSERT_EQ(got.GetFromPDB(alternates, 1, msgs), 1);
    EXPECT_EQ(Described(got), Described(want));
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_EQ(msgs.GetText(0),
              "15 alternate atom locations were passed over; each atom keeps the first location the entry gives it.");
    EXPECT_EQ(msgs.GetLevel(0), kLevelNote);

    // Per atom, whatever its letter and wherever its alternates stand.
    struct Case {
        const char* what;
        std::string entry;
        std::vector<double> keptX;  // the kept atoms' x, in file order
        size_t dropped;
    };
    auto line = [](int serial, const char* name, char alt, char chain, double x) {
        return Format("ATOM  %5d %-4s%cSER %c   1    %8.3f   0.000   0.000  0.50  0.00           %c\n", serial, name,
                      alt, chain, x, name[1]);
    };
    const Case cases[] = {
        {"B listed before A", line(1, " N", ' ', 'A', 0) + line(2, " CA", 'B', 'A', 1.5) + line(3, " CA", 'A', 'A', 1.4),
         {0, 1.5}, 1},
        {"an atom at B alone beside an atom at A and B",
         line(1, " CA", 'A', 'A', 0) + line(2, " CA", 'B', 'A', 0.1) + line(3, " CB", 'B', 'A', 1.5), {0, 1.5}, 1},
        {"the same place in two chains", line(1, " CA", 'A', 'A', 0) + line(2, " CA", 'B', 'B', 5), {0, 5}, 0},
        {"no alternates", line(1, " N", ' ', 'A', 0) + line(2, " CA", ' ', 'A', 1.5), {0, 1.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        CMsgStack caseMsgs;
        ASSERT_EQ(Read(c.entry, 1, m, caseMsgs), 1);
        ASSERT_EQ(m.NumberOfAtoms(), c.keptX.size());
        for (size_t i = 0; i < c.keptX.size(); ++i) EXPECT_EQ(m.GetAtom(i)->GetPosition()[0], c.keptX[i]);
        ASSERT_EQ(caseMsgs.GetSize(), c.dropped ? 1u : 0u);
        if (c.dropped) {
            EXPECT_EQ(caseMsgs.GetText(0).substr(0, 2), std::to_string(c.dropped) + " ");
        }
    }
}

// A CONECT record through an atom number that two atoms of the model carry cannot say which is meant: its bonds
// are made to neither, and one warning names the numbers. The fixture's water carries ethanol's number 2,
// 6.5 Å from the carbon CONECT 1 2 bonds it to.
TEST(PdbRead, ConectThroughARepeatedAtomNumberIsRefused) {
    auto het = [](int serial, const char* name, const char* res, int seq, double x) {
        return Format("HETATM%5d %-4s %3s A%4d    %8.3f   0.000   0.000  1.00  0.00          %2s\n", serial, name,
                      res, seq, x, name[0] == 'C' ? "C" : "O");
    };
    std::ifstream in(DataPath("repeated_serial.pdb"));
    std::stringstream fixture;
    fixture << in.rdbuf();
    const std::string kRefused = "CONECT bonds through atom numbers that more than one atom of the model carries "
                                 "are passed over: ";
    struct Case {
        const char* what;
        std::string entry;
        std::vector<std::string> bonds;  // "<pdb name>-<pdb name>"
        std::string message;             // the repeated numbers, "" for no message
    };
    // Two one-atom residues: only a CONECT record bonds them.
    const std::string pair = het(1, "C1", "LIG", 1, 0) + het(2, "C2", "LIG", 2, 1.5);
    const Case cases[] = {
        {"the fixture", fixture.str(), {"C1-C2", "C2-O"}, "2."},
        {"a number repeated in each model",
         "MODEL        1\n" + pair + "ENDMDL\nMODEL        2\n" + pair + "ENDMDL\nCONECT    1    2\n", {"C1-C2"}, ""},
        {"a repeat no CONECT names", pair + het(2, "O", "HOH", 3, 9) + het(3, "O", "HOH", 4, 12) + "CONECT    1    3\n",
         {"C1-O"}, ""},
        {"a repeat in an alternate location",
         pair + het(3, "O", "HOH", 3, 3).replace(16, 1, "A") + het(2, "O", "HOH", 3, 3.5).replace(16, 1, "B") +
             "CONECT    1    2\nCONECT    2    1\n",
         {}, "2."},
        {"several numbers", pair + het(1, "O", "HOH", 3, 9) + het(2, "O", "HOH", 4, 12) + "CONECT    1    2\n", {},
         "1, 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        CMsgStack msgs;
        ASSERT_GE(Read(c.entry, 1, m, msgs), 1);
        EXPECT_EQ(BondsByPdbName(m), c.bonds);
        std::vector<std::string> warnings;
        for (size_t i = 0; i < msgs.GetSize(); ++i)
            if (msgs.GetLevel(i) == kLevelWarning) warnings.push_back(msgs.GetText(i));
        const std::vector<std::string> want =
            c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{kRefused + c.message};
        EXPECT_EQ(warnings, want);
    }
}

// A TER record ends a chain between residues: there it breaks the peptide link; inside a residue (between its
// N and CA) it used to split the residue and drop the N-CA bond without a word; now the residue is read whole
// and a note names the record. Two waters of the same number on either side of a TER stay two residues.
TEST(PdbRead, TerEndsAChainOnlyBetweenResidues) {
    const std::string n1 = AtomLine(1, " N", "GLY", 1, 0, 0, 0, "N"), ca1 = AtomLine(2, " CA", "GLY", 1, 1.46, 0, 0, "C"),
                      c1 = AtomLine(3, " C", "GLY", 1, 2.0, 1.4, 0, "C"), o1 = AtomLine(4, " O", "GLY", 1, 1.3, 2.4, 0, "O"),
                      n2 = AtomLine(5, " N", "GLY", 2, 3.33, 1.5, 0, "N"), ca2 = AtomLine(6, " CA", "GLY", 2, 4.0, 2.8, 0, "C");
    const std::vector<std::string> kAll = {"C-N", "C-O", "CA-C", "N-CA", "N-CA"};
    struct Case {
        const char* what;
        std::string entry;
        std::vector<std::string> bonds;  // as BondsByPdbName gives them
        size_t residues;
        std::string note;  // "" for none
    };
    const Case cases[] = {
        {"no TER", n1 + ca1 + c1 + o1 + n2 + ca2, kAll, 2, ""},
        {"TER between N and CA", n1 + "TER\n" + ca1 + c1 + o1 + n2 + ca2, kAll, 2,
         "PDB line 2: a TER record inside residue GLY 1 of chain A ends no chain; the residue is read whole."},
        {"TER between the residues", n1 + ca1 + c1 + o1 + "TER\n" + n2 + ca2, {"C-O", "CA-C", "N-CA", "N-CA"}, 2, ""},
        {"TER between two waters of one number",
         AtomLine(1, " O", "HOH", 1, 0, 0, 0, "O") + "TER\n" + AtomLine(2, " O", "HOH", 1, 5, 0, 0, "O"), {}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        CMsgStack msgs;
        ASSERT_EQ(Read(c.entry, 1, m, msgs), 1);
        EXPECT_EQ(BondsByPdbName(m), c.bonds);
        EXPECT_EQ(m.NumberOfMetas(), c.residues);
        ASSERT_EQ(msgs.GetSize(), c.note.empty() ? 0u : 1u);
        if (!c.note.empty()) {
            EXPECT_EQ(msgs.GetText(0), c.note);
            EXPECT_EQ(msgs.GetLevel(0), kLevelNote);
        }
    }
}

}  // namespace
