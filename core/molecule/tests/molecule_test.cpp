// Molecules: display words, view and segment moves, the pick stack, undo and measurements.
#include "core/molecule/molecule.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "core/base/prefs.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

constexpr double kMeasureTol = 1e-9;  // same formulas as RDKit's on the same coordinates

struct Measure {
    std::vector<int> atoms;
    double value;
};
struct Fixture {
    std::string name;
    std::unique_ptr<CMolecule> mol;
    std::vector<Measure> measures;
};

std::vector<Fixture> loadFixtures() {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/measure_fixtures.txt");
    std::vector<Fixture> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "molecule") {
            out.push_back({line.substr(9), std::make_unique<CMolecule>(), {}});
        } else if (word == "atom") {
            int z;
            Vec3 p;
            s >> z >> p[0] >> p[1] >> p[2];
            out.back().mol->AddAtom(z, p);
        } else if (word == "bond") {
            int a, b, t;
            s >> a >> b >> t;
            out.back().mol->AddBond(out.back().mol->GetAtom(a), out.back().mol->GetAtom(b), t);
        } else if (word == "distance" || word == "angle" || word == "dihedral") {
            const int n = word == "distance" ? 2 : word == "angle" ? 3 : 4;
            Measure m;
            m.atoms.resize(n);
            for (int& a : m.atoms) s >> a;
            s >> m.value;
            out.back().measures.push_back(m);
        }
    }
    return out;
}

std::vector<Vec3> positions(const CMolecule& m) {
    std::vector<Vec3> p;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) p.push_back(m.GetAtom(i)->GetPosition());
    return p;
}

// Ethanol with explicit hydrogens from the fixtures: C0, C1, O2, H3-H8 (H8 on O).
std::unique_ptr<CMolecule> ethanol() {
    for (auto& f : loadFixtures())
        if (f.name == "ethanol") return std::move(f.mol);
    return nullptr;
}

// Enters the measuring state for the atoms and reads the status.
CStatus measure(CMolecule& m, const std::vector<int>& atoms) {
    const size_t n = atoms.size();
    m.SetState(n == 2 ? kStateDistance : n == 3 ? kStateAngle : kStateDihedral);
    m.ClearPickStack(~0ull);
    for (int a : atoms) m.PushStackEntities({m.GetAtom(static_cast<size_t>(a))});
    CStatus st;
    m.GetStatus(st);
    return st;
}

TEST(CoreMolecule, ModelStylesReadBackThroughGetShow) {
    struct StyleCase {
        uint32_t low, high;
    };
    const StyleCase styles[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {32, 0}, {0x1000000, 0}};
    const uint64_t allBits = ~0ull;
    for (const auto& c : styles) {
        CMolecule m;
        m.ToggleShow(128, 0);     // labels
        m.ToggleShow(0, 0x20000);  // hydrogen bonds
        m.SetModel(c.low, c.high);
        EXPECT_EQ(m.GetShow(kModelMask), c.low) << c.low;
        EXPECT_EQ(m.GetShow(c.low), c.low);
        EXPECT_EQ(m.GetShow(128), 128u);  // show toggles kept
        EXPECT_EQ(m.GetShow(allBits) & kindHigh(0x20000), kindHigh(0x20000));
    }
    CMolecule m;
    m.SetModel(4, 0);
    m.SetModel(0, 0);  // no style bit: unchanged
    EXPECT_EQ(m.GetShow(kModelMask), 4u);
    m.ToggleShow(64, 0);
    m.ToggleShow(64, 0);
    EXPECT_EQ(m.GetShow(64), 64u);
    m.ClearShow(64);
    EXPECT_EQ(m.GetShow(64), 0u);
    m.SetState(0x1000000, 32);
    EXPECT_EQ(m.GetState(), 0x0000002001000000ull);
}

TEST(CoreMolecule, SizeOfEmptyAndFilledMolecules) {
    CMolecule empty;
    Vec3 c{9, 9, 9};
    EXPECT_EQ(empty.GetCentroid(c), 0u);
    EXPECT_EQ(c, (Vec3{0, 0, 0}));
    EXPECT_TRUE(empty.IsClear());
    EXPECT_EQ(empty.GetRadius(), 0.0);
    Vec3 lo, hi;
    EXPECT_FALSE(empty.GetBounds(lo, hi));

    CMolecule m;
    m.AddAtom(6, {0, 0, 0});
    m.AddAtom(8, {2, 0, 0});
    m.AddEntity(std::make_unique<CAnnotation>("note"));
    EXPECT_EQ(m.GetCentroid(c), 2u);
    EXPECT_EQ(c, (Vec3{1, 0, 0}));
    EXPECT_EQ(m.NumberOfMetas(), 1u);
    m.Center();
    EXPECT_DOUBLE_EQ(m.GetRadius(), 1.0);
    ASSERT_TRUE(m.GetBounds(lo, hi));
    EXPECT_EQ(hi, (Vec3{2, 0, 0}));
}

