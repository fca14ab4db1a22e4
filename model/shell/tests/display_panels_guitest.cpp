// Display settings over one or all molecules, the molecular-property panel and the heat-of-formation panel,
// in the real main window; water, methanol and formaldehyde after our analysis against psi4 and RDKit
// (tests/data/panel/peers.tsv), the shipped entries' heats of formation against MOPAC (heat_peers.tsv).
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/molecule/name_database.h"
#include "core/storage/storage.h"
#include "model/analysis/analysis_thread.h"
#include "model/analysis/hof_panel.h"
#include "model/analysis/property_panel.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/analysed_molecules.h"
#include "model/shell/tests/shell_fixture.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

const std::string kData = ZQ_SHELL_TEST_DATA;
const QString kAngstrom = QString::fromUtf8("\u00c5");

// The tests' installation gets the build's ZQMin, which computes the CPK areas and volume.
void linkMinimizer() {
    namespace fs = std::filesystem;
    const fs::path install = GetInstallPath(), build = ZQ_BUILD_ROOT;
    std::error_code ec;
    fs::create_directories(install / "bin", ec);
    for (const char* lib : {"libZQMin.so", "libclogp.so"})
        if (!fs::exists(install / "bin" / lib)) fs::create_symlink(build / "bin" / lib, install / "bin" / lib, ec);
    for (const auto& entry : fs::directory_iterator(build, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("params.", 0) == 0 && !fs::exists(install / name))
            fs::create_symlink(entry.path(), install / name, ec);
    }
}

// Water as the builder makes it: an oxygen with two open valences.
CMolecule* AddWater(CMolecule* m) {
    CCenter* o = m->AddAtom(8, {0, 0, 0}, "O1");
    m->AddOpenValence(o, {0.757, 0.586, 0});
    m->AddOpenValence(o, {-0.757, 0.586, 0});
    return m;
}

// Methanol and formaldehyde as the builder makes them, heavy atoms and open valences in the order our
// analysis archived them (tools/make_panel_fixtures.py: RDKit's atom order, hydrogens as open valences).
CMolecule* AddMethanol(CMolecule* m) {
    CCenter* c = m->AddAtom(6, {0, 0, 0}, "C1");
    CCenter* o = m->AddAtom(8, {1.43, 0, 0}, "O2");
    m->AddBond(c, o);
    for (const Vec3& h : {Vec3{-0.36, 1.03, 0}, Vec3{-0.36, -0.51, 0.89}, Vec3{-0.36, -0.51, -0.89}})
        m->AddOpenValence(c, h);
    m->AddOpenValence(o, {1.75, 0.9, 0});
    return m;
}
CMolecule* AddFormaldehyde(CMolecule* m) {
    CCenter* c = m->AddAtom(6, {0, 0, 0}, "C1");
    CCenter* o = m->AddAtom(8, {1.21, 0, 0}, "O2");
    m->AddBond(c, o, kBondDouble);
    m->AddOpenValence(c, {-0.55, 0.94, 0});
    m->AddOpenValence(c, {-0.55, -0.94, 0});
    return m;
}

struct Peer {
    double energy = 0, dipole = 0, weight = 0, oxygenCharge = 0;
};
// The stored peer values by molecule name.
std::map<std::string, Peer> ReadPeers() {
    std::map<std::string, Peer> peers;
    std::ifstream in(kData + "/panel/peers.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string name;
        Peer p;
        row >> name >> p.energy >> p.dipole >> p.weight >> p.oxygenCharge;
        peers[name] = p;
    }
    return peers;
}
// MOPAC's PM3 heat of formation (kJ/mol) at each shipped entry's geometry (tests/data/panel/heat_peers.tsv).
std::map<std::string, double> ReadHeatPeers() {
    std::map<std::string, double> peers;
    std::ifstream in(kData + "/panel/heat_peers.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string name;
        double kcal = 0, kj = 0;
        row >> name >> kcal >> kj;
        peers[name] = kj;
    }
    return peers;
}

class DisplayPanels : public DocumentShellTest {
protected:
    void SetUp() override {
        DocumentShellTest::SetUp();
        if (HasFatalFailure()) return;
        panel_ = window_->GetPropertyPanel();
        hof_ = window_->GetHeatOfFormationPanel();
        ASSERT_NE(panel_, nullptr);
        ASSERT_NE(hof_, nullptr);
        CQuorDoc::SetViewRefreshObserver([](const char* call) {
            if (std::string(call) == "UpdateMenus") ++refreshes_;
        });
    }
    void TearDown() override {
        CQuorDoc::SetViewRefreshObserver(nullptr);
        DocumentShellTest::TearDown();
        nameDatabase.Unload();  // after the documents, which may hold a preview from it
    }
    static void LoadNames() {
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
    }
    // Two more molecules, A (the first) stays the focus.
    void ThreeMolecules() {
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(doc_->AddNewMolecule());
        doc_->SetFocusIndex(0, false);
    }
    const Ui::CPropertyContextPanelClass& F() const { return panel_->Form(); }
    std::string Text(const QLineEdit* e) const { return e->text().toStdString(); }

