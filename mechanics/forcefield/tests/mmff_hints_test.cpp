// Tests of the MMFF94 hint stage, the hypervalent and ionic bond adjustments and the formal charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::forcefield::adjustHypervalentAndIonicBonds;
using zq::forcefield::applyTypeHints;
using zq::forcefield::assignMmffFormalCharges;
using zq::forcefield::buildAtomBonding;
using zq::forcefield::generalTypeRules;
using zq::forcefield::hydrogenTypeRules;
using zq::forcefield::kFirstXTypeBase;
using zq::forcefield::kMmffGeneralRuleSlots;
using zq::forcefield::kMmffHydrogenRuleSlots;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kTypeTableSize;
using zq::forcefield::kXTypeCapacity;
using zq::forcefield::mmffNamedType;
using zq::forcefield::MmffTyping;
using zq::forcefield::resetTypeTables;
using zq::forcefield::ruleNameText;
using zq::forcefield::setRuleName;
using zq::forcefield::TypeProperty;
using zq::forcefield::TypeRule;
using zq::forcefield::xTypeRuleCount;

namespace {

using zq::test::MessageCapture;

constexpr double kChargeTol = 1e-9;  // e; every charge here is an exact small fraction
// Each label occupies a fixed 8-byte field in one packed buffer, so the label of atom i (0-based)
// starts at byte 8 * i. The same number has to reach the force field as its labelStride.
constexpr int kLabelStride = 8;
constexpr int kCu = 29;
constexpr int kEnvCharge = 100;  // a default charge above 99: the charge depends on the environment

// A rule record without neighbour codes (every partner of a class matches).
TypeRule makeRule(const char* name, int type, int element, int bonds, int sigma, int dbl = 0, int triple = 0,
                  int arom = 0) {
    // Value initialisation zeroes the fields not assigned below, the neighbour codes among them.
    TypeRule r{};
    setRuleName(r, name);
    r.typeNumber = type;
    r.element = element;
    r.totalBonds = bonds;
    r.sigmaCount = sigma;
    r.doubleCount = dbl;
    r.tripleCount = triple;
    r.aromaticCount = arom;
    return r;
}

// Rules of the test's general table (installed for each test, the process table restored afterwards).
const std::vector<TypeRule>& testGeneralRules() {
    // Built once on first use and shared by all tests. SetUp copies the records into the process
    // table, so a test that alters the installed table leaves this master list as it was.
    static const std::vector<TypeRule> rules = [] {
        std::vector<TypeRule> v = {
            makeRule("****", 0, 0, 0, 0),    makeRule("CR", 1, 6, 4, 4),       makeRule("NR", 8, 7, 3, 3),
            makeRule("NR+", 34, 7, 4, 4),    makeRule("N+=C", 54, 7, 3, 2, 1), makeRule("OR", 6, 8, 2, 2),
            makeRule("O-", 32, 8, 1, 1),     makeRule("O=C", 7, 8, 1, 0, 1),   makeRule("F-", 89, 9, 0, 0),
            makeRule("CU+1", 97, kCu, 0, 0), makeRule("CU+2", 98, kCu, 0, 0),
        };
        // The end marker has to be the last entry: install pads the table behind it with empty
        // records, and generalRuleNamed stops its walk here.
        TypeRule end{};
        end.element = kRuleTableEnd;
        v.push_back(end);
        return v;
    }();
    return rules;
}

const std::vector<TypeRule>& testHydrogenRules() {
    // Both rules carry type 5 and differ in element (0 against 6), so a numeric hint for type 5
    // has to choose between two candidates.
    static const std::vector<TypeRule> rules = [] {
        std::vector<TypeRule> v = {makeRule("H_", 5, 0, -1, 0), makeRule("HC", 5, 6, -1, 0)};
        TypeRule end{};
        end.element = kRuleTableEnd;
        v.push_back(end);
        return v;
    }();
    return rules;
}

// Rules handed to atoms directly; they must outlive every typing context.
const TypeRule* named(const char* name, int type, int element = 0) {
    // Rules are held through unique_ptr so that their addresses survive growth of the vector.
    // Atoms and the case tables keep the raw pointers.
    static std::vector<std::unique_ptr<TypeRule>> store;
    for (const auto& r : store) {
        char text[kRuleNameWidth + 1];
        ruleNameText(*r, text);
        // Name, type and element together form the key. Asking again for the same three returns
        // the earlier record instead of adding a duplicate.
        if (r->typeNumber == type && std::strcmp(text, name) == 0 && r->element == element) return r.get();
    }
    store.push_back(std::make_unique<TypeRule>(makeRule(name, type, element, -1, 0)));
    return store.back().get();
}

// Returns a pointer into the live process table, not a copy, so it is meaningful only while the
// fixture has the test rules installed. An unknown name gives null, which setRule would store as
// "no rule".
const TypeRule* generalRuleNamed(const char* name) {
    const TypeRule* table = generalTypeRules();
    // The slot count bounds the walk for a table without an end marker. The marker normally stops
    // it earlier, before the empty padding records.
    for (int k = 0; k < kMmffGeneralRuleSlots && table[k].element > kRuleTableEnd; ++k) {
        char text[kRuleNameWidth + 1];
        ruleNameText(table[k], text);
        if (std::strcmp(text, name) == 0) return &table[k];
    }
    return nullptr;
}

// Input row for one atom. The position in the list gives the atom number, counted from 1 in bonds,
// rings and the Mol accessors.
struct AtomSpec {
    int element;
    double x, y, z;
    const char* label;
};
// One bond by its two atom numbers and its value in the connection table. The values used in these
// tests are 1, 2, 3 and 5, and a bond removed as ionic reads back as 0.
struct BondSpecHints {
    int a, b, value;  // 1-based
};

// One typing context built by hand: connection table, bonding records, labels, hint records, properties.
class Mol {
  public:
    // The vectors are filled first and their addresses stored in t afterwards, because growth
    // would move the buffers. Returning a Mol by value keeps these pointers valid: moving a vector
    // or unique_ptr hands over the same heap storage, and the unique_ptr members rule out copying.
    Mol(const std::vector<AtomSpec>& atoms, const std::vector<BondSpecHints>& bonds)
        : n_(static_cast<int>(atoms.size())) {
        ic_ = zq::molecule::allocIcTable(n_ + 4, zq::molecule::kIcMoleculeSlots,
                                         zq::molecule::kIcMoleculeGrowth);
        // addIcBond takes its arguments by address and counts atoms from 1, so the numbers of the
        // test tables go in unchanged. getIcBondValue counts from 0, see bondValue.
        for (const BondSpecHints& b : bonds) zq::molecule::addIcBond(ic_.get(), &b.a, &b.b, &b.value);
        labels_.assign(static_cast<size_t>(n_) * kLabelStride, '\0');
        for (int i = 0; i < n_; ++i) {
            element_.push_back(atoms[i].element);
            coords_.insert(coords_.end(), {atoms[i].x, atoms[i].y, atoms[i].z});
            // strncpy fills the rest of the field with zeros. A label of exactly 8 characters
            // would have no terminator, so the stride, not a zero byte, separates the labels.
            std::strncpy(&labels_[static_cast<size_t>(i) * kLabelStride], atoms[i].label, kLabelStride);
        }
        // Code 0 means the atom has no hint. Hints are negative codes, written by hintText or
        // through code().
        inputType_.assign(static_cast<size_t>(n_), 0);
        // The property table is local to this Mol. A type without a setProp call keeps the empty
        // record, which gives for example type 1 (CR) a charge of 0.
        props_.assign(kTypeTableSize, TypeProperty{});
        ff_ = std::make_unique<MmForceField>();
        ff_->nAtoms = n_;
        ff_->atomLabel = labels_.data();
        ff_->labelStride = kLabelStride;

        t.n = n_;
        t.element = element_.data();
        t.ic = ic_.get();
        t.coords = coords_.data();
        t.props = props_.data();
        t.ff = ff_.get();
        t.inputType = inputType_.data();
        t.bonding.resize(static_cast<size_t>(n_) + 2);
        // Needs the finished connection table and the labels in ff_, so it runs after both. The
        // rules are not set here; each test assigns them through setRule.
        buildAtomBonding(n_, element_.data(), ic_.get(), t.bonding.data(), 0, ff_.get());
        // Each atom owns kFfRingsPerAtom consecutive slots, and -1 marks a free one. No ring
        // search runs here: a test that needs rings adds them with ring().
        t.atomRings.assign(static_cast<size_t>(n_) * kFfRingsPerAtom, -1);
        setProp(34, 1.0);
        setProp(89, -1.0);
        setProp(97, 1.0);
        setProp(98, 2.0);
        setProp(154, -1.0);
        setProp(141, 1.0);
        // These types get the marker charge instead of a real one, so assignMmffFormalCharges has
        // to work out their charge from names, partners or rings.
        for (int type : {32, 58, 61, 72, 76, 81, 160, 170, 171, 172, 173}) setProp(type, kEnvCharge);
    }