TEST(CoreMolecule, ViewTransformsMoveNoCoordinate) {
    auto m = ethanol();
    ASSERT_TRUE(m);
    const auto before = positions(*m);
    const double turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // 90° about z
    m->DeltaTranslate(1, 2, 3);
    m->DeltaRotate(turn);
    m->DeltaScale(1.5);
    m->DeltaRotateGlobal(turn);
    EXPECT_EQ(positions(*m), before);
    EXPECT_DOUBLE_EQ(m->GetViewScale(), 1.5);
    // The global turn carried the translation with it: (1, 2, 3) -> (-2, 1, 3).
    EXPECT_NEAR(m->GetViewTranslation()[0], -2, 1e-15);
    EXPECT_NEAR(m->GetViewTranslation()[1], 1, 1e-15);
    EXPECT_EQ(m->GetViewRotation()[0], -1.0);  // two quarter turns
    EXPECT_EQ(m->GetModified(), 0u);
}

TEST(CoreMolecule, SegmentAndBondMovesTouchOnlyThePickedSide) {
    auto m = ethanol();
    ASSERT_TRUE(m);
    m->AddAtom(18, {10, 0, 0});  // a second fragment, which no move may touch
    const auto before = positions(*m);
    CLink* co = nullptr;
    for (size_t i = 0; i < m->NumberOfBonds(); ++i)
        if (m->GetBond(i)->GetCenterA() == m->GetAtom(1) && m->GetBond(i)->GetB() == m->GetAtom(2)) co = m->GetBond(i);
    ASSERT_TRUE(co);
    const std::vector<int> oSide = {2, 8};  // O and its hydrogen

    struct MoveCase {
        const char* what;
        std::function<uint64_t(CMolecule&)> move;
    };
    const double turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const MoveCase cases[] = {
        {"translate segment", [](CMolecule& x) { return x.DeltaTranslateSegment(0.5, 0, 0); }},
        {"rotate segment", [&](CMolecule& x) { return x.DeltaRotateSegment(turn); }},
        {"stretch bond", [](CMolecule& x) { return x.DeltaTranslateBond(0.2); }},
        {"turn about bond", [](CMolecule& x) { return x.DeltaRotateBond(60); }},
    };
    for (const auto& c : cases) {
        m->ClearPickStack(~0ull);
        m->PushStackEntities({co});
        m->PushUndo();
        EXPECT_NE(c.move(*m), 0u) << c.what;
        const auto after = positions(*m);
        for (size_t i = 0; i < after.size(); ++i) {
            const bool picked = std::find(oSide.begin(), oSide.end(), static_cast<int>(i)) != oSide.end();
            if (!picked) {
                EXPECT_EQ(after[i], before[i]) << c.what << " atom " << i;
            }
        }
        if (std::string(c.what) == "stretch bond") {
            EXPECT_NEAR(CMolecule::Distance(after[1], after[2]), CMolecule::Distance(before[1], before[2]) + 0.2, 1e-12);
        }
        ASSERT_TRUE(m->Undo());
        EXPECT_EQ(positions(*m), before) << c.what;
        co = dynamic_cast<CLink*>(m->EntityByLabel("C2-O3"));
        ASSERT_TRUE(co);
    }
    // A picked atom moves its whole fragment and nothing else.
    m->ClearPickStack(~0ull);
    m->PushStackEntities({m->GetAtom(0)});
    EXPECT_NE(m->DeltaTranslateSegment(0, 1, 0), 0u);
    EXPECT_EQ(positions(*m).back(), before.back());
    EXPECT_NE(positions(*m)[8], before[8]);
}