    CPropertyContextPanel* panel_ = nullptr;
    CHeatOfFormationPanel* hof_ = nullptr;
    static inline int refreshes_ = 0;
};

TEST_F(DisplayPanels, ToggleShowWithGlobalModelsGoesBitByBit) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->SetGlobalModels(1);
    CMolecule *a = doc_->GetMolecule(0), *b = doc_->GetMolecule(1), *c = doc_->GetMolecule(2);
    // Hydrogens: the focus shows them, another hides them; afterwards none shows them.
    b->ClearShow(kShowHydrogens);
    doc_->ToggleShow(0x40, 0);
    for (CMolecule* m : {a, b, c}) EXPECT_EQ(m->GetShow(kShowHydrogens), 0u);
    // Two bits, one of them in the high word: each ends as the opposite of the focus molecule's.
    a->SetShow(kShowLabels);
    b->SetShow(kShowRibbons);
    c->SetShow(kShowLabels | kShowRibbons);
    doc_->ToggleShow(0x80, 4);
    for (CMolecule* m : {a, b, c}) EXPECT_EQ(m->GetShow(kShowLabels | kShowRibbons), kShowRibbons);
    // Without global models only the focus molecule flips.
    doc_->SetGlobalModels(0);
    doc_->ToggleShow(0x40, 0);
    EXPECT_EQ(a->GetShow(kShowHydrogens), kShowHydrogens);
    EXPECT_EQ(b->GetShow(kShowHydrogens), 0u);
}

// Without a focus molecule (a document whose list is empty) the settings reach nothing and the queries
// answer -1 and false; a global new surface still gets the first free label.
TEST_F(DisplayPanels, NoFocusMoleculeChangesNothing) {
    CQuorDoc doc;
    doc.ClearList();
    ASSERT_EQ(doc.GetFocus(), nullptr);
    for (int global : {1, 0}) {
        doc.SetGlobalModels(global);
        doc.SetGlobalSurfaces(global);
        doc.ToggleShow(0x40, 0);
        doc.SetModel(kModelTube, 0);
        doc.SetSurfaceDisplay("Surface1", true);
        doc.SetSurfaceRange("Surface1", nullptr, nullptr);
        EXPECT_EQ(doc.AddSurface("Density"), global ? "Surface1" : "");
        EXPECT_EQ(doc.GetSurfaceClippingFocus("Surface1"), -1);
        EXPECT_FALSE(doc.GetSurfaceClippingActive("Surface1", 0));
        EXPECT_EQ(doc.GetSurfaceStyle("Surface1"), 0);
    }
}

TEST_F(DisplayPanels, GlobalSurfacesShareLabelCentreAndRanges) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->SetGlobalSurfaces(1);
    for (size_t i = 0; i < 3; ++i) doc_->GetMolecule(i)->AddAtom(6, {3.0 * i, 1, 0});
    doc_->GetMolecule(0)->GetGraphics()->AddGraphic("Density", "Surface1", nullptr);
    doc_->GetMolecule(1)->GetGraphics()->AddGraphic("Density", "Surface2", nullptr);
    const std::string label = doc_->AddSurface("Contour A");
    EXPECT_EQ(label, "Surface3");
    for (size_t i = 0; i < 3; ++i) {
        const CSurface* s = doc_->GetMolecule(i)->GetGraphics()->GetSurface(label);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetText(), "Contour A");
        const Vec3 centroid{3, 1, 0};  // the document's
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s->centre[k], centroid[k], 1e-12);
    }

    // No molecule has a range of its own or values to take one from: the sync sets none.
    for (size_t i = 0; i < 3; ++i) doc_->GetMolecule(i)->GetGraphics()->ClearModified();
    doc_->SetSurfaceRange(label, nullptr, nullptr);
    for (size_t i = 0; i < 3; ++i) {
        const CGraphics* g = doc_->GetMolecule(i)->GetGraphics();
        EXPECT_FALSE(g->IsMinMaxDefined(label));
        EXPECT_EQ(g->GetModified() & 0x20, 0x20u);
    }
    // Given values reach every molecule.
    const float lo = -0.05f, hi = 0.08f;
    doc_->SetSurfaceRange(label, &lo, &hi);
    for (size_t i = 0; i < 3; ++i) {
        float a, b;
        ASSERT_TRUE(doc_->GetMolecule(i)->GetGraphics()->GetSurfaceRange(label, a, b));
        EXPECT_EQ(a, lo);
        EXPECT_EQ(b, hi);
    }

    // Showing by index: every molecule shows the focus molecule's third surface; the range the focus
    // molecule fixed is kept (no sync: two refreshes, the picks' and the display's).
    doc_->GetFocus()->PushStackEntities({doc_->GetFocus()->GetAtom(0)});
    refreshes_ = 0;
    const int outputs = doc_->GetOutputUpdates();
    doc_->SetSurfaceDisplayByIndex(1, true);
    EXPECT_EQ(doc_->GetFocus()->GetStackSize(), 0u);
    EXPECT_EQ(refreshes_, 2);
    EXPECT_EQ(doc_->GetOutputUpdates(), outputs + 1);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(doc_->GetMolecule(i)->GetGraphics()->GetSurface(label)->display);
    EXPECT_TRUE(doc_->GetFocus()->GetGraphics()->IsMinMaxDefined(label));

    // Clipping about one centre; the focus molecule answers the queries.
    doc_->SetSurfaceClippingActive(label, 1, true);
    doc_->SetSurfaceClippingFocus(label, 1);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(doc_->GetMolecule(i)->GetGraphics()->GetSurfaceClippingActive(label, 1));
    EXPECT_TRUE(doc_->GetSurfaceClippingActive(label, 1));
    EXPECT_EQ(doc_->GetSurfaceClippingFocus(label), 1);

    // The context bar's style reaches every molecule's graphics and reads back from the focus molecule's.
    doc_->SetSurfaceStyle(label, kStyleMesh);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doc_->GetMolecule(i)->GetGraphics()->GetSurface(label)->style, kStyleMesh);
    EXPECT_EQ(doc_->GetSurfaceStyle(label), kStyleMesh);
    doc_->DeleteGraphic(label);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doc_->GetMolecule(i)->GetGraphics()->GetSurface(label), nullptr);
}