    // Overwrites both fields. Leaving out xClass therefore resets the class to 0 even if an
    // earlier call had set it.
    void setProp(int type, double charge, int xClass = 0) {
        props_[static_cast<size_t>(type)].formalCharge = charge;
        props_[static_cast<size_t>(type)].xClass = xClass;
    }
    // Stores the pointer without taking ownership, which is why rules come from named(), the
    // installed tables or mmffNamedType rather than from temporaries.
    void setRule(int atom, const TypeRule* rule) { t.bonding[static_cast<size_t>(atom - 1)].rule = rule; }
    const TypeRule* rule(int atom) const { return t.bonding[static_cast<size_t>(atom - 1)].rule; }
    // An atom without rule reads as an empty name, so tests can compare names without checking the
    // pointer first.
    std::string ruleName(int atom) const {
        if (!rule(atom)) return "";
        char text[kRuleNameWidth + 1];
        ruleNameText(*rule(atom), text);
        return text;
    }
    // Gives the atom a text hint through a new label record.
    void hintText(int atom, const std::string& text) {
        // Records are packed without gaps, so the buffer size divided by the record width is the
        // index of the new one. With two records stored, the next gets index 2.
        const int record = static_cast<int>(hints_.size() / kMmHintWidth);
        std::vector<char> entry(kMmHintWidth, '\0');
        // Text of the full record width leaves no room for a terminator, and the reader has to
        // stop at the width. The longText case of ChargeHintsEncodeOrPickRules depends on this.
        std::memcpy(entry.data(), text.data(), std::min<size_t>(text.size(), kMmHintWidth));
        hints_.insert(hints_.end(), entry.begin(), entry.end());
        // Refreshed on every call because the insert above may have moved the buffer.
        t.labelTable = hints_.data();
        t.labelCount = record + 1;
        // Text hints count down from -2001: record 0 is code -2001 and record 49 is -2050.
        inputType_[static_cast<size_t>(atom - 1)] = -2001 - record;
    }
    // Gives write access to the raw hint code. Besides text codes, the tests store -1000 - type
    // for a numeric type hint (type 34 is -1034) and -5000 - 360 * charge for a charge (+1 is
    // -5360).
    int& code(int atom) { return inputType_[static_cast<size_t>(atom - 1)]; }
    // Converts to the 0-based numbering of getIcBondValue. It reads the live table, so it shows
    // changes made by adjustHypervalentAndIonicBonds.
    int bondValue(int a, int b) const { return zq::molecule::getIcBondValue(ic_.get(), a - 1, b - 1); }
    void ring(const std::vector<int>& atoms) {
        MmRing r;
        r.size = static_cast<int32_t>(atoms.size());
        // Rings are stored with 0-based atom numbers, although callers pass them from 1.
        for (int a : atoms) r.ringAtoms.push_back(a - 1);
        const int index = static_cast<int>(t.rings.size());
        t.rings.push_back(r);
        for (int a : atoms) {
            // The ring index goes into the first slot still holding -1, so every atom passed must
            // have a free slot left.
            int32_t* slots = &t.atomRings[static_cast<size_t>(a - 1) * kFfRingsPerAtom];
            *std::find(slots, slots + kFfRingsPerAtom, -1) = index;
        }
    }
    MmForceField& ff() { return *ff_; }

    // Handed directly to the functions under test. Its pointers refer to the private buffers
    // below, so it must not be used after its Mol is gone.
    MmffTyping t;

