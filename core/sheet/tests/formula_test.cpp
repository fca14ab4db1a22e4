// Formulas and the sheet's rules: the backbone rules of crambin and ubiquitin against RDKit's dihedrals and
// the entries' HELIX and SHEET records, the panels' energy and charge formulas, and formulas to refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <fstream>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "core/sheet/formula_parser.h"

namespace {

// The std::string around the macro makes the first + a string concatenation, since two character
// pointers cannot be added.
std::string PdbPath(const std::string& name) { return std::string(ZQ_TEST_DATA) + "/pdb/" + name; }

struct ResidueAngles {
    std::string name;
    double phi, psi;
};

// Rows keep the file's order, so row k here is later compared with entry k of the formula vectors.
// A file that cannot be opened gives an empty list instead of an error, which is why the caller
// checks for that before using it.
std::vector<ResidueAngles> ReadBackbone(const std::string& id) {
    std::vector<ResidueAngles> out;
    std::ifstream in(PdbPath(id + "_backbone.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string word, chain, phi, psi;
        int number = 0;
        ResidueAngles r;
        // The angles are read as words because stream extraction into a double rejects "nan", the
        // mark of a residue that lacks the angle, while std::stod accepts it. A row cut short
        // leaves a word empty, and std::stod then throws instead of passing on a made-up angle.
        w >> word >> chain >> number >> r.name >> phi >> psi;
        r.phi = std::stod(phi), r.psi = std::stod(psi);
        out.push_back(r);
    }
    return out;
}

// Degrees apart on the circle (a dihedral near 180 may read -180 on the other side).
double AngleGap(double a, double b) {
    // For 179.9995 and -179.9998 the plain difference is 359.9993; the smaller of that and 360 -
    // 359.9993 is 0.0007, which passes the 0.001 bound. The fmod keeps the result right for angles
    // more than a full turn apart.
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// The HELIX and SHEET ranges of the two entries, as their records give them (chain A).
struct Range {
    // Both ends belong to the range. Code 1 is a helix and 2 a strand; a residue in none of the
    // ranges is expected to give 0.
    int from, to, code;
};
const std::map<std::string, std::vector<Range>> kSecondary = {
    {"1CRN", {{7, 19, 1}, {23, 30, 1}, {1, 4, 2}, {32, 35, 2}}},
    {"1UBQ", {{23, 34, 1}, {56, 59, 1}, {10, 17, 2}, {1, 7, 2}, {64, 72, 2}, {40, 45, 2}, {48, 50, 2}}},
};

// ref must have one row per residue of the document's first molecule, in the same order. A failed
// ASSERT leaves this function but not its caller, so the remaining molecules of the test are still
// checked.
void CheckBackboneRules(CMolList& doc, const std::string& id, const std::vector<ResidueAngles>& ref) {
    // As the Ramachandran plot sets them: document rules, not sheet columns.
    CCellArchive& rules = doc.GetSheet().GetCellArchive();
    EXPECT_TRUE(rules.SetRule("PEP_PHI", "=@phi"));
    EXPECT_TRUE(rules.SetRule("PEP_PSI", "=@psi"));
    EXPECT_TRUE(rules.SetRule("PEP_SEC_STRUCT", "=@sec"));
    // A rule set in the archive must not turn up as a sheet column, and -1 is the answer for a key
    // without one. The next check reads the same rule through the document, showing that table 0
    // and the archive share their contents.
    EXPECT_EQ(doc.GetSheet().GetCellList().GetIndexByKey1("PEP_PHI"), -1);
    EXPECT_EQ(doc.GetDocumentRules(0)->GetRule("PEP_PSI"), "=@psi");

    CNameDatabase names;
    CQuorParser parser(names);
    CValue phi, psi, sec;
    // The text evaluated is the one read back from the archive, so storage and parser are tested
    // together. Row 0 picks the molecule; the -1 is the column, not the row value that asks for
    // the focus molecule.
    ASSERT_EQ(parser.FormulaParse(&doc, 0, -1, "PEP_PHI", rules.GetRule("PEP_PHI"), phi), kFormulaOk) << parser.GetError();
    ASSERT_EQ(parser.FormulaParse(&doc, 0, -1, "PEP_PSI", rules.GetRule("PEP_PSI"), psi), kFormulaOk);
    ASSERT_EQ(parser.FormulaParse(&doc, 0, -1, "PEP_SEC_STRUCT", rules.GetRule("PEP_SEC_STRUCT"), sec), kFormulaOk);
    int rows = 0;
    ASSERT_TRUE(phi.GetRows(rows));
    // The three lengths have to match before the loop, because k indexes ref and all three columns
    // at once.
    ASSERT_EQ(static_cast<size_t>(rows), ref.size());
    ASSERT_EQ(psi.DoubleVectorSize(), ref.size());
    ASSERT_EQ(sec.DoubleVectorSize(), ref.size());
    const CMolecule& m = *doc.GetMolecule(0);
    constexpr double kDegrees = 0.001;  // the acceptance bound; both sides work in double precision
    for (size_t k = 0; k < ref.size(); ++k) {
        SCOPED_TRACE(ref[k].name + " " + std::to_string(k + 1));
        double p = 0, s = 0, code = 0;
        ASSERT_TRUE(phi.GetDoubleVector(k, p) && psi.GetDoubleVector(k, s) && sec.GetDoubleVector(k, code));
        // Missing angles must be missing on both sides, as with phi of a chain's first residue.
        // The gap is measured only where the reference has a number: a comparison with NaN is
        // false, so EXPECT_LT would fail even where both agree.
        EXPECT_EQ(std::isnan(p), std::isnan(ref[k].phi));
        EXPECT_EQ(std::isnan(s), std::isnan(ref[k].psi));
        if (!std::isnan(ref[k].phi)) {
            EXPECT_LT(AngleGap(p, ref[k].phi), kDegrees) << p << " " << ref[k].phi;
        }
        if (!std::isnan(ref[k].psi)) {
            EXPECT_LT(AngleGap(s, ref[k].psi), kDegrees) << s << " " << ref[k].psi;
        }
        // Residue labels are name + number + ":chain".
        const std::string label = m.GetMeta(k)->GetLabel();
        // Skips a three-letter residue name; std::stoi then stops at the colon, so "THR1:A" gives
        // 1.
        const int seq = std::stoi(label.substr(3));
        int expected = 0;
        if (label.size() > 2 && label.substr(label.size() - 2) == ":A")
            for (const Range& r : kSecondary.at(id))
                if (seq >= r.from && seq <= r.to) expected = r.code;
        EXPECT_EQ(code, expected) << label;
    }
}

class Backbone : public ::testing::TestWithParam<const char*> {};

// Runs the same checks on four molecules that should be equal: freshly read, passed through model
// text, and restored by undo after an edit and after a clear. A failure in one of them therefore
// points at that path and not at the angle formulas.
TEST_P(Backbone, RulesGiveRdkitDihedralsAndTheEntrysSecondaryStructure) {
    const std::string id = GetParam();
    const std::vector<ResidueAngles> ref = ReadBackbone(id);
    ASSERT_FALSE(ref.empty());
    auto owned = std::make_unique<CMolecule>();
    std::ifstream in(PdbPath(id + ".pdb"));
    CMsgStack msgs;
    ASSERT_EQ(owned->GetFromPDB(in, 1, msgs), 1);
    // The same after the molecule's "model" text is written and read back: the rules need the PDB names.
    auto reloaded = std::make_unique<CMolecule>();
    ASSERT_TRUE(reloaded->GetFromModelText(owned->PutToModelText(), msgs)) << msgs.GetText(0);
    // Undo replaces the atoms the residues hold: after an undone edit and an undone clear the residues must
    // hold the restored atoms (they held freed ones).
    auto edited = std::make_unique<CMolecule>();
    auto cleared = std::make_unique<CMolecule>();
    for (CMolecule* m : {edited.get(), cleared.get()}) {
        // Each molecule needs a stream of its own, as the first read has already consumed the
        // earlier one.
        std::ifstream again(PdbPath(id + ".pdb"));
        ASSERT_EQ(m->GetFromPDB(again, 1, msgs), 1);
    }
    // The state has to be pushed before the atom moves, or there would be nothing to return to.
    // Clear below is called without a push, and the undo after it is still expected to succeed, so
    // Clear must record its own state.
    edited->PushUndo();
    edited->GetAtom(0)->SetPosition({0, 0, 0});
    ASSERT_TRUE(edited->Undo());
    cleared->Clear();
    ASSERT_EQ(cleared->NumberOfAtoms(), 0u);
    ASSERT_TRUE(cleared->Undo());
    // The array holds pointers to the owners because a unique_ptr cannot be copied into it. The
    // loop moves each molecule into a document, leaving its owner null, so a case can run once.
    const std::pair<std::unique_ptr<CMolecule>*, const char*> cases[] = {
        {&owned, "read"}, {&reloaded, "reloaded"}, {&edited, "edit undone"}, {&cleared, "clear undone"}};
    for (auto [mol, what] : cases) {
        SCOPED_TRACE(what);
        // A new document for each case makes the molecule row 0 and starts with no rules left from
        // the case before.
        CMolList doc;
        doc.AddMolecule(std::move(*mol));
        CheckBackboneRules(doc, id, ref);
    }
}

INSTANTIATE_TEST_SUITE_P(Proteins, Backbone, ::testing::Values("1CRN", "1UBQ"));

TEST(Backbone, MissingValuesAreTheQuietNaNOfMissingData) {
    uint64_t bits = 0;
    const double missing = MissingValue();
    // The bits are compared because a NaN is unequal even to itself, and std::isnan would accept
    // any other NaN pattern.
    std::memcpy(&bits, &missing, sizeof bits);
    EXPECT_EQ(bits, 0x7fff000000000000ULL);
    // A molecule without residues has empty columns; one without PDB names has no angles.
    CMolecule m;
    m.AddAtom(6, {0, 0, 0}, "C1");
    CParser parser;
    CValue v;
    ASSERT_EQ(parser.Parse(&m, "=@phi", v), kFormulaOk);
    EXPECT_TRUE(v.IsDoubleVector());
    EXPECT_EQ(v.DoubleVectorSize(), 0u);
}

// A water with the energy and charges its results would leave.
std::unique_ptr<CMolecule> Water(double hartree) {
    auto m = std::make_unique<CMolecule>();
    m->AddAtom(8, {0, 0, 0.1173}, "O1");
    m->AddAtom(1, {0, 0.7572, -0.4692}, "H2");
    m->AddAtom(1, {0, -0.7572, -0.4692}, "H3 \"a\"");
    // Index -1 marks a value of the whole molecule; the charges below carry the index of their
    // atom, counted from 0.
    m->GetProperties().emplace_back("ENERGY", -1, hartree);
    m->GetProperties().emplace_back("ESPCHARGES", 0, -0.8);
    m->GetProperties().emplace_back("ESPCHARGES", 1, 0.4);
    m->GetProperties().emplace_back("ESPCHARGES", 2, 0.4);
    return m;
}

TEST(Formula, PanelFormulasOfEnergyAndCharge) {
    // Energies (hartree): ZQMech's "OPT FREQ MMFF94" archive of examples/water, and the molecule module's
    // water frequency archive.
    for (double energy : {0.0, -1.25}) {
        auto m = Water(energy);
        CParser parser;
        CValue v;
        // Starts at 1 so that the zero energy case shows whether GetDouble really wrote its
        // result.
        double x = 1;
        ASSERT_EQ(parser.Parse(m.get(), "=@energy*@hart2kj", v), kFormulaOk) << parser.GetError();
        ASSERT_TRUE(v.GetDouble(x));
        // Exact equality holds if the parser makes the same single multiplication: -1.25 *
        // 2625.50184 is -3281.8773, shown by the format below as "-3281.9 kJ/mol".
        EXPECT_EQ(x, energy * 2625.50184);
        EXPECT_EQ(parser.FormulaResult(v, kFormulaOk, "%.1f kJ/mol"), Format("%.1f kJ/mol", energy * 2625.50184));
        ASSERT_EQ(parser.Parse(m.get(), "=@electrostatic(" + QuoteString("H3 \"a\"") + ")", v), kFormulaOk);
        EXPECT_EQ(parser.FormulaResult(v, kFormulaOk, "%.2f"), "0.40");
        // Function names ignore case, and a label without special characters may stand unquoted
        // with blanks around it.
        ASSERT_EQ(parser.Parse(m.get(), "=@ELECTROSTATIC( O1 )", v), kFormulaOk);
        EXPECT_EQ(parser.FormulaResult(v, kFormulaOk, "%.2f"), "-0.80");
    }
    // Before any results.
    CMolecule bare;
    bare.AddAtom(8, {0, 0, 0}, "O1");
    CParser parser;
    CValue v;
    int r = parser.Parse(&bare, "=@energy*@hart2kj", v);
    EXPECT_EQ(r, kFormulaNotAvailable);
    EXPECT_EQ(parser.FormulaResult(v, r, "%.1f"), "Not Available");
    r = parser.Parse(&bare, "=@electrostatic(\"O1\")", v);
    EXPECT_EQ(r, kFormulaNotAvailable);
    // The label is looked up before the charges: this molecule has none either, yet an unknown
    // atom gives a bad argument, not a missing result.
    r = parser.Parse(&bare, "=@electrostatic(\"N7\")", v);
    EXPECT_EQ(r, kFormulaBadArgument);
    // The position counts from 1 and points just past the call: the formula has 21 characters, so
    // the end of it is 22.
    EXPECT_EQ(parser.FormulaResult(v, r, "%.2f"), "Error: No atom is labelled \"N7\" at character 22 of the formula.");
}

// The engines' charges come as one table a set, a row per archived atom: dummies are left out, open
// valences follow the real atoms. A per-atom property of the name is still read first.
TEST(Formula, ChargesFromTheEnginesTables) {
    CMolecule m;
    m.AddAtom(0, {1, 1, 1}, "X1");
    CCenter* o = m.AddAtom(8, {0, 0, 0}, "O2");
    m.AddAtom(6, {1.4, 0, 0}, "C3");
    m.AddOpenValence(o, {-0.3, 0.9, 0});
    // With X1 left out, O2 has row 0, C3 row 1 and the open valence row 2, hence 0.2 for C3. The
    // shorter table below still covers both real atoms, so its missing last row does no harm to
    // them.
    m.GetProperties().push_back(CProperty::Numbers("MULCHARGES", 3, 1, {-0.6, 0.2, 0.4}));
    m.GetProperties().push_back(CProperty::Numbers("ESPCHARGES", 2, 1, {-0.7, 0.3}));  // one row short
    struct Case {
        const char* formula;
        int status;
        double value;
    } cases[] = {
        {"=@mulliken(O2)", kFormulaOk, -0.6},        {"=@MULLIKEN(C3)", kFormulaOk, 0.2},
        {"=@mulliken(X1)", kFormulaNotAvailable, 0}, {"=@electrostatic(O2)", kFormulaOk, -0.7},
        {"=@electrostatic(C3)", kFormulaOk, 0.3},    {"=@mulliken(N9)", kFormulaBadArgument, 0},
        {"=@mulliken O2", kFormulaSyntax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        CParser parser;
        CValue v;
        ASSERT_EQ(parser.Parse(&m, c.formula, v), c.status) << parser.GetError();
        double x = 0;
        if (c.status != kFormulaOk) continue;
        ASSERT_TRUE(v.GetDouble(x));
        EXPECT_EQ(x, c.value);
    }
    // A per-atom property uses the index in the molecule, dummies included, so C3 is 2 here but
    // row 1 in the tables. Its 0.25 must win over the table's 0.3.
    m.GetProperties().emplace_back("ESPCHARGES", 2, 0.25);  // C3's own
    CParser parser;
    CValue v;
    ASSERT_EQ(parser.Parse(&m, "=@electrostatic(C3)", v), kFormulaOk);
    EXPECT_EQ(parser.FormulaResult(v, kFormulaOk, "%.2f"), "0.25");
    // A table too short for the atom's row counts as missing.
    m.GetProperties().clear();
    m.GetProperties().push_back(CProperty::Numbers("ESPCHARGES", 1, 1, {-0.7}));
    EXPECT_EQ(parser.Parse(&m, "=@electrostatic(C3)", v), kFormulaNotAvailable);
}

TEST(Formula, Arithmetic) {
    struct Case {
        const char* formula;
        double value;
    };
    // The powers fix the precedence: "-2^2" is -(2^2), and "2^3^2" groups from the right as 2^9 =
    // 512, where grouping from the left would give 64.
    const Case kCases[] = {{"=1+2*3", 7},        {"(1+2)*3", 9},       {"=-2^2", -4},        {"2^3^2", 512},
                           {"=10/4-1", 1.5},     {"=1.5e2", 150},      {"= .5 + 1.", 1.5},   {"=@sqrt(16)", 4},
                           {"=@abs(-3)", 3},     {"=@ln(@exp(2))", 2}, {"=@pi", M_PI},       {"=@hart2kj", 2625.50184},
                           {"=--3", 3},          {"=+3", 3}};
    CParser parser;
    for (const Case& c : kCases) {
        CValue v;
        double x = 0;
        ASSERT_EQ(parser.Parse(nullptr, c.formula, v), kFormulaOk) << c.formula << ": " << parser.GetError();
        ASSERT_TRUE(v.GetDouble(x));
        EXPECT_NEAR(x, c.value, 1e-12) << c.formula;
    }
}

TEST(Formula, RefusesWithAReason) {
    struct Case {
        std::string formula;
        int status;
    };
    // The NUL case passes its length of 5, or the string would end after "=1". The row of digits
    // is 4097 bytes with its "=", one past the limit. 200000 signs must fail on length before any
    // nesting is followed, while 128 signs fit the length and fail on depth; 64 parentheses around
    // a number are already too deep.
    const std::vector<Case> kCases = {
        {"=", kFormulaSyntax},
        {"=1+", kFormulaSyntax},
        {"=(1+2", kFormulaSyntax},
        {"=1 2", kFormulaSyntax},
        {"=0x10", kFormulaSyntax},
        {std::string("=1\0+2", 5), kFormulaSyntax},
        {"=inf", kFormulaSyntax},
        {"=1e", kFormulaSyntax},
        {"=@", kFormulaSyntax},
        {"=@nosuch", kFormulaUnknownName},
        {"=@electrostatic(\"C1", kFormulaSyntax},
        {"=@energy", kFormulaBadArgument},  // no molecule
        {"=" + std::string(kMaxFormulaLength, '1'), kFormulaTooLong},
        {"=" + std::string(kMaxFormulaDepth, '(') + "1" + std::string(kMaxFormulaDepth, ')'), kFormulaTooDeep},
        {"=" + std::string(200000, '-') + "1", kFormulaTooLong},
        {"=" + std::string(kMaxFormulaDepth * 2, '-') + "1", kFormulaTooDeep},
    };
    CParser parser;
    for (const Case& c : kCases) {
        CValue v;
        EXPECT_EQ(parser.Parse(nullptr, c.formula, v), c.status) << c.formula.substr(0, 40);
        EXPECT_FALSE(parser.GetError().empty());
        EXPECT_FALSE(v.IsDouble() || v.IsDoubleVector());
    }
    // Columns of different lengths do not combine; a number combines with every entry.
    CMolecule m;
    CValue v;
    // A molecule without residues gives an empty column, and arithmetic with numbers leaves it a
    // valid, empty result.
    EXPECT_EQ(parser.Parse(&m, "=@phi*2+1", v), kFormulaOk);
    CNameDatabase names;
    CQuorParser doc(names);
    CMolList empty;
    EXPECT_EQ(doc.FormulaParse(&empty, 0, 2, "PEP_PHI", "=@phi", v), kFormulaBadArgument);
    // Messages count from 1, so column 2 and row 0 of the call appear as column 3 and molecule 1.
    EXPECT_EQ(doc.GetError(), "PEP_PHI (column 3): The document has no molecule 1.");
}

TEST(Sheet, RuleTablesKeepOneRulePerKey) {
    CMolList doc;
    CCellArchive& archive = doc.GetSheet().GetCellArchive();
    EXPECT_TRUE(archive.SetRule("PEP_PHI", "=@phi"));
    // Setting a key again replaces its rule and keeps the count at 1. Keys are case-sensitive,
    // unlike function names, and an unknown key reads as an empty text.
    EXPECT_TRUE(archive.SetRule("PEP_PHI", "=@psi"));
    EXPECT_EQ(archive.NumberOfRules(), 1u);
    EXPECT_EQ(archive.GetRule("PEP_PHI"), "=@psi");
    EXPECT_EQ(archive.GetRule("pep_phi"), "");
    EXPECT_FALSE(archive.SetRule("", "=1"));
    EXPECT_FALSE(archive.SetRule("K", std::string(kMaxRuleText + 1, '1')));
    CCellList& columns = doc.GetSheet().GetCellList();
    EXPECT_EQ(columns.SetColumn("E", "=@energy"), 0);
    EXPECT_EQ(columns.SetColumn("W", "=1"), 1);
    // Changing a column's formula keeps its place: E stays at 0 and W at 1, so indexes held
    // elsewhere remain valid.
    EXPECT_EQ(columns.SetColumn("E", "=@energy*@hart2kj"), 0);
    EXPECT_EQ(columns.GetIndexByKey1("W"), 1);
    EXPECT_EQ(columns.GetRule("E"), "=@energy*@hart2kj");
    EXPECT_NE(doc.GetDocumentRules(1), nullptr);
    // A document has rule tables 0 and 1; an index past them gives null, which callers must check
    // before use.
    EXPECT_EQ(doc.GetDocumentRules(2), nullptr);
    CMolecule m;
    EXPECT_TRUE(m.GetCellBase().SetRule("DIPOLE", "=1"));
    EXPECT_EQ(m.GetCellBase().GetRule("DIPOLE"), "=1");
}

}  // namespace