TEST(CoreMolecule, ClearPickStackByKindMask) {
    CMolecule m;
    CCenter* a = m.AddAtom(6, {0, 0, 0});
    CCenter* b = m.AddAtom(6, {1.5, 0, 0});
    CLink* bond = m.AddBond(a, b);
    std::vector<CEntity*> pushed = {a, bond};
    const uint64_t kinds[] = {kKindPlotCurve, kKindPlot, kKindPlotMagnifier, kindHigh(0x40), kKindAnnotation,
                              kKindImageFrame, kKindLegend, kindHigh(0x40) | 0x2};
    for (uint64_t k : kinds) pushed.push_back(m.AddEntity(std::make_unique<CEntity>(k, Format("k%llx", (unsigned long long)k))));
    m.PushStackEntities(pushed);
    ASSERT_EQ(m.GetStackSize(), pushed.size());
    EXPECT_EQ(m.GetTop(), pushed.back());
    m.ClearPickStack(0x0001004000008800ull);
    std::vector<std::string> kept;
    for (CEntity* e : pushed)
        if (!(e->GetKind() & 0x0001004000008800ull)) kept.push_back(e->GetLabel());
    EXPECT_EQ(m.GetStackLabels(), kept);
    EXPECT_EQ(m.GetStackSize(), 5u);  // atom, bond, annotation, image frame, legend
    b->SetDeleted();
    m.PushStackEntities({b});
    m.RemoveDeletedPickStack();
    EXPECT_EQ(m.GetStackSize(), 5u);
    m.SelectAll();
    EXPECT_EQ(m.GetStackSize(), 2u);
}

TEST(CoreMolecule, UndoRestoresEachSnapshotInTurn) {
    auto m = ethanol();
    ASSERT_TRUE(m);
    std::vector<std::vector<Vec3>> states;
    for (int step = 0; step < 4; ++step) {
        states.push_back(positions(*m));
        m->PushUndo();
        m->ClearPickStack(~0ull);
        m->PushStackEntities({m->GetAtom(static_cast<size_t>(step))});
        m->DeltaTranslateSegment(0.1 * (step + 1), 0, 0);
        if (step == 2) m->AddAtom(1, {5, 5, 5});
    }
    for (int step = 3; step >= 0; --step) {
        ASSERT_TRUE(m->Undo());
        EXPECT_EQ(positions(*m), states[static_cast<size_t>(step)]) << step;
    }
    EXPECT_FALSE(m->Undo());
    for (size_t i = 0; i < kUndoDepth + 5; ++i) m->PushUndo();
    EXPECT_EQ(m->UndoDepth(), kUndoDepth);
    m->ClearUndo();
    EXPECT_FALSE(m->UndoAvailable());
}