  private:
    int n_;
    std::unique_ptr<zq::molecule::BondConnectionTable> ic_;
    std::vector<int32_t> element_;
    std::vector<double> coords_;
    std::vector<char> labels_;
    // Hint records of kMmHintWidth bytes each, back to back and padded with zeros.
    std::vector<char> hints_;
    std::vector<int32_t> inputType_;
    std::vector<TypeProperty> props_;
    std::unique_ptr<MmForceField> ff_;
};

// The rule tables belong to the process, not to a typing context. The fixture swaps in the small
// test tables and puts the old contents back, so other tests in the same binary see their own
// rules.
class MmffHints : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both tables are copied in full, padding included, before install overwrites them. Saving
        // later would preserve the test rules instead.
        savedGeneral_.assign(generalTypeRules(), generalTypeRules() + kMmffGeneralRuleSlots);
        savedHydrogen_.assign(hydrogenTypeRules(), hydrogenTypeRules() + kMmffHydrogenRuleSlots);
        install(generalTypeRules(), kMmffGeneralRuleSlots, testGeneralRules());
        install(hydrogenTypeRules(), kMmffHydrogenRuleSlots, testHydrogenRules());
        // Called after the tables have been replaced, here and in TearDown, so that it runs
        // against the rules then in force.
        resetTypeTables();
    }
    void TearDown() override {
        std::copy(savedGeneral_.begin(), savedGeneral_.end(), generalTypeRules());
        std::copy(savedHydrogen_.begin(), savedHydrogen_.end(), hydrogenTypeRules());
        resetTypeTables();
    }

  private:
    static void install(TypeRule* table, int slots, const std::vector<TypeRule>& rules) {
        // Writes every slot, so no process rule can survive behind the test rules. Rules beyond
        // the slot count would be dropped, the end marker first.
        for (int k = 0; k < slots; ++k) table[k] = k < static_cast<int>(rules.size()) ? rules[k] : TypeRule{};
    }
    std::vector<TypeRule> savedGeneral_, savedHydrogen_;
};