// The core's messages are shown after each molecule, not gathered: two molecules lack the surface, two boxes.
TEST_F(DisplayPanels, SurfaceMessagesShownAfterEachMolecule) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->SetGlobalSurfaces(1);
    ASSERT_TRUE(ShowWindow());
    CGraphics* first = doc_->GetMolecule(0)->GetGraphics();
    first->AddGraphic("Contour A", "Surface1", nullptr);
    BoxAnswerer answer([](CMessageBox* box) { box->accept(); }, true);
    doc_->SetSurfaceDisplayByText("Contour A", true);
    EXPECT_EQ(answer.shown, 2);
    EXPECT_TRUE(first->GetSurface("Surface1")->display);
}

// A lone molecule with global surfaces: showing a surface brings no range in step (the settled rule).
TEST_F(DisplayPanels, ShowingASurfaceOfALoneMoleculeLeavesItsRange) {
    doc_->SetGlobalSurfaces(1);
    const std::string label = doc_->AddSurface("Contour A");
    ASSERT_EQ(label, "Surface1");
    refreshes_ = 0;
    doc_->SetSurfaceDisplay(label, true);
    EXPECT_EQ(refreshes_, 2);  // the picks' and the display's, no range refresh
    EXPECT_TRUE(doc_->GetFocus()->GetGraphics()->GetSurface(label)->display);
    EXPECT_FALSE(doc_->GetFocus()->GetGraphics()->IsMinMaxDefined(label));
    // Surfaces not global: a new label of the focus molecule's own.
    doc_->SetGlobalSurfaces(0);
    EXPECT_EQ(doc_->AddSurface("Contour A"), "Surface2");
}