// Acetaldehyde read back from its auto analysis (the archive's atoms, the results of the six steps).
std::unique_ptr<CMolecule> analysedAcetaldehyde(const zq::test::TempDir& dir) {
    const std::string from = std::string(ZQ_TEST_DATA) + "/results/acetaldehyde_analysis";
    std::istringstream archive(zq::test::readFile(from + "/archive"));
    std::string line;
    while (std::getline(archive, line) && line != "GEOMETRY") {
    }
    auto mol = std::make_unique<CMolecule>();
    while (std::getline(archive, line) && line.rfind("ENDCART", 0) != 0 && line.rfind("ENERGY", 0) != 0)
        mol->AddAtom(std::atoi(line.c_str()), {static_cast<double>(mol->NumberOfAtoms()), 0.0, 0.0});
    const std::string folder = dir / "ZQ1";
    EXPECT_EQ(CUtf8::mkdir(folder), 0);
    zq::test::writeFile(folder + "/_quorvel", "");
    for (const char* file : {"archive", "proparc"}) zq::test::writeFile(folder + "/" + file, zq::test::readFile(from + "/" + file));
    CFileHandle handle;
    CMsgStack msgs;
    EXPECT_EQ(handle.Open(folder, "r", 0, msgs), 1);
    EXPECT_EQ(mol->ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
    return mol;
}

// An edit, as one undo step: atom 0 moved along x.
void moveFirstAtom(CMolecule& m, double dx) {
    m.PushUndo();
    Vec3 p = m.GetAtom(0)->GetPosition();
    p[0] += dx;
    m.GetAtom(0)->SetPosition(p);
    m.SetModified(kChangedResults | kChangedGeometry);
}

// Undo back to the molecule an analysis or a minimisation described gives their outcome back: a Clear undone
// needs no new analysis and still shows the final energy. A step back to any other geometry leaves the
// results pending and the energy unshown. Before, every undo did both.
TEST(CoreMolecule, UndoBackToAnAnalysedOrMinimisedMoleculeKeepsItsOutcome) {
    zq::test::TempDir dir("zq_undo_outcome");
    auto m = analysedAcetaldehyde(dir);
    ASSERT_TRUE(m && m->NumberOfAtoms() > 0);
    ASSERT_EQ(m->GetModified() & kChangedResults, 0u);
    CMsgStack msgs;
    m->FinishMinimize(false, -3.25, " Run Type            :    Optimization\n Method              :         MMFF94s\n", msgs);
    const std::string outcome = "Minimize: final energy -3.2500 kcal/mol (MMFF94s)";
    ASSERT_EQ(m->MinimizeStatusText(), outcome);
    const std::vector<Vec3> analysed = positions(*m);

    ASSERT_NE(m->Clear(), 0u);
    EXPECT_NE(m->GetModified() & kChangedResults, 0u);
    ASSERT_TRUE(m->Undo());
    EXPECT_EQ(positions(*m), analysed);
    EXPECT_EQ(m->GetModified() & kChangedResults, 0u);
    EXPECT_NE(m->GetModified() & kChangedGeometry, 0u);  // still a change a save would keep
    EXPECT_EQ(m->MinimizeStatusText(), outcome);

    moveFirstAtom(*m, 0.25);
    moveFirstAtom(*m, 0.25);
    ASSERT_TRUE(m->Undo());  // to the first move, which no run described
    EXPECT_NE(m->GetModified() & kChangedResults, 0u);
    EXPECT_EQ(m->MinimizeStatusText(), "Minimize");
    ASSERT_TRUE(m->Undo());
    EXPECT_EQ(positions(*m), analysed);
    EXPECT_EQ(m->GetModified() & kChangedResults, 0u);
    EXPECT_EQ(m->MinimizeStatusText(), outcome);
}

// The results' state through its transitions, molecules A and B by their keys: an edit makes them pending;
// an analysis read back, or a step back to the molecule they were made for, makes them current; a save keeps
// the key only while they are current; a stored text settles against the molecule read.
TEST(ResultsState, MovesBetweenCurrentAndPendingByItsTransitions) {
    constexpr uint64_t kA = 0xA, kB = 0xB;
    using Step = void (*)(CResultsState&);
    const Step edit = [](CResultsState& s) { s.Edit(); };
    const Step analyseA = [](CResultsState& s) { s.Analyse(kA); };
    const Step analyseB = [](CResultsState& s) { s.Analyse(kB); };
    const Step backToA = [](CResultsState& s) { s.Return(kA); };
    const Step backToB = [](CResultsState& s) { s.Return(kB); };
    const Step readNamingA = [](CResultsState& s) { s.Read(kA, true); };
    const Step readNamingNone = [](CResultsState& s) { s.Read(0, false); };
    // The molecule read is B: current when the text names it, or (naming none) by its archive.
    const Step settleOnB = [](CResultsState& s) { s.Settle(s.Named() ? s.Describes(kB) : true, kB); };
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool current;
        uint64_t stored;  // what a save of molecule B writes
    } kCases[] = {
        {"new", {}, true, kB},
        {"edited", {edit}, false, 0},
        {"analysed after an edit", {edit, analyseB}, true, kB},
        {"back at the analysed molecule", {analyseA, edit, backToA}, true, kB},
        {"back at another molecule", {analyseA, edit, backToB}, false, 0},
        {"opened, made for another molecule", {readNamingA, settleOnB}, false, 0},
        {"opened, naming none, settled by its archive", {readNamingNone, settleOnB}, true, kB},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        CResultsState state;
        for (const Step step : c.steps) step(state);
        EXPECT_EQ(state.IsCurrent(), c.current);
        EXPECT_EQ(state.Stored(kB), c.stored);
    }
    CResultsState state;
    EXPECT_FALSE(state.Analyse(0)) << "the first analysis of a new molecule keeps its surfaces";
    EXPECT_TRUE(state.Analyse(kA)) << "an analysis of another molecule drops them";
    EXPECT_FALSE(state.Analyse(kA));
}

