// The document's molecule edits: which molecules each reaches, the counts and notices of the growing
// operations and the fold reset, duplicate removal against RDKit's canonical SMILES, name lookup, the
// refreshes without a focus molecule, the label copy onto a pick stack and the molecule-list walk.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/base/prefs.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"
#include "model/shell/quor_session.h"
#include "model/shell/tests/shell_fixture.h"

namespace zq::guitest {
namespace {

// Every stack shown while a Notices lives, its boxes accepted from a timer.
class Notices : public QObject {
public:
    Notices() {
        connect(&timer_, &QTimer::timeout, this, [] {
            if (auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        timer_.start(20);
    }
    const std::vector<CMsg>& shown() const { return messages_.shown(); }

private:
    ShownMessages messages_;
    QTimer timer_;
};

std::vector<std::string> g_refreshes;
void recordRefresh(const char* call) { g_refreshes.emplace_back(call); }

// A molecule with `valences` open valences: an oxygen with up to two, then carbons with up to three each.
void AddWithValences(CMolecule& m, int valences) {
    CCenter* last = m.AddAtom(8, {0, 0, 0});
    const int here = std::min(valences, 2);
    for (int k = 0; k < here; ++k) m.AddOpenValence(last, {0.9, k * 0.9, 0});
    valences -= here;
    for (int c = 1; valences > 0; ++c) {
        CCenter* carbon = m.AddAtom(6, {-1.4 * c, 0, 0});
        m.AddBond(last, carbon);
        for (int k = 0; k < 3 && valences > 0; ++k, --valences) m.AddOpenValence(carbon, {-1.4 * c, 1.0, k * 0.5});
        last = carbon;
    }
}

void AddButane(CMolecule& m) {
    CCenter* prev = nullptr;
    for (int i = 0; i < 4; ++i) {
        CCenter* c = m.AddAtom(6, {1.5 * i, (i % 2) * 0.9, 0});
        if (prev) m.AddBond(prev, c);
        prev = c;
    }
}

class DocEditsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        ASSERT_TRUE(ShowWindow());
    }
    void TearDown() override {
        CQuorDoc::SetViewRefreshObserver(nullptr);
        closeAll();
        ShellTest::TearDown();
    }
    // Closes every document without the save question (read-only documents are not asked about).
    static void closeAll() {
        for (int i = 0; i < GetSession()->size(); ++i) GetSession()->GetDocument(i)->SetReadOnly(true);
        GetSession()->CloseAll();
    }
    // A new active document of molecules with these open-valence counts, named M0000, M0001, ...
    CQuorDoc* documentOf(const std::vector<int>& valences) {
        CQuorDoc* doc = GetSession()->NewDocument();
        doc->ClearList();
        for (size_t i = 0; i < valences.size(); ++i) {
            CMolecule* m = doc->AddMolecule(std::make_unique<CMolecule>());
            m->SetName(Format("M%04zu", i));
            AddWithValences(*m, valences[i]);
        }
        return doc;
    }
};

// The growing operations: with global models every molecule's count is summed and told with the number of
// molecules; otherwise the focus molecule's alone; with neither, no notice and 0. Notices carry no source.
TEST_F(DocEditsTest, GrowingCountsAndNotices) {
    struct Case {
        const char* name;
        std::vector<int> valences;
        int global, focus;  // focus -1: no focus molecule (an empty document)
        int (CQuorDoc::*grow)();
        int result;
        const char* notice;  // null: none
    } cases[] = {
        {"global", {2, 0, 5}, 1, 2, &CQuorDoc::GrowHydrogens, 7, "Added 7 hydrogen(s) to 3 molecules."},
        {"focus", {2, 0, 5}, 0, 0, &CQuorDoc::GrowHydrogens, 2, "Added 2 hydrogen(s)."},
        {"focus without valences", {2, 0, 5}, 0, 1, &CQuorDoc::GrowHydrogens, 0, "Added 0 hydrogen(s)."},
        {"no focus, local models", {}, 0, -1, &CQuorDoc::GrowHydrogens, 0, nullptr},
        {"global, empty", {}, 1, -1, &CQuorDoc::GrowHydrogens, 0, "Added 0 hydrogen(s) to 0 molecules."},
        {"bonds", {2}, 1, 0, &CQuorDoc::GrowBonds, 0, "Added 0 bond(s) to 1 molecules."},
        {"bonds, focus", {2}, 0, 0, &CQuorDoc::GrowBonds, 0, "Added 0 bond(s)."},
        {"peptides", {2}, 1, 0, &CQuorDoc::GrowPeptides, 0, "Registered 0 new peptide(s) in 1 molecules."},
        {"peptides, focus", {2}, 0, 0, &CQuorDoc::GrowPeptides, 0, "Registered 0 new peptide(s)."},
    };
    for (const Case& c : cases) {
        CQuorDoc* doc = documentOf(c.valences);
        doc->SetGlobalModels(c.global);
        if (c.focus >= 0) doc->SetFocusIndex(c.focus, false);
        std::vector<size_t> atoms;
        for (size_t i = 0; i < doc->NumberOfMolecules(); ++i) atoms.push_back(doc->GetMolecule(i)->NumberOfAtoms());
        Notices notices;
        EXPECT_EQ((doc->*c.grow)(), c.result) << c.name;
        if (!c.notice) {
            EXPECT_TRUE(notices.shown().empty()) << c.name;
        } else {
            ASSERT_EQ(notices.shown().size(), 1u) << c.name;
            const CMsg& n = notices.shown()[0];
            EXPECT_EQ(n.text, c.notice) << c.name;
            EXPECT_EQ(n.level, kLevelNote) << c.name;
            EXPECT_EQ(n.sourceFile, "") << c.name;
            EXPECT_EQ(n.line, 0u) << c.name;
        }
        // Hydrogens reached exactly the molecules the switch names.
        if (c.grow == &CQuorDoc::GrowHydrogens)
            for (size_t i = 0; i < doc->NumberOfMolecules(); ++i) {
                const bool reached = c.global || static_cast<int>(i) == c.focus;
                EXPECT_EQ(doc->GetMolecule(i)->NumberOfAtoms(),
                          atoms[i] + (reached ? static_cast<size_t>(c.valences[i]) : 0u))
                    << c.name << " molecule " << i;
            }
        closeAll();
    }
}

// The fold reset takes the preference's count; its notices come from "QuorDoc", line 5724 for all molecules
// and 5736 for the focus molecule. A count the molecule refuses shows the core's message instead and stops.
TEST_F(DocEditsTest, DefaultFoldsNotices) {
    const unsigned saved = miscPrefs.DefaultFoldsValue;
    struct Case {
        const char* name;
        unsigned folds;
        int global;
        const char* text;
        unsigned line;
    } cases[] = {
        {"all", 3, 1, "Restored 2 molecules to default fold settings.", 5724},
        {"focus", 3, 0, "Restored current molecule to default fold settings.", 5736},
        {"refused, all", 0, 1, nullptr, 0},
        {"refused, focus", 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        CQuorDoc* doc = GetSession()->NewDocument();
        doc->ClearList();
        for (int i = 0; i < 2; ++i) AddButane(*doc->AddMolecule(std::make_unique<CMolecule>()));
        doc->SetFocusIndex(0, false);
        doc->SetGlobalModels(c.global);
        miscPrefs.DefaultFoldsValue = c.folds;
        Notices notices;
        doc->DefaultFolds();
        if (c.text) {
            ASSERT_EQ(notices.shown().size(), 1u) << c.name;
            const CMsg& n = notices.shown()[0];
            EXPECT_EQ(n.text, c.text) << c.name;
            EXPECT_EQ(n.level, kLevelNote) << c.name;
            EXPECT_EQ(n.sourceFile, "QuorDoc") << c.name;
            EXPECT_EQ(n.line, c.line) << c.name;
            EXPECT_EQ(doc->GetMolecule(0)->GetFoldStatus(), 2) << c.name;
            EXPECT_EQ(doc->GetMolecule(1)->GetFoldStatus(), c.global ? 2 : 1) << c.name;
        } else {
            // One refusal: the first molecule's message alone, no success text, nothing set.
            ASSERT_EQ(notices.shown().size(), 1u) << c.name;
            EXPECT_EQ(notices.shown()[0].text.find("Restored"), std::string::npos) << c.name;
            EXPECT_NE(notices.shown()[0].level, kLevelNote) << c.name;
            EXPECT_EQ(doc->GetMolecule(1)->GetFoldStatus(), 1) << c.name;
        }
        closeAll();
    }
    miscPrefs.DefaultFoldsValue = saved;
}

// Molecules A, B, A, B, A (by SMILES): from index 2 the duplicates 4, 3 and 2 go, from 4 only 4; molecules
// below the first index stay but still count. The focus goes to the first molecule.
TEST_F(DocEditsTest, RemoveDuplicateMoleculesFromFirstIndex) {
    struct Case {
        int first;
        std::vector<std::string> kept;
    } cases[] = {{2, {"M0000", "M0001"}}, {4, {"M0000", "M0001", "M0002", "M0003"}}, {0, {"M0000", "M0001"}}};
    for (const Case& c : cases) {
        CQuorDoc* doc = documentOf({2, 5, 2, 5, 2});  // water, methanol, ...
        ASSERT_NE(doc->GetMolecule(0)->PutToSmiles(), doc->GetMolecule(1)->PutToSmiles());
        doc->SetFocusIndex(3, false);
        doc->RemoveDuplicateMolecules(c.first);
        std::vector<std::string> kept;
        for (size_t i = 0; i < doc->NumberOfMolecules(); ++i) kept.push_back(doc->GetMolecule(i)->GetName());
        EXPECT_EQ(kept, c.kept) << c.first;
        EXPECT_EQ(doc->GetFocusIndex(), 0) << c.first;
        closeAll();
    }
    // One molecule: nothing at all, not even the focus move.
    CQuorDoc* doc = documentOf({2});
    doc->RemoveDuplicateMolecules(0);
    EXPECT_EQ(doc->NumberOfMolecules(), 1u);
}

// Copies of small molecules in random atom orders (and RDKit's Kekulé form of each order), shuffled: the
// molecules kept are the first of each group of equal RDKit canonical SMILES, and our SMILES are equal
// exactly where RDKit's are.
TEST_F(DocEditsTest, RemoveDuplicateMoleculesGroupsAsRdkit) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/duplicate_molecules.txt");
    ASSERT_TRUE(in);
    CQuorDoc* doc = GetSession()->NewDocument();
    doc->ClearList();
    std::vector<std::string> rdkit;
    std::string line;
    CMolecule* m = nullptr;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "molecule") {
            rdkit.emplace_back();
            f >> rdkit.back();
            m = doc->AddMolecule(std::make_unique<CMolecule>());
            m->SetName(Format("M%04zu", rdkit.size() - 1));
        } else if (kind == "atom") {
            int z;
            Vec3 p;
            f >> z >> p[0] >> p[1] >> p[2];
            m->AddAtom(z, p);
        } else if (kind == "bond") {
            size_t i, j;
            int order;
            f >> i >> j >> order;
            ASSERT_NE(m->AddBond(m->GetAtom(i), m->GetAtom(j), order), nullptr) << line;
        }
    }
    ASSERT_EQ(rdkit.size(), 51u);
    for (size_t i = 0; i < rdkit.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_EQ(doc->GetMolecule(i)->PutToSmiles() == doc->GetMolecule(j)->PutToSmiles(), rdkit[i] == rdkit[j])
                << rdkit[i] << " (" << i << ") and " << rdkit[j] << " (" << j << ")";
    std::vector<std::string> expected;
    std::map<std::string, bool> seen;
    for (size_t i = 0; i < rdkit.size(); ++i)
        if (!seen[rdkit[i]]) seen[rdkit[i]] = true, expected.push_back(Format("M%04zu", i));
    doc->RemoveDuplicateMolecules(0);
    std::vector<std::string> kept;
    for (size_t i = 0; i < doc->NumberOfMolecules(); ++i) kept.push_back(doc->GetMolecule(i)->GetName());
    EXPECT_EQ(kept, expected);
}

// Name lookup in any letter case; the first of the list wins; null when no name matches.
TEST_F(DocEditsTest, FindMoleculeByName) {
    CQuorDoc* doc = documentOf({0, 0, 0});
    doc->GetMolecule(2)->SetName("m0000");
    const struct {
        const char* name;
        int index;  // -1: none
    } cases[] = {{"m0000", 0}, {"M0001", 1}, {"M0001 ", -1}, {"", -1}, {"M000", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(doc->FindMoleculeByName(c.name), c.index < 0 ? nullptr : doc->GetMolecule(static_cast<size_t>(c.index)))
            << '"' << c.name << '"';
}

// Without a focus molecule the CFD settings change nothing and add no bits but still refresh the views;
// OnCheck refreshes the views and the output window. The focus-only counts are 0 then.
TEST_F(DocEditsTest, RefreshesWithoutFocusMolecule) {
    CQuorDoc* doc = GetSession()->NewDocument();
    doc->ClearList();
    doc->SetGlobalCFDs(1);
    doc->SetGlobalModels(1);
    ASSERT_EQ(GetSession()->GetActiveDocument(), doc);
    CQuorDoc::SetViewRefreshObserver(recordRefresh);
    const struct {
        const char* name;
        std::function<void()> call;
        int outputUpdates;
    } cases[] = {
        {"SetCFDType", [&] { doc->SetCFDType("AROMATIC", 1); }, 0},
        {"SetCFDRadius", [&] { doc->SetCFDRadius("AROMATIC", 1.5); }, 0},
        {"OnCheck", [&] { doc->OnCheck(1.0, 1); }, 1},
    };
    const uint64_t modified = doc->GetModified();
    for (const auto& c : cases) {
        g_refreshes.clear();
        const int updates = doc->GetOutputUpdates();
        c.call();
        EXPECT_EQ(std::count(g_refreshes.begin(), g_refreshes.end(), "UpdateGL"), 1) << c.name;
        EXPECT_EQ(doc->GetOutputUpdates(), updates + c.outputUpdates) << c.name;
        EXPECT_EQ(doc->GetModified(), modified) << c.name;
    }
    int counts[4] = {};
    EXPECT_EQ(doc->FindLigands(), 0);
    EXPECT_EQ(doc->UpdateBonds(), 0);
    EXPECT_EQ(doc->DeleteExtraneous(counts), 0);
    EXPECT_EQ(doc->GrowCycles(), 0);
    EXPECT_EQ(doc->GrowCFDGroups(), 0);
    doc->Center();  // an empty document with global models: nothing
    EXPECT_EQ(doc->NumberOfMolecules(), 0u);
}

// The label copy looks in the molecule first, then in the document's charts, skips labels found nowhere and
// pushes the list in one go: labels matching nothing leave an empty stack.
TEST_F(DocEditsTest, CopyStackLabels) {
    CQuorDoc* doc = documentOf({2, 2});
    CMolecule* source = doc->GetMolecule(0);
    CMolecule* target = doc->GetMolecule(1);
    CPlot* plot = doc->GetCharts().AddPlot("Plot1", "IRPLOT");
    ASSERT_NE(plot, nullptr);
    const std::string atom = target->GetAtom(0)->GetLabel();
    source->PushStackEntities({source->GetAtom(0)});
    doc->CopyStackLabels(target, {"Plot1", "nothing", atom});
    ASSERT_EQ(target->GetStackSize(), 2u);
    EXPECT_EQ(target->GetStackLabels(), (std::vector<std::string>{"Plot1", atom}));
    EXPECT_EQ(target->GetTop(), target->GetAtom(0));
    doc->CopyStackLabels(target, {"nothing", "either"});
    EXPECT_EQ(target->GetStackSize(), 0u);
}

// The list walk opens each molecule folder of a document and hands it to ImportStream, which takes nothing:
// 1 with the molecules unchanged and the last one the focus; 0 for a path that is no document.
TEST_F(DocEditsTest, ImportMoleculeListImportsNothing) {
    CQuorDoc* source = documentOf({2, 5});
    const std::string path = QStringToStdString(TestHome()) + "/list.quordir";
    Notices quiet;
    ASSERT_EQ(source->Export(path, false), 1);
    CQuorDoc* doc = documentOf({0, 2, 5});
    doc->SetFocusIndex(0, false);
    EXPECT_EQ(doc->ImportMoleculeList(path), 1);
    EXPECT_EQ(doc->NumberOfMolecules(), 3u);
    EXPECT_EQ(doc->GetFocusIndex(), 2);
    doc->SetFocusIndex(0, false);
    EXPECT_EQ(doc->ImportMoleculeList(path + "-missing"), 0);
    EXPECT_EQ(doc->GetFocusIndex(), 0);
    EXPECT_TRUE(quiet.shown().empty());
}

}  // namespace
}  // namespace zq::guitest