// The panel's cases, one molecule each (water unless said), with what the fields then show.
TEST_F(DisplayPanels, PropertyPanelCases) {
    ASSERT_NO_FATAL_FAILURE(LoadNames());
    const double waterReference = CPropertyContextPanel::ReferenceAtomEnergy(8) + 2 * CPropertyContextPanel::ReferenceAtomEnergy(1);
    struct Case {
        const char* name;
        std::function<void(CMolecule*)> setUp;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"charge +2, multiplicity 2", [](CMolecule* m) { m->GetCalculations().SetCharge(2), m->GetCalculations().SetMultiplicity(2); },
         [&] {
             EXPECT_EQ(Text(F().m_pTotalCharge), "Cation");
             EXPECT_EQ(Text(F().m_pUnpairedElectrons), "One");
         }},
        {"charge -1, multiplicity 3", [](CMolecule* m) { m->GetCalculations().SetCharge(-1), m->GetCalculations().SetMultiplicity(3); },
         [&] {
             EXPECT_EQ(Text(F().m_pTotalCharge), "Anion");
             EXPECT_EQ(Text(F().m_pUnpairedElectrons), "2");
         }},
        {"no energy", [](CMolecule*) {},
         [&] {
             EXPECT_EQ(Text(F().m_pName), "water");
             EXPECT_EQ(Text(F().m_pTotalCharge), "None");
             EXPECT_EQ(Text(F().m_pUnpairedElectrons), "None");
             EXPECT_EQ(Text(F().m_pEnergy), "Not Available");
             EXPECT_EQ(Text(F().m_pWeight), "18.015 amu");
             EXPECT_EQ(Text(F().m_pArea) + Text(F().m_pVolume) + Text(F().m_pPolarSurfaceArea), "");  // needs analysis
             EXPECT_EQ(Text(F().m_pDipole), "Pending");
             EXPECT_FALSE(F().m_pDipoleCheck->isEnabled());
             EXPECT_EQ(F().m_pContextStack->currentWidget(), F().m_pBlankContext);
         }},
        {"a dummy atom, picked", [](CMolecule* m) {
             m->GetProperties().emplace_back("ENERGY", -1, -76.0);
             m->PushStackEntities({m->AddAtom(0, {0, 0, 2}, "X1")});
         },
         [&] {
             EXPECT_EQ(Text(F().m_pEnergy), QString("%1 kJ/mol").arg(-76.0 * 2625.50184 - waterReference, 0, 'f', 1).toStdString());
             EXPECT_EQ(Text(F().m_pAtomName), "Dummy Atom");
             EXPECT_EQ(Text(F().m_pAtomCharge), "Not Available");
             EXPECT_EQ(F().m_pContextStack->currentWidget(), F().m_pAtomContext);
         }},
        {"a ligand point with an electrostatic charge, picked", [](CMolecule* m) {
             CCenter* x = m->AddAtom(0, {0, 0, 2}, "L 1");
             x->SetType(7);
             m->GetProperties().emplace_back("ESPCHARGES", 1, -0.4567);
             m->PushStackEntities({x});
         },
         [&] {
             EXPECT_EQ(Text(F().m_pAtomName), "Ligand Point");
             EXPECT_EQ(Text(F().m_pAtomCharge), "-0.46");
         }},
        {"a DIPOLE_VEC of four numbers", [](CMolecule* m) { m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 2, 2, {1, 0, 0, 0})); },
         [&] {
             EXPECT_EQ(Text(F().m_pDipole), "Pending");
             EXPECT_FALSE(F().m_pDipoleCheck->isEnabled());
             EXPECT_TRUE(F().m_pDipole->isEnabled());
         }},
        {"a vector below 0.005", [](CMolecule* m) { m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 3, 1, {0.001, 0.002, 0.003})); },
         [&] {
             EXPECT_EQ(Text(F().m_pDipole), "0.0 debye");
             EXPECT_FALSE(F().m_pDipoleCheck->isEnabled());
         }},
        {"a vector of 1.86 debye", [](CMolecule* m) { m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 1.86, 0})); },
         [&] {
             EXPECT_EQ(Text(F().m_pDipole), "1.9 debye");
             EXPECT_TRUE(F().m_pDipoleCheck->isEnabled());
             EXPECT_EQ(F().m_pDipoleCheck->checkState(), Qt::Unchecked);
         }},
        {"the dipole suppressed while shown", [](CMolecule* m) {
             m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 1.86, 0}));
             m->SetDipoleSuppressed(1);
             m->SetShow(256);
         },
         [&] {
             EXPECT_EQ(Text(F().m_pDipole), "");
             EXPECT_FALSE(F().m_pDipoleCheck->isEnabled());
             EXPECT_FALSE(F().m_pDipole->isEnabled());
             EXPECT_EQ(F().m_pDipoleCheck->checkState(), Qt::Checked);
         }},
        {"a bond of type 7, picked", [](CMolecule* m) {
             CLink* b = m->AddBond(m->GetAtom(0), m->AddAtom(6, {0, 0, 1.5}, "C2"), 7);
             m->PushStackEntities({b});
         },
         [&] {
             EXPECT_EQ(Text(F().m_pBondType), "7");
             EXPECT_EQ(F().m_pBondLength->text(), "1.500 " + kAngstrom);
             EXPECT_EQ(F().m_pContextStack->currentWidget(), F().m_pBondContext);
         }},
        {"80 atoms", [](CMolecule* m) {
             for (int i = 1; i < 80; ++i) m->AddAtom(6, {1.6 * i, 0, 0});
         },
         [&] {
             EXPECT_EQ(Text(F().m_pName), "Not Available");
             EXPECT_EQ(Text(F().m_pWeight), QString::number(18.015 + 79 * 12.011, 'f', 3).toStdString() + " amu");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(doc_->AddNewMolecule());
        c.setUp(AddWater(doc_->GetFocus()));
        panel_->UpdateProperties();
        c.check();
        ASSERT_TRUE(doc_->DeleteMolecule(doc_->GetFocus()));
    }

    // Without a document: the thirteen fields empty, the blank page, the dipole box as it was.
    const QLineEdit* fields[] = {F().m_pName,   F().m_pTotalCharge,       F().m_pUnpairedElectrons, F().m_pEnergy,
                                 F().m_pWeight, F().m_pArea,              F().m_pVolume,            F().m_pPolarSurfaceArea,
                                 F().m_pDipole, F().m_pAtomName,          F().m_pAtomCharge,        F().m_pBondType,
                                 F().m_pBondLength};
    AddWater(doc_->GetFocus())->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 1.86, 0}));
    doc_->GetFocus()->SetShow(256);
    doc_->GetFocus()->PushStackEntities({doc_->GetFocus()->GetAtom(0)});
    panel_->UpdateProperties();
    ASSERT_EQ(F().m_pContextStack->currentWidget(), F().m_pAtomContext);
    while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
    ASSERT_EQ(GetActiveDocument(), nullptr);
    panel_->UpdateProperties();
    for (const QLineEdit* e : fields) EXPECT_EQ(Text(e), "") << e->objectName().toStdString();
    EXPECT_EQ(F().m_pContextStack->currentWidget(), F().m_pBlankContext);
    EXPECT_TRUE(F().m_pDipoleCheck->isEnabled());
    EXPECT_EQ(F().m_pDipoleCheck->checkState(), Qt::Checked);
}