// The final energy comes back at Undo for the molecule and the keywords it was minimised with (the keywords
// choose the force field): a new name between leaves it, new keywords do not. The results, made for the
// molecule whatever its name or keywords, come back in every case.
TEST(CoreMolecule, UndoGivesTheFinalEnergyBackOnlyForTheKeywordsItWasMinimisedWith) {
    const struct {
        const char* what;
        const char* name;
        const char* keywords;  // null: as they were
        bool energyBack;
    } kCases[] = {
        {"nothing else changed", nullptr, nullptr, true},
        {"renamed", "ethanal", nullptr, true},
        {"another force field", nullptr, "MMFF94 AMBER99", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        zq::test::TempDir dir("zq_undo_keywords");
        auto m = analysedAcetaldehyde(dir);
        ASSERT_TRUE(m && m->NumberOfAtoms() > 0);
        CMsgStack msgs;
        m->FinishMinimize(false, -3.25, " Method              :         MMFF94s\n", msgs);
        const std::string outcome = m->MinimizeStatusText();
        if (c.name) m->SetName(c.name);
        if (c.keywords) {
            CCalculations calcs;
            calcs.SetKeywords(c.keywords);
            m->SetCalculations(calcs, kCalcKeywords);
        }
        moveFirstAtom(*m, 0.25);
        EXPECT_FALSE(m->ResultsCurrent());
        ASSERT_TRUE(m->Undo());
        EXPECT_TRUE(m->ResultsCurrent());
        EXPECT_EQ(m->MinimizeStatusText(), c.energyBack ? outcome : "Minimize");
    }
}

// The outcome names the force field the run set up, from its summary line; the last one when a fall-back
// set up again; nothing when the run did not say.
TEST(CoreMolecule, MinimizeOutcomeNamesTheForceFieldTheRunSetUp) {
    struct Case {
        const char* output;
        const char* shown;
    } const cases[] = {
        {" Run Type            :    Optimization\n Method              :         MMFF94s\n",
         "Minimize: final energy -1.0000 kcal/mol (MMFF94s)"},
        {" Method              :          MMFF94\n", "Minimize: final energy -1.0000 kcal/mol (MMFF94)"},
        {"Fatal Error in determining Merck Atom types. Trying Sybyl\n Method              :           Sybyl (with extensions)\n",
         "Minimize: final energy -1.0000 kcal/mol (Sybyl (with extensions))"},
        {"", "Minimize: final energy -1.0000 kcal/mol"},
        {"Method is not a summary line here: MMFF94\n", "Minimize: final energy -1.0000 kcal/mol"},
    };
    for (const Case& c : cases) {
        CMolecule m;
        CMsgStack msgs;
        m.FinishMinimize(false, -1.0, c.output, msgs);
        EXPECT_EQ(m.MinimizeStatusText(), c.shown) << c.output;
    }
}

TEST(CoreMolecule, MeasurementsEqualRdkit) {
    auto fixtures = loadFixtures();
    ASSERT_EQ(fixtures.size(), 4u);
    size_t checked = 0;
    for (auto& f : fixtures) {
        for (const auto& ms : f.measures) {
            const CStatus st = measure(*f.mol, ms.atoms);
            ASSERT_EQ(st.kind, CStatus::kMeasurement);
            EXPECT_NEAR(st.GetValue(), ms.value, kMeasureTol) << f.name << " " << st.text;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200u);
}

TEST(CoreMolecule, SetValueMovesTheSmallerSide) {
    auto m = ethanol();
    ASSERT_TRUE(m);
    const auto before = positions(*m);
    CStatus st = measure(*m, {1, 2});
    CMsgStack msgs;
    const uint64_t bits = m->SetValue(st, "1.6", msgs);
    EXPECT_NE(bits, 0u);
    EXPECT_EQ(msgs.GetSize(), 0u);
    m->GetStatus(st);
    EXPECT_NEAR(st.GetValue(), 1.6, 1e-12);
    const auto after = positions(*m);
    for (size_t i = 0; i < after.size(); ++i)
        if (i != 2 && i != 8) {
            EXPECT_EQ(after[i], before[i]) << i;  // only O and its hydrogen moved
        }
    EXPECT_NE(after[8], before[8]);
    ASSERT_TRUE(m->Undo());
    EXPECT_EQ(positions(*m), before);

    // Angles and dihedrals of each fixture set and read back.
    for (auto& f : loadFixtures()) {
        for (const auto& ms : f.measures) {
            const int n = static_cast<int>(ms.atoms.size());
            if (n == 2) continue;
            st = measure(*f.mol, ms.atoms);
            const double want = n == 3 ? 100.0 : -75.0;
            CMsgStack ringMsgs;
            if (f.mol->SetValue(st, Format("%g", want), ringMsgs) == 0) {
                EXPECT_EQ(ringMsgs.GetSize(), 1u);  // a ring holds both sides
                EXPECT_EQ(f.name, "cyclohexanol");
                continue;
            }
            f.mol->GetStatus(st);
            EXPECT_NEAR(st.GetValue(), want, 1e-9) << f.name << " " << st.text;
            f.mol->Undo();
        }
    }
}

TEST(CoreMolecule, SetValueRefusesBadTextWithAMessage) {
    auto m = ethanol();
    ASSERT_TRUE(m);
    const auto before = positions(*m);
    const CStatus st = measure(*m, {1, 2});
    for (const char* text : {"", "abc", "1.6x", "-1", "0", "nan", "inf", "1e400", "5000"}) {
        CMsgStack msgs;
        EXPECT_EQ(m->SetValue(st, text, msgs), 0u) << text;
        EXPECT_EQ(msgs.GetSize(), 1u) << text;
    }
    EXPECT_EQ(positions(*m), before);
    CStatus stale = st;
    stale.atoms[1] = 999;
    CMsgStack msgs;
    EXPECT_EQ(m->SetValue(stale, "1.5", msgs), 0u);
    EXPECT_EQ(msgs.GetSize(), 1u);
}

TEST(CoreMolecule, NewMoleculesTakeTheDefaultKeywords) {
    EXPECT_EQ(CMolecule().GetCalculations().GetKeywords(), "SOPT HF 3-21G");
    miscPrefs.DefaultKeywords = "MMFF94 OPT";
    EXPECT_EQ(CMolecule().GetCalculations().GetKeywords(), "MMFF94 OPT");
    miscPrefs.DefaultKeywords.Reset();
}

// Only the masked fields are taken; values the engine input could not carry are left; a change marks the
// molecule for saving, and a new charge or multiplicity also makes its results pending.
TEST(CoreMolecule, SetCalculationsTakesTheMaskedFields) {
    struct Case {
        const char* what;
        uint64_t mask;
        std::string keywords;
        int charge, multiplicity;
        std::string keptKeywords;
        int keptCharge, keptMultiplicity;
        uint64_t changed;
    };
    const std::string start = "SOPT HF 3-21G";
    const Case cases[] = {
        {"keywords", kCalcKeywords, "OPT MMFF94", -1, 2, "OPT MMFF94", 0, 1, kChangedSavedOnly},
        {"charge", kCalcCharge, "OPT MMFF94", -1, 2, start, -1, 1, kChangedSavedOnly | kChangedResults},
        {"multiplicity", kCalcMultiplicity, "OPT", -1, 3, start, 0, 3, kChangedSavedOnly | kChangedResults},
        {"all", kCalcAll, "OPT", 2, 3, "OPT", 2, 3, kChangedSavedOnly | kChangedResults},
        {"the same values", kCalcAll, start, 0, 1, start, 0, 1, 0},
        {"no field", 0, "OPT", 2, 3, start, 0, 1, 0},
        {"charge out of range", kCalcAll, start, 1001, 1, start, 0, 1, 0},
        {"multiplicity 0", kCalcAll, start, 0, 0, start, 0, 1, 0},
        {"multiplicity 101", kCalcMultiplicity, start, 0, 101, start, 0, 1, 0},
        {"the limits", kCalcAll, start, -1000, 100, start, -1000, 100, kChangedSavedOnly | kChangedResults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        ASSERT_EQ(m.GetCalculations().GetKeywords(), start);
        CCalculations given;
        given.SetKeywords(c.keywords);
        given.SetCharge(c.charge);
        given.SetMultiplicity(c.multiplicity);
        EXPECT_EQ(m.SetCalculations(given, c.mask), c.changed);
        EXPECT_EQ(m.GetModified(), c.changed);
        EXPECT_EQ(m.GetCalculations().GetKeywords(), c.keptKeywords);
        EXPECT_EQ(m.GetCalculations().GetCharge(), c.keptCharge);
        EXPECT_EQ(m.GetCalculations().GetMultiplicity(), c.keptMultiplicity);
    }
}

TEST(CoreMolList, FocusFollowsAddAndDelete) {
    std::unique_ptr<CMolList> list = std::make_unique<CMolList>();
    EXPECT_EQ(list->GetFocus(), nullptr);
    CMolecule* a = list->AddMolecule(std::make_unique<CMolecule>());
    CMolecule* b = list->AddMolecule(std::make_unique<CMolecule>());
    EXPECT_EQ(list->GetFocus(), b);
    EXPECT_TRUE(list->SetFocus(a));
    EXPECT_TRUE(list->DeleteMolecule(b));
    EXPECT_EQ(list->GetFocus(), a);
    EXPECT_TRUE(list->DeleteMolecule(a));
    EXPECT_EQ(list->GetFocus(), nullptr);
    EXPECT_EQ(list->NumberOfMolecules(), 0u);
}

}  // namespace