// Nitrogen N1 with three single bonds to carbons (terminal: no further partners).
Mol aminePlain() {
    Mol m({{7, 0, 0, 0, "N1"}, {6, 1.4, 0, 0, "C2"}, {6, -0.7, 1.2, 0, "C3"}, {6, -0.7, -1.2, 0, "C4"}},
          {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
    // Looks the rules up in the installed table, so the function has to be called from a test
    // body, after SetUp.
    for (int a = 2; a <= 4; ++a) m.setRule(a, generalRuleNamed("CR"));
    m.setRule(1, generalRuleNamed("NR"));
    return m;
}

TEST_F(MmffHints, NumericAndNamedHints) {
    // In each row either numeric or text is set, not both. The expected message is compared in
    // full, so its spacing and wording are part of the contract.
    struct Case {
        int numeric;       // type hint, or 0
        const char* text;  // text hint, or null
        int ruleType;      // current type of N1: a general rule of that type, or a direct one
        const char* expectedName;
        const char* expectedMessage;  // "" when nothing is printed
    };
    // The rows cover both lookups. 'nr+' finds NR+, so letter case is ignored while the message
    // repeats the hint as typed. 'TS' is accepted without a change or a message. 'X5' and 'X4' are
    // checked against class 5 of type 150: the first agrees silently, the second is refused. An
    // unusable hint leaves the old rule in place.
    const Case kCases[] = {
        // The first rule of the type is the default even when its pattern does not fit.
        {34, nullptr, 8, "NR+", "  Using hint '34' for atom   N1( NR+)\n"},
        {77, nullptr, 8, "NR", "  Cannot use hint '77' for N1\n"},
        {0, "NR+", 8, "NR+", "  Using hint 'NR+' for atom   N1( NR+)  was 'NR'\n"},
        {0, "nr+", 8, "NR+", "  Using hint 'nr+' for atom   N1( NR+)  was 'NR'\n"},
        {0, "TS", 8, "NR", ""},
        {0, "X5", 150, "PX5", ""},
        {0, "X4", 150, "PX5", "  Unable to use X hint 'X4' for atom 'N1'\n"},
        {0, "QQ", 8, "NR", "  Cannot use hint 'QQ' for atom 'N1'\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : std::to_string(c.numeric));
        Mol m = aminePlain();
        setMmPrintLevel(m.ff().molFlags, 2);
        // Harmless for the other rows, since only those with ruleType 150 put an atom on this
        // type.
        m.setProp(150, 0.0, 5);
        if (c.ruleType == 150) m.setRule(1, named("PX5", 150, 15));
        // Type 34 becomes code -1034 and type 77 becomes -1077. No rule of the test table has type
        // 77, hence the refusal.
        if (c.numeric) m.code(1) = -1000 - c.numeric;
        if (c.text) m.hintText(1, c.text);
        MessageCapture capture;
        // The result counts atoms that arrived without a rule. A refused hint does not add to it.
        EXPECT_EQ(applyTypeHints(m.t), 0);
        EXPECT_EQ(m.ruleName(1), c.expectedName);
        EXPECT_EQ(capture.text(), c.expectedMessage);
    }
}

TEST_F(MmffHints, HydrogenNumericHintAndMissingRecord) {
    Mol m({{6, 0, 0, 0, "C1"}, {1, 1.1, 0, 0, "H2"}}, {{1, 2, 1}});
    m.setRule(1, generalRuleNamed("CR"));
    m.setRule(2, named("HX", 5, 1));
    m.code(2) = -1005;  // type 5 from the hydrogen table: H_ fits the atom itself, HC does not
    // Creates a label table with exactly one record. The code it stores for C1 is replaced by the
    // next statement.
    m.hintText(1, "CR");
    m.code(1) = -2050;  // a record beyond the table
    MessageCapture capture;
    EXPECT_EQ(applyTypeHints(m.t), 0);
    EXPECT_EQ(m.ruleName(2), "H_");
    // The print level is not raised in this test, so the warning appears without it while the
    // successful hydrogen hint prints nothing. The 49 is the record index, from -2050 = -2001 -
    // 49.
    EXPECT_EQ(capture.text(), "WARNING: unknown hint for atom C1 (49)\n");
}

TEST_F(MmffHints, ChargeHintsEncodeOrPickRules) {
    const std::string longText = "+" + std::string(kMmHintWidth - 1, '0');  // a full record, no terminator
    // With expectedCode 0 the hint code must stay as hintText wrote it. That happens both when the
    // text is rejected and when a fitting rule was taken instead of an encoded charge.
    struct Case {
        const char* text;
        bool fourBonds;    // N1 gets a fourth partner but keeps its rule NR
        int expectedCode;  // 0: the text code stays
        const char* expectedName;
        const char* expectedMessage;
    };
    // A charge is stored as -5000 - 360 * q: +1 gives -5360, +0.5 gives -5180 and -1/3 gives
    // -4880. For '+6/1' the message shows 6 * 360 = 2160 units, which is refused. A fraction that
    // comes to zero or has a zero denominator is refused too, while a plain zero is accepted as
    // -5000, distinct from 0 for no hint.
    const Case kCases[] = {
        {"+1", false, -5360, "NR", ""},
        {"-1", false, -4640, "NR", ""},
        {"+", false, -5360, "NR", ""},
        {"+0.5", false, -5180, "NR", ""},
        {"+1/3", false, -5120, "NR", ""},
        {"-1/3", false, -4880, "NR", ""},
        {"+7", false, 0, "NR", "ERROR, bad charge value int hint  +7 (7.000000 too large)\n"},
        {"+6/1", false, 0, "NR", "ERROR, bad charge value in hint +6/1 [2160 6.000000]\n"},
        {"+1/0", false, 0, "NR", "ERROR, bad charge value in hint +1/0 [0 0.000000]\n"},
        {"+0/2", false, 0, "NR", "ERROR, bad charge value in hint +0/2 [0 0.000000]\n"},
        {longText.c_str(), false, -5000, "NR", ""},
        // A rule of the element whose name carries the sign and that fits the atom is taken.
        {"+1", true, 0, "NR+", "  Using hint '+' for atom   N1( NR+)  was 'NR'\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + (c.fourBonds ? " four bonds" : ""));
        // The fourth single bond makes NR+ (four bonds, all sigma) fit. With three single bonds
        // neither NR+ nor N+=C, which wants two sigma bonds and one double, matches N1, and the
        // charge is encoded instead.
        Mol m = c.fourBonds ? Mol({{7, 0, 0, 0, "N1"},
                                   {6, 1, 0, 0, "C2"},
                                   {6, 0, 1, 0, "C3"},
                                   {6, 0, 0, 1, "C4"},
                                   {6, -1, 0, 0, "C5"}},
                                  {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}})
                            : aminePlain();
        // Gives rules to all partners of the five-atom molecule, which has none yet. For
        // aminePlain it repeats what is already set.
        for (int a = 2; a <= m.t.n; ++a) m.setRule(a, generalRuleNamed("CR"));
        m.setRule(1, generalRuleNamed("NR"));
        setMmPrintLevel(m.ff().molFlags, 2);
        m.hintText(1, c.text);
        // Read after hintText and before the call, since applyTypeHints may overwrite the code.
        const int textCode = m.code(1);
        MessageCapture capture;
        applyTypeHints(m.t);
        EXPECT_EQ(m.code(1), c.expectedCode ? c.expectedCode : textCode);
        EXPECT_EQ(m.ruleName(1), c.expectedName);
        EXPECT_EQ(capture.text(), c.expectedMessage);
    }
}

// N1 has a single bond, so the pattern of NR+ does not fit it. The sign in the name of its current
// rule is enough for the hint to count as fulfilled, and neither rule nor code changes.
TEST_F(MmffHints, ChargeHintAlreadyCarriedByRule) {
    Mol m({{7, 0, 0, 0, "N1"}, {6, 1, 0, 0, "C2"}}, {{1, 2, 1}});
    m.setRule(1, generalRuleNamed("NR+"));
    m.setRule(2, generalRuleNamed("CR"));
    setMmPrintLevel(m.ff().molFlags, 3);
    m.hintText(1, "+1");
    const int textCode = m.code(1);
    MessageCapture capture;
    applyTypeHints(m.t);
    EXPECT_EQ(m.code(1), textCode);
    EXPECT_EQ(m.ruleName(1), "NR+");
    EXPECT_EQ(capture.text(), "  Charge hint '+' unneeded for 'N1', already 'NR+'\n");
}

TEST_F(MmffHints, CopperChargeHints) {
    struct Case {
        const char* text;
        const char* expectedName;
        int expectedCode;  // 0: the text code stays
    };
    // No copper rule has a minus in its name, so '-1' is encoded as -5000 + 360 = -4640 and the
    // atom keeps CU+2.
    const Case kCases[] = {
        {"+1", "CU+1", 0},  // sign and 1 finds CU+1, not the bare-sign CU+2 the atom had
        {"+2", "CU+2", 0},
        {"+", "CU+2", 0},  // a bare sign is already carried by CU+2
        {"-1", "CU+2", -4640},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // A free ion without bonds, as both copper rules demand zero bonds.
        Mol m({{kCu, 0, 0, 0, "Cu1"}}, {});
        m.setRule(1, generalRuleNamed("CU+2"));
        m.hintText(1, c.text);
        const int textCode = m.code(1);
        applyTypeHints(m.t);
        EXPECT_EQ(m.ruleName(1), c.expectedName);
        EXPECT_EQ(m.code(1), c.expectedCode ? c.expectedCode : textCode);
        assignMmffFormalCharges(m.t);
        // CU+1 and CU+2 bring their table charges 1 and 2. In the '-1' row the encoded hint
        // replaces the 2 of CU+2 by -1.
        EXPECT_NEAR(m.t.formalCharge[0], m.ruleName(1) == "CU+1" ? 1.0 : (c.expectedCode ? -1.0 : 2.0),
                    kChargeTol);
    }
}

TEST_F(MmffHints, XTypesForAtomsWithoutRule) {
    {
        // Xe2 gets no rule, which is what sends it to the x-type path; C1 has one and must not be
        // counted.
        Mol m({{6, 0, 0, 0, "C1"}, {54, 3, 0, 0, "Xe2"}}, {});
        m.setRule(1, generalRuleNamed("CR"));
        setMmPrintLevel(m.ff().molFlags, 3);
        MessageCapture capture;
        EXPECT_EQ(applyTypeHints(m.t), 1);
        // Fatal on failure, because the next line dereferences the rule.
        ASSERT_NE(m.rule(2), nullptr);
        EXPECT_GT(m.rule(2)->typeNumber, kFirstXTypeBase);
        EXPECT_EQ(capture.text(), "  Unknown atom #2.  Creating x-type '" + m.ruleName(2) + "'\n");
    }
    {
        // With the x-type table full the atom stays without rule but is still counted.
        *xTypeRuleCount() = kXTypeCapacity;
        // The rule count was just set to the table's capacity, so there is no slot for a new
        // x-type.
        Mol m({{54, 0, 0, 0, "Xe1"}}, {});
        setMmPrintLevel(m.ff().molFlags, 3);
        MessageCapture capture;
        EXPECT_EQ(applyTypeHints(m.t), 1);
        EXPECT_EQ(m.rule(1), nullptr);
        // The name is empty because no rule was created. Searching instead of comparing the whole
        // text allows for further output.
        EXPECT_NE(capture.text().find("  Unknown atom #1.  Creating x-type ''\n"), std::string::npos);
    }
}

TEST_F(MmffHints, HypervalentCentresAndIonicBonds) {
    // P1 trigonal bipyramid: F2/F3 axial (180 degrees), F4..F6 equatorial.
    Mol m({{15, 0, 0, 0, "P1"},
           {9, 0, 0, 1.6, "F2"},
           {9, 0, 0, -1.6, "F3"},
           {9, 1.6, 0, 0, "F4"},
           {9, -0.8, 1.4, 0, "F5"},
           {9, -0.8, -1.4, 0, "F6"},
           {7, 5, 0, 0, "N7"},
           {9, 6, 0, 0, "F8"},
           {6, 5, 1.5, 0, "C9"},
           {15, 10, 0, 0, "P10"},
           {9, 10, 0, 1.6, "F11"},
           {9, 10, 1.6, 0, "F12"},
           {9, 11.6, 0, 0, "F13"}},
          {{1, 2, 1},
           {1, 3, 1},
           {1, 4, 1},
           {1, 5, 1},
           {1, 6, 1},
           {7, 8, 1},
           {7, 9, 1},
           {10, 11, 1},
           {10, 12, 1},
           {10, 13, 1}});
    // Class 5 marks PX5 as a five-coordinate centre for P1 and P10. Their fluorines have no rule
    // at all, so the function has to cope with partners without one.
    m.setProp(150, 0.0, 5);
    m.setRule(1, named("PX5", 150, 15));
    m.setRule(10, named("PX5", 150, 15));  // widest angle 90 degrees: left alone
    // NR+ (+1) and F- (-1) are bonded with opposite charges, which makes 7-8 the ionic bond. C9 is
    // neutral, so 7-9 must survive.
    m.setRule(7, generalRuleNamed("NR+"));
    m.setRule(8, generalRuleNamed("F-"));
    m.setRule(9, generalRuleNamed("CR"));
    setMmPrintLevel(m.ff().molFlags, 2);
    MessageCapture capture;
    adjustHypervalentAndIonicBonds(m.t);
    // Triples of atom, atom and bond value. The axial bonds of P1 keep 1, the three equatorial
    // ones become 5, the ionic bond drops to 0 and the bonds of P10 stay as they were.
    const int kExpected[][3] = {{1, 2, 1}, {1, 3, 1}, {1, 4, 5},   {1, 5, 5},   {1, 6, 5},
                                {7, 8, 0}, {7, 9, 1}, {10, 11, 1}, {10, 12, 1}, {10, 13, 1}};
    for (const auto& e : kExpected) EXPECT_EQ(m.bondValue(e[0], e[1]), e[2]) << e[0] << "-" << e[1];
    EXPECT_EQ(capture.text(), "removing ionic bond 'N7' 'F8'\n");
}

// The bond is removed in every row; the debug word decides only whether the message appears. The
// print level is left alone so that it cannot be the cause of the output.
TEST_F(MmffHints, IonicBondMessageByDebugWord) {
    struct Case {
        uint32_t debug;
        bool printed;
    };
    const Case kCases[] = {
        {0x2u, true}, {0xff000002u, false}, {0x200u, true}, {0x20000u, true}, {0x3u, false}};
    for (const Case& c : kCases) {
        Mol m({{7, 0, 0, 0, "N1"}, {9, 1, 0, 0, "F2"}}, {{1, 2, 1}});
        m.setRule(1, generalRuleNamed("NR+"));
        m.setRule(2, generalRuleNamed("F-"));
        // Replaces the whole word, so nothing from the default settings mixes into the row.
        m.ff().debugLevels = c.debug;
        MessageCapture capture;
        adjustHypervalentAndIonicBonds(m.t);
        EXPECT_EQ(m.bondValue(1, 2), 0);
        EXPECT_EQ(!capture.text().empty(), c.printed) << std::hex << c.debug;
    }
}

// Turned into a rule by named() with element 0, so these cases identify a rule by name and type
// alone.
struct RuleAt {
    int atom;
    const char* name;
    int type;
};
// Atoms that a case does not list are not checked.
struct ChargeAt {
    int atom;
    double charge;
};

TEST_F(MmffHints, FormalChargesByType) {
    // One molecule per case. The rings are lists of atom numbers and stay empty unless the charge
    // depends on ring membership.
    struct Case {
        const char* what;
        std::vector<AtomSpec> atoms;
        std::vector<BondSpecHints> bonds;
        std::vector<RuleAt> rules;
        std::vector<std::vector<int>> rings;
        std::vector<ChargeAt> expected;
    };
    // All atoms sit at the origin, since the expected charges depend on rules, bonds and rings and
    // not on geometry.
    const AtomSpec C = {6, 0, 0, 0, "C"}, O = {8, 0, 0, 0, "O"}, N = {7, 0, 0, 0, "N"},
                   S = {16, 0, 0, 0, "S"}, P = {15, 0, 0, 0, "P"}, H = {1, 0, 0, 0, "H"},
                   F = {9, 0, 0, 0, "F"};
    // Equivalent terminal atoms share the charge of their group evenly. Sulfate spreads -2 over
    // four oxygens (-0.5 each) and sulfonate -1 over three. On phosphorus n such atoms share -(n -
    // 1): 4 give -0.75, 3 give -2/3, 2 give -0.5 and 1 gives 0. In the rows by name the atoms hang
    // on the same partner, so the rule name alone separates them.
    const std::vector<Case> kCases = {
        {"carboxylate",
         {C, O, O, C},
         {{1, 2, 1}, {1, 3, 2}, {1, 4, 1}},
         {{1, "CO2M", 41}, {2, "O2CM", 32}, {3, "O2CM", 32}, {4, "CR", 1}},
         {},
         {{2, -0.5}, {3, -0.5}}},
        {"nitro",
         {N, O, O, C},
         {{1, 2, 1}, {1, 3, 2}, {1, 4, 1}},
         {{1, "NO2", 45}, {2, "O2N", 32}, {3, "O2N", 32}, {4, "CR", 1}},
         {},
         {{2, 0.0}, {3, 0.0}}},
        {"alkoxide and a doubly bonded type-32 oxygen",
         {C, O, C, O},
         {{1, 2, 1}, {3, 4, 2}},
         {{1, "CR", 1}, {2, "O-", 32}, {3, "C=O", 3}, {4, "OXX", 32}},
         {},
         {{2, -1.0}, {4, 0.0}}},
        {"sulfonate",
         {S, O, O, O, C},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "SO3", 18}, {2, "O3S", 32}, {3, "O3S", 32}, {4, "O3S", 32}, {5, "CR", 1}},
         {},
         {{2, -1.0 / 3}, {3, -1.0 / 3}, {4, -1.0 / 3}}},
        {"sulfate",
         {S, O, O, O, O},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "SO4", 18}, {2, "O4S", 32}, {3, "O4S", 32}, {4, "O4S", 32}, {5, "O4S", 32}},
         {},
         {{2, -0.5}, {5, -0.5}}},
        {"sulfinate: three partners use 4",
         {S, O, O, C},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}},
         {{1, "SO2M", 73}, {2, "O2S", 32}, {3, "O2S", 32}, {4, "CR", 1}},
         {},
         {{2, -0.5}, {3, -0.5}}},
        {"phosphate",
         {P, O, O, O, O},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "PO4", 25}, {2, "O4P", 32}, {3, "O4P", 32}, {4, "O4P", 32}, {5, "O4P", 32}},
         {},
         {{2, -0.75}, {5, -0.75}}},
        {"phosphonate",
         {P, O, O, O, C},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "PO3", 25}, {2, "O3P", 32}, {3, "O3P", 32}, {4, "O3P", 32}, {5, "CR", 1}},
         {},
         {{2, -2.0 / 3}, {4, -2.0 / 3}}},
        {"phosphine oxide: one oxygen",
         {P, O, C, C, C},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "PO", 25}, {2, "OP", 32}, {3, "CR", 1}, {4, "CR", 1}, {5, "CR", 1}},
         {},
         {{2, 0.0}}},
        {"thiophosphate sulfurs",
         {P, S, S, C, C},
         {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {{1, "PTET", 25}, {2, "S-P", 72}, {3, "S-P", 72}, {4, "CR", 1}, {5, "CR", 1}},
         {},
         {{2, -0.5}, {3, -0.5}}},
        {"type 72 by name",
         {S, S, S, C},
         {{1, 4, 1}, {2, 4, 1}, {3, 4, 1}},
         {{1, "SM", 72}, {2, "S2CM", 72}, {3, "S=P", 72}, {4, "CR", 1}},
         {},
         {{1, -1.0}, {2, -0.5}, {3, 0.0}}},
        {"oxygen names",
         {O, O, O, O, C},
         {{1, 5, 1}, {2, 5, 1}, {3, 5, 1}, {4, 5, 1}},
         {{1, "O4CL", 32}, {2, "O3N", 32}, {3, "OC+", 32}, {4, "O2NO", 32}, {5, "CL", 12}},
         {},
         {{1, -0.25}, {2, -1.0 / 3}, {3, -1.0}, {4, 0.0}}},
        {"N5M pair",
         {N, N, C, C, C},
         {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 5, 5}, {5, 1, 5}},
         {{1, "N5M", 76}, {2, "N5M", 76}, {3, "C5", 78}, {4, "C5", 78}, {5, "C5", 78}},
         {{1, 2, 3, 4, 5}},
         {{1, -0.5}, {2, -0.5}}},
        {"lone N5M outside rings", {N, C}, {{1, 2, 1}}, {{1, "N5M", 76}, {2, "CR", 1}}, {}, {{1, -1.0}}},
        {"cationic nitrogens",
         {N, N, N, N, C},
         {{1, 5, 1}, {2, 5, 1}, {3, 5, 1}, {4, 5, 1}},
         {{1, "NIM+", 81}, {2, "NIG+", 81}, {3, "NPD+2", 58}, {4, "NPD+", 58}, {5, "CR", 1}},
         {},
         {{1, 0.5}, {2, 1.0 / 3}, {3, 0.5}, {4, 1.0}}},
        {"isonitrile nitrogen",
         {N, C, N, C},
         {{1, 2, 3}, {1, 4, 1}, {3, 4, 1}},
         {{1, "NR%", 61}, {2, "C%-", 60}, {3, "NR%", 61}, {4, "CR", 1}},
         {},
         {{1, 0.0}, {3, 0.0}}},
        {"three-ring cation",
         {C, C, C, H},
         {{1, 2, 1}, {2, 3, 1}, {3, 1, 1}, {1, 4, 1}},
         {{1, "C3c+", 171}, {2, "C3c+", 171}, {3, "C3c+", 171}, {4, "H3r+", 173}},
         {{1, 2, 3}},
         {{1, 1.0 / 3}, {2, 1.0 / 3}, {3, 1.0 / 3}, {4, 1.0 / 3}}},
        {"fixed default charges",
         {N, C, F},
         {{1, 2, 1}},
         {{1, "NR+", 34}, {2, "CR", 1}, {3, "F-", 89}},
         {},
         {{1, 1.0}, {2, 0.0}, {3, -1.0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Mol m(c.atoms, c.bonds);
        for (const RuleAt& r : c.rules) m.setRule(r.atom, named(r.name, r.type));
        // Rings have to be registered before the charges are assigned, as N5M and C3c+ look up the
        // other members of their ring.
        for (const auto& ring : c.rings) m.ring(ring);
        assignMmffFormalCharges(m.t);
        // Stops the test on a wrong size, because the loop below indexes the vector without a
        // check.
        ASSERT_EQ(m.t.formalCharge.size(), c.atoms.size());
        for (const ChargeAt& e : c.expected)
            EXPECT_NEAR(m.t.formalCharge[e.atom - 1], e.charge, kChargeTol) << e.atom;
    }
}

TEST_F(MmffHints, FormalChargeMessages) {
    // Isonitrile nitrogen on a type-42 partner; a C3c+ ring with a type-145 atom; an unclassified ring;
    // a type without a charge rule.
    Mol m({{7, 0, 0, 0, "N1"},
           {7, 1, 0, 0, "N2"},
           {6, 3, 0, 0, "C3"},
           {6, 4, 0, 0, "C4"},
           {6, 5, 0, 0, "C5"},
           {6, 7, 0, 0, "C6"},
           {6, 8, 0, 0, "C7"},
           {6, 9, 0, 0, "C8"},
           {6, 10, 0, 0, "C9"}},
          {{1, 2, 3}, {3, 4, 1}, {4, 5, 1}, {5, 3, 1}, {6, 7, 1}, {7, 8, 1}, {8, 6, 1}});
    // A type-61 nitrogen is neutral beside the type-60 carbon in FormalChargesByType. Here its
    // partner has type 42, and the result is +1.
    m.setRule(1, named("NR%", 61));
    m.setRule(2, named("NSP", 42));
    m.setRule(3, named("C3c+", 170));
    m.setRule(4, named("CC", 145));
    m.setRule(5, named("CR3R", 22));
    m.setRule(6, named("C3d+", 172));
    m.setRule(7, named("CR3R", 22));
    m.setRule(8, named("CR3R", 22));
    m.setRule(9, named("ZZ", 160));
    m.ring({3, 4, 5});
    m.ring({6, 7, 8});
    // Level 4 produces more output than these messages, so they are searched for in the text
    // rather than compared with all of it.
    setMmPrintLevel(m.ff().molFlags, 4);
    MessageCapture capture;
    assignMmffFormalCharges(m.t);
    // The indices count from 0: they are N1, C3, C6 and C9. C6 still receives +1 although its ring
    // cannot be classified, while C9, whose type has no charge rule, falls back to 0 instead of
    // keeping the marker value 100.
    EXPECT_NEAR(m.t.formalCharge[0], 1.0, kChargeTol);
    EXPECT_NEAR(m.t.formalCharge[2], 0.0, kChargeTol);
    EXPECT_NEAR(m.t.formalCharge[5], 1.0, kChargeTol);
    EXPECT_NEAR(m.t.formalCharge[8], 0.0, kChargeTol);
    const std::string& out = capture.text();
    EXPECT_NE(out.find("Atom 3 should/might be Cc, but is 'C3c+'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot determine formal charge on 'C6' ['C3d+' (#172)]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("'ZZ' (type 160), atom C9 (#9)"), std::string::npos) << out;
}

TEST_F(MmffHints, ChargeGroupsReport) {
    // An amidinium N1-C2(-C6)-N3 whose two NCN+ nitrogens share C2 as group key, and an ammonium N9 with
    // two non-terminal carbons, which forms no group.
    Mol m({{7, 0, 0, 0, "N1"},
           {6, 0, 0, 0, "C2"},
           {7, 0, 0, 0, "N3"},
           {1, 0, 0, 0, "H4"},
           {1, 0, 0, 0, "H5"},
           {6, 0, 0, 0, "C6"},
           {1, 0, 0, 0, "H7"},
           {1, 0, 0, 0, "H8"},
           {7, 0, 0, 0, "N9"},
           {6, 0, 0, 0, "C10"},
           {6, 0, 0, 0, "C11"},
           {1, 0, 0, 0, "H12"},
           {1, 0, 0, 0, "H13"},
           {1, 0, 0, 0, "H14"},
           {1, 0, 0, 0, "H15"}},
          {{1, 2, 2},
           {2, 3, 1},
           {2, 6, 1},
           {1, 4, 1},
           {1, 5, 1},
           {3, 7, 1},
           {3, 8, 1},
           {9, 10, 1},
           {9, 11, 1},
           {10, 12, 1},
           {11, 13, 1},
           {9, 14, 1},
           {9, 15, 1}});
    // Type 55 is not among the defaults of the Mol constructor. Each of the two nitrogens
    // contributes 0.5, together the +1 of the amidinium.
    m.setProp(55, 0.5);
    // Gives all 15 atoms a neutral rule first, HC for hydrogens and CR for the rest. The special
    // atoms are overridden afterwards, so the order matters.
    for (int a = 1; a <= 15; ++a)
        m.setRule(a, named(m.t.element[a - 1] == 1 ? "HC" : "CR", m.t.element[a - 1] == 1 ? 5 : 1));
    m.setRule(1, named("NCN+", 55));
    m.setRule(3, named("NCN+", 55));
    m.setRule(2, named("CNN+", 57));
    m.setRule(9, generalRuleNamed("NR+"));
    setMmPrintLevel(m.ff().molFlags, 4);
    MessageCapture capture;
    assignMmffFormalCharges(m.t);
    EXPECT_NEAR(m.t.formalCharge[0], 0.5, kChargeTol);
    EXPECT_NEAR(m.t.formalCharge[2], 0.5, kChargeTol);
    EXPECT_NEAR(m.t.formalCharge[8], 1.0, kChargeTol);
    const std::string& out = capture.text();
    // Group 2 totals 0.5 + 0.5 = 1.00 from N1 and N3, and N9 is reported with its own 1.00. The
    // block is matched as one string, so order, numbering and padding are checked together.
    const std::string groups =
        "\n Neutral Group  1 :  0.00   N1(+)   C2      N3   \n"
        " Charge Group   2 :  1.00   C2      N1(+)   N3   \n"
        " Charge Group   3 :  1.00   N9(+)\n\n";
    EXPECT_NE(out.find(groups), std::string::npos) << out;
}

TEST_F(MmffHints, ChargeHintsAgainstFormalCharges) {
    struct Case {
        const char* what;
        // Comes from named(), whose records persist, so the pointer can be kept in the case table
        // while each row builds a new Mol.
        const TypeRule* rule;  // of N1
        int code;              // its encoded hint
        double expected;
        const char* message;
    };
    // The code decodes to (5360 - 5000) / 360 = +1. NR has a default of 0 and is overridden with a
    // warning, the type-150 rule takes the charge without a word, and NR+ already has it. The
    // number in parentheses after the atom name is its 0-based index.
    const Case kCases[] = {
        {"override", named("NR", 8, 7), -5360, 1.0,
         "WARNING: Overriding default MMFF94 charges for atom 'N1'(0) 0.000000 -> 1.000000\n"},
        {"x-type: silent", named("NX", 150, 7), -5360, 1.0, ""},
        {"already equal", named("NR+", 34, 7), -5360, 1.0,
         " Charge hints are not needed for atom 'N1' (0), charge already 1.000000\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Mol m = aminePlain();
        m.setRule(1, c.rule);
        m.code(1) = c.code;
        // The typing context and the force field carry separate print flags. Both are raised, so
        // the empty text expected for the x-type row is not due to a low print level.
        setMmPrintLevel(m.t.molFlags, 1);
        setMmPrintLevel(m.ff().molFlags, 3);
        MessageCapture capture;
        assignMmffFormalCharges(m.t);
        EXPECT_NEAR(m.t.formalCharge[0], c.expected, kChargeTol);
        EXPECT_EQ(capture.text(), c.message);
    }
    {
        // A carboxylate whose group already carries the hinted total.
        Mol m({{6, 0, 0, 0, "C1"}, {8, 1, 0, 0, "O2"}, {8, -1, 0, 0, "O3"}, {6, 0, 1.5, 0, "C4"}},
              {{1, 2, 1}, {1, 3, 2}, {1, 4, 1}});
        m.setRule(1, named("CO2M", 41));
        m.setRule(2, named("O2CM", 32));
        m.setRule(3, named("O2CM", 32));
        m.setRule(4, named("CR", 1));
        // 720 is two charge steps of 360, so the code becomes -4640.
        m.code(2) = -5360 + 720;  // -1
        setMmPrintLevel(m.ff().molFlags, 3);
        MessageCapture capture;
        assignMmffFormalCharges(m.t);
        // The two oxygens together hold -0.5 - 0.5 = -1, which is the hinted value. The hint
        // therefore counts as met and O2 keeps its half charge instead of being set to -1.
        EXPECT_NEAR(m.t.formalCharge[1], -0.5, kChargeTol);
        EXPECT_EQ(capture.text(),
                  " Charge hints are not needed for atom 'O2' (1), group charge matches -1.000000\n");
    }
}

TEST_F(MmffHints, TotalChargeWalk) {
    struct Case {
        const char* what;
        int total;
        std::vector<const char*> carbons;  // rule names of C1, C2 (named types); "NR+" makes atom 2 a cation
        std::vector<const char*> expectedNames;
        double expectedSum;
        const char* message;
    };
    // Here d is the requested total minus the sum from the rules. C- beside CR sums to -1, so a
    // total of 1 gives d = 2, which the step from C- to C+ covers. C- beside NR+ sums to 0, d is
    // 1, and the neutral CBr is enough. When no atom can be changed the charges stay and a warning
    // reports the sum.
    const std::vector<Case> kCases = {
        {"charge 0 is never adjusted", 0, {"C-", "C-"}, {"C-", "C-"}, -2.0, ""},
        {"d 2: C- to C+",
         1,
         {"C-", "CR"},
         {"C+", "CR"},
         1.0,
         " Chaning atom   C1 to match global charge. 'C-'->'C+' \n"},
        {"d 1: C- to CBr",
         1,
         {"C-", "NR+"},
         {"CBr", "NR+"},
         1.0,
         " Chaning atom   C1 to match global charge. 'C-'->'CBr' \n"},
        {"d -2: C+ to C-",
         -1,
         {"C+", "CR"},
         {"C-", "CR"},
         -1.0,
         " Chaning atom   C1 to match global charge. 'C+'->'C-' \n"},
        {"nothing to change",
         -1,
         {"CR", "CR"},
         {"CR", "CR"},
         0.0,
         "Warning: global charge (+0.00) does not match input file (-1)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Mol m({{6, 0, 0, 0, "C1"}, {6, 5, 0, 0, "C2"}}, {});
        for (int a = 0; a < 2; ++a) {
            const char* name = c.carbons[static_cast<size_t>(a)];
            // CR and NR+ are in the installed test table. The carbon names C- and C+ are not and
            // come from mmffNamedType.
            m.setRule(a + 1, std::strcmp(name, "CR") == 0    ? generalRuleNamed("CR")
                             : std::strcmp(name, "NR+") == 0 ? generalRuleNamed("NR+")
                                                             : mmffNamedType(name));
        }
        m.t.totalCharge = c.total;
        setMmPrintLevel(m.ff().molFlags, 1);
        MessageCapture capture;
        assignMmffFormalCharges(m.t);
        // The adjustment swaps the rule itself, so the names are checked along with the sum.
        for (int a = 0; a < 2; ++a) EXPECT_EQ(m.ruleName(a + 1), c.expectedNames[static_cast<size_t>(a)]);
        EXPECT_NEAR(m.t.formalCharge[0] + m.t.formalCharge[1], c.expectedSum, kChargeTol);
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST_F(MmffHints, NeutralisingSolvent) {
    struct Case {
        uint32_t molFlags2;
        int printLevel;
        bool zeroed;
        const char* message;
    };
    // Zeroing depends on molFlags2 alone. The print level decides only about the message, as the
    // second row shows.
    const Case kCases[] = {
        {1, 1, true, "  System has net-charge.  Solvent method is neutralizing!\n"},
        {1, 0, true, ""},
        {0, 1, false, ""},
    };
    for (const Case& c : kCases) {
        Mol m({{7, 0, 0, 0, "N1"}, {7, 5, 0, 0, "N2"}}, {});
        m.setRule(1, generalRuleNamed("NR+"));
        m.setRule(2, generalRuleNamed("NR+"));
        // Equals the sum of the two NR+ ions, so the adjustment to the total charge has nothing to
        // do and cannot disturb the result.
        m.t.totalCharge = 2;
        m.t.molFlags2 = c.molFlags2;
        setMmPrintLevel(m.t.molFlags, c.printLevel);
        MessageCapture capture;
        assignMmffFormalCharges(m.t);
        for (double q : m.t.formalCharge) EXPECT_NEAR(q, c.zeroed ? 0.0 : 1.0, kChargeTol);
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST_F(MmffHints, NaturalChargesAndProperty) {
    // Nitro group N1(O2 single, O3 double, C4) and an amine N5 hinted +1 with its carbon C6.
    Mol m({{7, 0, 0, 0, "N1"},
           {8, 1, 0, 0, "O2"},
           {8, -1, 0, 0, "O3"},
           {6, 0, 1.5, 0, "C4"},
           {7, 5, 0, 0, "N5"},
           {6, 6.5, 0, 0, "C6"}},
          {{1, 2, 1}, {1, 3, 2}, {1, 4, 1}, {5, 6, 1}});
    m.setRule(1, named("NO2", 45));
    m.setRule(2, named("O2N", 32));
    m.setRule(3, named("O2N", 32));
    m.setRule(4, named("CR", 1));
    m.setRule(5, named("NR", 8));
    m.setRule(6, named("CR", 1));
    m.code(5) = -5360;
    // The result is delivered as a property of the molecule, so it needs a property list and has
    // to be linked to the force field before the call.
    MmMolecule mol;
    mol.propList = std::make_unique<MmPropList>();
    m.ff().molecule = &mol;
    setMmPrintLevel(m.ff().molFlags, 4);
    MessageCapture capture;
    assignMmffFormalCharges(m.t);
    // Checked fatally because head() is dereferenced next.
    ASSERT_EQ(mol.propList->size(), 1u);
    const MmProp& p = *mol.propList->head();
    EXPECT_EQ(p.name, "MM_KFORMAL_CHARGE");
    EXPECT_EQ(p.propClass, PROP_ATOM_REALS);
    // The nitro group's natural charges agree with its formal sum (0); the hinted amine's group does not.
    const double kExpected[] = {1.0, -1.0, 0.0, 0.0, 1.0, 0.0};
    ASSERT_EQ(p.values.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(p.values[i], kExpected[i], kChargeTol) << i;
    const std::string& out = capture.text();
    EXPECT_NE(out.find("  Natural 'formal' charge :    N1    +1 (+1.000 kekule)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  Natural 'formal' charge :    N5    +0 (+0.000 kekule)   User-set Charge +1.0\n"),
              std::string::npos)
        << out;
    // O3 and C4 have natural charge 0 and are not listed; the group consists of the two charged
    // atoms, which add up to 0.00.
    EXPECT_NE(out.find("\n Neutral Group  1 :  0.00   N1(+)   O2(-)\n"), std::string::npos) << out;
}

}  // namespace