// The dipole box: with global models a tick shows the dipole of every molecule, an untick hides it again.
TEST_F(DisplayPanels, DipoleBoxWithGlobalModelsReachesEveryMolecule) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->SetGlobalModels(1);
    AddWater(doc_->GetFocus())->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 1.86, 0}));
    panel_->UpdateProperties();
    ASSERT_TRUE(F().m_pDipoleCheck->isEnabled());
    refreshes_ = 0;
    F().m_pDipoleCheck->setCheckState(Qt::Checked);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doc_->GetMolecule(i)->GetShow(256), 256u);
    EXPECT_EQ(refreshes_, 1);
    F().m_pDipoleCheck->setCheckState(Qt::Unchecked);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(doc_->GetMolecule(i)->GetShow(256), 0u);
    // A refresh that finds another focus molecule's bit set ticks the box without spreading the bit.
    doc_->SetFocusIndex(1, false);
    doc_->GetFocus()->SetShow(256);
    panel_->UpdateProperties();
    EXPECT_EQ(F().m_pDipoleCheck->checkState(), Qt::Checked);
    EXPECT_EQ(doc_->GetMolecule(0)->GetShow(256), 0u);
}

// The shown panel's molecular fields of an analysed molecule against the peers: psi4's HF/3-21G energy and
// dipole at the archive's geometry, RDKit's MolWt, the core's CPK values; the picked oxygen's charge against
// psi4's Mulliken charge of it (our analysis's charges are Mulliken charges).
void CheckAnalysedFields(const Ui::CPropertyContextPanelClass& f, CMolecule* m, const std::string& name,
                         const Peer& peer) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.m_pName->text().toStdString(), name);
    double reference =
        static_cast<double>(m->NumberOfOpenValences()) * CPropertyContextPanel::ReferenceAtomEnergy(1);
    for (size_t i = 0; i < m->NumberOfAtoms(); ++i)
        reference += CPropertyContextPanel::ReferenceAtomEnergy(m->GetAtom(i)->GetNumber());
    const std::string energy = f.m_pEnergy->text().toStdString();
    ASSERT_GT(energy.size(), 7u);
    ASSERT_EQ(energy.substr(energy.size() - 7), " kJ/mol");
    EXPECT_NEAR(std::stod(energy), peer.energy * 2625.50184 - reference, 0.05);
    EXPECT_NEAR(std::stod(f.m_pWeight->text().toStdString()), peer.weight, 0.001);
    double volume, area, oxygen, nitrogen;
    ASSERT_TRUE(m->GetCPKVolumeArea(volume, area));
    ASSERT_TRUE(m->GetPolarCPKArea(8, true, oxygen));
    ASSERT_TRUE(m->GetPolarCPKArea(7, true, nitrogen));
    const QString squared = kAngstrom + QString::fromUtf8("\u00b2"),
                  cubed = kAngstrom + QString::fromUtf8("\u00b3");
    EXPECT_EQ(f.m_pArea->text(), QString::number(area, 'f', 2) + " " + squared);
    EXPECT_EQ(f.m_pVolume->text(), QString::number(volume, 'f', 2) + " " + cubed);
    EXPECT_EQ(f.m_pPolarSurfaceArea->text(), QString::number(oxygen + nitrogen, 'f', 2) + " " + squared);
    const std::string dipole = f.m_pDipole->text().toStdString();
    ASSERT_GT(dipole.size(), 6u);
    ASSERT_EQ(dipole.substr(dipole.size() - 6), " debye");
    EXPECT_NEAR(std::stod(dipole), peer.dipole, 0.05);
    EXPECT_TRUE(f.m_pDipoleCheck->isEnabled());
}

// The picked oxygen: "O, Oxygen" and the Mulliken charge our analysis stored, as psi4 gives it.
void CheckPickedOxygen(const Ui::CPropertyContextPanelClass& f, const Peer& peer) {
    EXPECT_EQ(f.m_pContextStack->currentWidget(), f.m_pAtomContext);
    EXPECT_EQ(f.m_pAtomName->text(), "O, Oxygen");
    EXPECT_EQ(f.m_pAtomCharge->text(), QString::number(peer.oxygenCharge, 'f', 2));
    EXPECT_NEAR(f.m_pAtomCharge->text().toDouble(), peer.oxygenCharge, 0.005);
}

// Water after our auto analysis in the shown main window, against psi4's HF/3-21G energy, dipole and Mulliken
// charges at the archive's geometry and RDKit's MolWt.
TEST_F(DisplayPanels, AnalysedWaterAgainstPeers) {
    ASSERT_NO_FATAL_FAILURE(LoadNames());
    linkMinimizer();
    const auto peers = ReadPeers();
    ASSERT_EQ(peers.count("water"), 1u);
    const Peer& peer = peers.at("water");
    ASSERT_TRUE(ShowWindow());
    window_->ShowStartPageOrWorkspace();
    window_->ShowPropertyPanel();
    CMolecule* water = AddWater(doc_->GetFocus());
    window_->UpdatePropertyPanel(false);
    EXPECT_TRUE(CAnalysisThread::NeedsAnalysis(water));
    EXPECT_EQ(Text(F().m_pArea) + Text(F().m_pVolume) + Text(F().m_pPolarSurfaceArea), "");

    ASSERT_NO_FATAL_FAILURE(RetrieveAnalysis(water, "water"));
    CLink* valence = water->GetOpenValence(0);
    water->PushStackEntities({valence});
    doc_->UpdateAllViews(false);  // the panel is shown: the view refresh refills it

    ASSERT_NO_FATAL_FAILURE(CheckAnalysedFields(F(), water, "water", peer));
    EXPECT_EQ(Text(F().m_pWeight), "18.015 amu");
    // The picked O-H (an open valence: the engine's hydrogen) and its length at the archive's geometry.
    EXPECT_EQ(Text(F().m_pBondType), "Single");
    const double oh = CMolecule::Distance(water->GetAtom(0)->GetPosition(), valence->GetEnd());
    EXPECT_NEAR(oh, std::hypot(1.4510402, 0.3309498 + 0.7292070) / 1.8897259885789233, 1e-6);
    EXPECT_EQ(F().m_pBondLength->text(), QString::number(oh, 'f', 3) + " " + kAngstrom);
    water->ClearPickStack(~0ull);
    water->PushStackEntities({water->GetAtom(0)});
    doc_->UpdateAllViews(false);
    CheckPickedOxygen(F(), peer);
    EXPECT_EQ(Text(F().m_pAtomCharge), "-0.74");

    QTest::qWait(50);
    EXPECT_TRUE(matchesReferenceImage(panel_->grab().toImage(), kData + "/images/property_panel_water.png",
                                      ImageTolerance{48, 0.01}));
}

// The label formula reaches the molecules the models reach; the calculation settings those the calculations
// reach, with one refresh also when there is none to reach; the analysis level is the focus molecule's.
TEST_F(DisplayPanels, LabelFormulaCalculationsAndAnalysisLevel) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    CMolecule *a = doc_->GetMolecule(0), *b = doc_->GetMolecule(1), *c = doc_->GetMolecule(2);
    doc_->SetCustomLabelFormula("CHARGE*100");
    EXPECT_EQ(a->GetCustomLabelFormula(), "CHARGE*100");
    EXPECT_EQ(b->GetCustomLabelFormula(), "");
    doc_->SetGlobalModels(1);
    doc_->SetCustomLabelFormula("MASS");
    for (CMolecule* m : {a, b, c}) EXPECT_EQ(m->GetCustomLabelFormula(), "MASS");

    CCalculations calcs;
    calcs.SetKeywords("OPT MMFF94");
    calcs.SetCharge(-1);
    calcs.SetMultiplicity(2);
    for (CMolecule* m : {a, b, c}) m->ClearModified();
    refreshes_ = 0;
    doc_->SetCalculations(calcs, kCalcKeywords | kCalcCharge);  // models global, calculations not
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(a->GetCalculations().GetKeywords(), "OPT MMFF94");
    EXPECT_EQ(a->GetCalculations().GetCharge(), -1);
    EXPECT_EQ(a->GetCalculations().GetMultiplicity(), 1);
    EXPECT_NE(b->GetCalculations().GetKeywords(), "OPT MMFF94");
    EXPECT_EQ(doc_->GetModified(), kChangedSavedOnly | kChangedResults);  // the close question will ask
    doc_->SetGlobalCalculations(1);
    doc_->SetCalculations(calcs, kCalcAll);
    EXPECT_EQ(refreshes_, 2);
    for (CMolecule* m : {a, b, c}) {
        EXPECT_EQ(m->GetCalculations().GetKeywords(), "OPT MMFF94");
        EXPECT_EQ(m->GetCalculations().GetMultiplicity(), 2);
    }
    doc_->CheckGlobalCalculations();
    EXPECT_NE(doc_->GetGlobalCalculations(), 0);

    // Water after our auto analysis: the level of its archive, HF/3-21G.
    EXPECT_EQ(doc_->GetAnalysisLevel(), "");
    ASSERT_NO_FATAL_FAILURE(RetrieveAnalysis(AddWater(a), "water"));
    EXPECT_EQ(doc_->GetAnalysisLevel(), "RHF/3-21G");
    doc_->SetFocusIndex(1, false);
    EXPECT_EQ(doc_->GetAnalysisLevel(), "");

    // No focus molecule: nothing is reached, the views are refreshed all the same.
    doc_->ClearList();
    refreshes_ = 0;
    doc_->SetCalculations(calcs, kCalcAll);
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(doc_->GetAnalysisLevel(), "");
}

// Methanol and formaldehyde after our auto analysis, each in turn the focus molecule of the document in the
// shown main window, against the same peers; a picked hydroxyl or carbonyl oxygen shows its Mulliken charge.
TEST_F(DisplayPanels, AnalysedMethanolAndFormaldehydeAgainstPeers) {
    ASSERT_NO_FATAL_FAILURE(LoadNames());
    linkMinimizer();
    const auto peers = ReadPeers();
    ASSERT_TRUE(ShowWindow());
    window_->ShowStartPageOrWorkspace();
    window_->ShowPropertyPanel();
    struct Case {
        const char* name;
        CMolecule* (*build)(CMolecule*);
        const char* weight;  // RDKit's MolWt, three decimals
        const char* bond;    // the C-O bond's type
    };
    for (const Case& c : {Case{"methanol", AddMethanol, "32.042 amu", "Single"},
                          Case{"formaldehyde", AddFormaldehyde, "30.026 amu", "Double"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(peers.count(c.name), 1u);
        const Peer& peer = peers.at(c.name);
        CMolecule* m = c.build(doc_->GetFocus());
        window_->UpdatePropertyPanel(false);
        // Before its results the molecule needs analysis: no areas or volume.
        EXPECT_EQ(Text(F().m_pArea) + Text(F().m_pVolume) + Text(F().m_pPolarSurfaceArea), "");
        ASSERT_NO_FATAL_FAILURE(RetrieveAnalysis(m, c.name));
        CLink* co = m->GetBond(0);
        m->PushStackEntities({co});
        doc_->UpdateAllViews(false);
        ASSERT_NO_FATAL_FAILURE(CheckAnalysedFields(F(), m, c.name, peer));
        EXPECT_EQ(Text(F().m_pWeight), c.weight);
        EXPECT_EQ(Text(F().m_pBondType), c.bond);
        const double length = CMolecule::Distance(m->GetAtom(0)->GetPosition(), m->GetAtom(1)->GetPosition());
        EXPECT_EQ(F().m_pBondLength->text(), QString::number(length, 'f', 3) + " " + kAngstrom);
        m->ClearPickStack(~0ull);
        m->PushStackEntities({m->GetAtom(1)});
        doc_->UpdateAllViews(false);
        CheckPickedOxygen(F(), peer);
        // The lead's note shows the panel with analysed methanol and its oxygen picked.
        const QString shot = qEnvironmentVariable("ZQ_PANEL_SHOT");
        if (!shot.isEmpty() && std::string(c.name) == "methanol") {
            QTest::qWait(50);
            EXPECT_TRUE(panel_->grab().save(shot, "PNG"));
        }
        // The next molecule is a second molecule of the document, made the focus.
        ASSERT_TRUE(doc_->AddNewMolecule());
        doc_->SetFocusIndex(static_cast<int>(doc_->NumberOfMolecules()) - 1, false);
    }
}

TEST_F(DisplayPanels, HeatOfFormationPanel) {
    ASSERT_NO_FATAL_FAILURE(LoadNames());
    const auto& f = hof_->Form();
    EXPECT_EQ(hof_->size(), QSize(297, 106));
    EXPECT_EQ(f.groupBox->title(), "Heat of Formation at 298 K:");

    // The shipped entries of formaldehyde and water: the PM3 heat of formation of our analysis, as a fresh
    // MOPAC run at the entry's geometry gives it (tests/data/panel/heat_peers.tsv), rounded to kJ/mol.
    const auto heats = ReadHeatPeers();
    ASSERT_EQ(heats.size(), 2u);
    AddFormaldehyde(doc_->GetFocus());
    doc_->UpdateDatabasePreview();
    ASSERT_NE(doc_->GetDatabasePreviewMolecule(), nullptr);
    window_->UpdateHeatOfFormationPanel(true);
    EXPECT_EQ(f.m_pName->text(), "formaldehyde");
    EXPECT_EQ(f.m_pT1Energy->text(), QString("%1 kJ/mol").arg(heats.at("formaldehyde"), 0, 'f', 0));
    EXPECT_EQ(f.m_pT1Energy->text(), "-143 kJ/mol");
    doc_ = GetSession()->NewDocument();
    AddWater(doc_->GetFocus());
    doc_->UpdateDatabasePreview();
    ASSERT_NE(doc_->GetDatabasePreviewMolecule(), nullptr);
    window_->UpdateHeatOfFormationPanel(true);
    EXPECT_EQ(f.m_pName->text(), "water");
    EXPECT_EQ(f.m_pT1Energy->text(), QString("%1 kJ/mol").arg(heats.at("water"), 0, 'f', 0));
    EXPECT_EQ(f.m_pT1Energy->text(), "-224 kJ/mol");

    struct Case {
        double t1;
        const char* shown;
    };
    for (const Case& c : {Case{-0.1, "-263 kJ/mol"}, Case{0.0001, "0 kJ/mol"}}) {
        auto preview = std::make_unique<CMolecule>();
        preview->GetProperties().emplace_back("T1_ENERGY", -1, c.t1);
        doc_->SetDatabasePreviewMolecule(std::move(preview));
        hof_->Update();
        EXPECT_EQ(f.m_pT1Energy->text().toStdString(), c.shown);
    }
    doc_->SetDatabasePreviewMolecule(nullptr);
    hof_->Update();
    EXPECT_EQ(f.m_pT1Energy->text(), "Not Available");

    // 80 atoms are looked up without a SMILES text: no name.
    for (int i = 1; i < 80; ++i) doc_->GetFocus()->AddAtom(6, {1.6 * i, 0, 0});
    hof_->Update();
    EXPECT_EQ(f.m_pName->text(), "Not Available");

    // Hidden, the unforced refresh leaves it; without a document both fields are empty.
    while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
    window_->UpdateHeatOfFormationPanel(false);
    EXPECT_EQ(f.m_pName->text(), "Not Available");
    hof_->Update();
    EXPECT_EQ(f.m_pName->text(), "");
    EXPECT_EQ(f.m_pT1Energy->text(), "");
}

// The panels' forms: sizes, and the atom and bond forms' value columns lined up with the molecular form's.
TEST_F(DisplayPanels, PropertyPanelForm) {
    EXPECT_EQ(panel_->size(), QSize(273, 402));
    EXPECT_EQ(panel_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(F().m_pContextStack->currentWidget(), F().m_pAtomContext);  // until the first refresh
    int widest = 0;
    for (const QWidget* l : {static_cast<QWidget*>(F().m_pPolarSurfaceAreaLabel),
                             static_cast<QWidget*>(F().m_pUnpairedElectronsLabel), static_cast<QWidget*>(F().m_pDipoleCheck)})
        widest = std::max(widest, l->sizeHint().width());
    EXPECT_EQ(F().m_pAtomNameLabel->minimumWidth(), widest);
    EXPECT_EQ(F().m_pBondTypeLabel->minimumWidth(), widest);
}

// The panel's boxes take no typing, as a person would try it in the shown window: "+1" typed into Total
// Charge, Unpaired Electrons, Binding Energy and a picked bond's Length leaves each box and the molecule as
// they were. Before, Total Charge showed the "+1" beside the neutral molecule's energy and dipole while the
// molecule stayed neutral; the charge and spin follow from the atoms (model/analysis/README.md).
TEST_F(DisplayPanels, PanelBoxesTakeNoTyping) {
    ASSERT_TRUE(ShowWindow());
    window_->NewTriggered();  // a tab on the screen, in the properties view
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    ASSERT_NE(doc, nullptr);
    window_->EnterMode(0x1000000, 0);
    CMolecule* m = AddWater(doc->GetFocus());
    m->GetProperties().push_back(CProperty::Numbers("DIPOLE_VEC", 1, 3, {0, 1.86, 0}));
    CLink* bond = m->AddBond(m->GetAtom(0), m->AddAtom(6, {0, 0, 1.5}, "C2"));
    m->PushStackEntities({bond});
    doc->UpdateAllViews(true);
    QApplication::processEvents();
    ASSERT_TRUE(F().m_pTotalCharge->isVisible());
    ASSERT_TRUE(F().m_pBondLength->isVisible());
    const uint64_t modified = m->GetModified();
    for (QLineEdit* box : {F().m_pTotalCharge, F().m_pUnpairedElectrons, F().m_pEnergy, F().m_pBondLength}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const std::string before = Text(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, "+1");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_EQ(Text(box), before);
    }
    EXPECT_EQ(Text(F().m_pTotalCharge), "None");
    EXPECT_EQ(Text(F().m_pUnpairedElectrons), "None");
    EXPECT_EQ(F().m_pBondLength->text(), "1.500 " + kAngstrom);
    EXPECT_EQ(m->GetCalculations().GetCharge(), 0);
    EXPECT_EQ(m->GetCalculations().GetMultiplicity(), 1);
    EXPECT_EQ(m->GetModified(), modified);
    // Every value box of the three forms is read-only.
    for (const QLineEdit* e : panel_->findChildren<QLineEdit*>()) EXPECT_TRUE(e->isReadOnly()) << e->objectName().toStdString();
}

}  // namespace
}  // namespace zq::guitest
