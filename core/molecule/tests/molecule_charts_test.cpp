// Charts with molecules and documents: chart entities on a molecule's pick stack, entity labels, and every
// setting through a document and a molecule folder; a damaged charts file keeps its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/charts/charts.h"
#include "core/charts/tests/chart_fixtures.h"
#include "core/molecule/document_store.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::bitsOf;
using zq::test::FillCharts;
using zq::test::readFile;
using zq::test::SmallPlot;
using zq::test::TempDir;
using zq::test::writeFile;

// Builds a second plot beside the fixture's own and checks lookup by label, then deletion in its
// two steps: Delete marks a plot with everything on it, RemoveDeleted takes the marked entities
// out of the charts.
TEST(Charts, LabelsFindEntitiesAndDeletionTakesAPlotsCurvesWithIt) {
    SmallPlot p;
    CPlot* other = p.charts.AddPlot("Plot2", "MODEL_IRSPECTRUM");
    CPlotCurve* ir = p.charts.AddCurve(other, "Curve3", "IR_INTENS");
    CPlotMagnifier* mag = other->AddMagnifier("Mag1");
    // This plot was never added to p.charts, so AddCurve must answer with a null pointer instead
    // of hanging a curve on it.
    CPlot stranger("Plot9");
    EXPECT_EQ(p.charts.AddCurve(&stranger, "Curve9", "X"), nullptr);
    EXPECT_EQ(p.charts.EntityByLabel("Curve2"), p.b);
    EXPECT_EQ(p.charts.EntityByLabel("Mag1"), mag);
    EXPECT_EQ(p.charts.EntityByLabel("Plot2"), other);
    // Labels are matched with their case: "Curve2" is found above, "curve2" is not.
    EXPECT_EQ(p.charts.EntityByLabel("curve2"), nullptr);
    // A plot finds its curve by the data name, the third argument of AddCurve, while EntityByLabel
    // goes by the label "Curve3".
    EXPECT_EQ(other->GetCurve("IR_INTENS"), ir);
    EXPECT_EQ(ir->GetA(), other);
    EXPECT_EQ(mag->GetA(), other);

    // A molecule whose pick stack holds chart entities drops them as markers before the plot goes.
    CMolecule m;
    CCenter* atom = m.AddAtom(6, {0, 0, 0});
    // Three entities go on the stack and only the atom is left, since the curve and the plot count
    // as markers.
    m.PushStackEntities({atom, ir, other});
    m.ClearMarkers();
    EXPECT_EQ(m.GetStackSize(), 1u);
    EXPECT_EQ(m.GetTop(), atom);

    std::vector<CEntity*> deleted;
    other->Delete(deleted);
    // The three are the plot, its curve Curve3 and its magnifier Mag1.
    EXPECT_EQ(deleted.size(), 3u);
    // A deleted curve can no longer be found by label, even before RemoveDeleted has run.
    EXPECT_EQ(p.charts.EntityByLabel("Curve3"), nullptr);
    p.charts.RemoveDeleted();
    EXPECT_EQ(p.charts.NumberOfPlots(), 1u);
    deleted.clear();
    p.a->Delete(deleted);
    p.charts.RemoveDeleted();
    ASSERT_EQ(p.plot->NumberOfCurves(), 1u);
    // The cast selects the lookup by index; a bare 0 is also a null pointer constant and could be
    // taken for a name. With p.a gone, p.b has moved up to index 0.
    EXPECT_EQ(p.plot->GetCurve(size_t(0)), p.b);
}

TEST(MoleculeEntityLabel, RefusesEmptyTakenForeignAndChartLabels) {
    CMolecule m;
    m.SetName("water");
    CCenter* o = m.AddAtom(8, {0, 0, 0}, "O1");
    CCenter* h = m.AddAtom(1, {0, 0, 1}, "H2");
    CMolecule other;
    CCenter* stranger = other.AddAtom(6, {0, 0, 0}, "C1");
    CPlot plot("Plot1");
    struct Case {
        CEntity* entity;
        const char* label;
        bool ok;
        const char* expect;  // label afterwards
    };
    // The rows run in order on the same molecule, so each builds on the labels left by those
    // before. Blanks around "  Ox " are trimmed, "H2" is refused while h still bears it, and an
    // atom may be given its own label again. The stranger belongs to another molecule.
    const Case cases[] = {
        {o, "  Ox ", true, "Ox"},  {o, "H2", false, "Ox"}, {o, "   ", false, "Ox"},
        {o, "Ox", true, "Ox"},     {h, "Hy", true, "Hy"},  {stranger, "C9", false, "C1"},
        {nullptr, "N", false, ""}, {&plot, "P", false, "Plot1"},
    };
    for (const Case& c : cases) {
        // A fresh stack for each row, so that the count below is that row's own: one message for a
        // refusal, none for a success.
        CMsgStack msgs;
        EXPECT_EQ(m.SetEntityLabel(c.entity, c.label, msgs), c.ok) << c.label;
        EXPECT_EQ(msgs.GetSize(), c.ok ? 0u : 1u) << c.label;
        if (c.entity) {
            EXPECT_EQ(c.entity->GetLabel(), c.expect);
        }
    }
}

// Compares through the stored text (which holds every setting) and spot checks the fields by name.
void ExpectSameCharts(const CCharts& got, const CCharts& want) {
    // Equal texts alone would not reveal a setting that PutToText leaves out or writes wrongly on
    // both sides; the checks by name below cover that.
    EXPECT_EQ(got.PutToText(), want.PutToText());
    ASSERT_EQ(got.NumberOfPlots(), 2u);
    const CPlot& p = *got.GetPlot(0);
    EXPECT_EQ(p.GetName(), "MODEL_IRSPECTRUM");
    EXPECT_EQ(p.GetAxis().GetTitle(), "Estimated IR Spectrum (1/cm)");
    EXPECT_EQ(p.GetAxis().GetLabelCount(), 7);
    EXPECT_EQ(p.GetData().GetQualifier(), "BYATOM extra");
    // This bit pattern is a NaN, which compares unequal even to itself, so the bits are compared.
    EXPECT_EQ(bitsOf(p.GetData().GetDefault()), 0x7fff000000000000ull);
    EXPECT_EQ(p.GetRotation()[5], -1);
    ASSERT_EQ(p.NumberOfCurves(), 2u);
    EXPECT_EQ(p.GetCurve("IR_INTENS")->GetLabel(), "Curve1");
    EXPECT_EQ(p.GetCurve("IR_INTENS")->GetIndividualColor(), 0xFF0000FFu);
    // Exact equality holds because the text carries 17 significant digits (0.95999999999999996),
    // enough to restore a double bit for bit.
    EXPECT_EQ(p.GetCurve("IR_INTENS")->GetCurveScale(), 0.96);
    // The blank and the percent sign test the quoting of labels in a text whose fields are
    // separated by blanks.
    EXPECT_EQ(p.GetCurve("ENERGY")->GetLabel(), "Curve 2 %weird");
    EXPECT_EQ(p.GetCurve("ENERGY")->GetMarkerScale(), 0.3);
    EXPECT_EQ(p.GetCurve("ENERGY")->GetMapType(), kMapMarkerShape);
    ASSERT_EQ(p.NumberOfMagnifiers(), 1u);
    EXPECT_EQ(p.GetMagnifier(0)->GetFactor(), 4);
}

TEST(ChartsStore, EverySettingReadsBackFromTextDocumentsAndMoleculeFolders) {
    CCharts want;
    FillCharts(want);
    CMsgStack msgs;
    {
        CCharts got;
        ASSERT_TRUE(got.GetFromText(want.PutToText(), msgs)) << msgs.GetText(0);
        ExpectSameCharts(got, want);
    }
    {
        // Text stored before curves had a marker scale and a map type: the defaults.
        std::string old = want.PutToText();
        // The end of a curve's line: curve scale, marker scale 1, map type 0. Cutting the last two
        // gives the older, shorter line. Only the first match is changed, and the assertion keeps
        // replace from throwing on npos.
        const std::string tail = " 0.95999999999999996 1 0\n";
        const size_t at = old.find(tail);
        ASSERT_NE(at, std::string::npos);
        old.replace(at, tail.size(), " 0.95999999999999996\n");
        CCharts got;
        ASSERT_TRUE(got.GetFromText(old, msgs)) << msgs.GetText(0);
        EXPECT_EQ(got.GetPlot(0)->GetCurve(size_t(0))->GetMarkerScale(), 1.0);
        EXPECT_EQ(got.GetPlot(0)->GetCurve(size_t(0))->GetMapType(), kMapNone);
    }
    TempDir dir("zq_charts");
    for (const char* name : {"doc.quordir", "doc.quorvel"}) {
        SCOPED_TRACE(name);
        CMolList doc;
        FillCharts(doc.GetCharts());
        doc.AddMolecule(std::make_unique<CMolecule>())->AddAtom(8, {0, 0, 0});
        doc.GetKeptFolder("Charts")["notes.txt"] = "kept\n";  // a file the charts do not own stays
        ASSERT_TRUE(WriteDocumentFile(doc, dir / name, msgs)) << msgs.GetText(0);
        CMolList back;
        ASSERT_EQ(ReadDocumentFile(back, dir / name, nullptr, msgs), CFileHandle::kOpened);
        EXPECT_EQ(msgs.GetSize(), 0u);
        ExpectSameCharts(back.GetCharts(), want);
        // One entry means that the charts' own file was read as charts and not also kept as a
        // foreign file.
        EXPECT_EQ(back.GetKeptFolder("Charts").size(), 1u);
        EXPECT_EQ(back.GetKeptFolder("Charts")["notes.txt"], "kept\n");
        back.Release();
    }
    {
        CMolecule m;
        m.AddAtom(8, {0, 0, 0});
        CFileHandle h;
        ASSERT_EQ(h.Open(dir / "water.quormol", "w+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
        // Molecule and charts are stored through the same handle, so they share one folder.
        ASSERT_TRUE(m.PutToStorage(h, msgs));
        ASSERT_TRUE(want.PutToStorage(h, msgs)) << msgs.GetText(0);
        h.Close();
        CFileHandle r;
        ASSERT_EQ(r.Open(dir / "water.quormol", "r", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
        CCharts got;
        ASSERT_TRUE(got.GetFromStorage(r, msgs)) << msgs.GetText(0);
        ExpectSameCharts(got, want);
        // Saved again without plots, the folder's charts go.
        r.Close();
        CFileHandle w;
        ASSERT_EQ(w.Open(dir / "water.quormol", "r+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kOpened);
        ASSERT_TRUE(CCharts().PutToStorage(w, msgs));
        // got still holds the two plots of the previous read; a folder without charts must read
        // successfully and empty it.
        ASSERT_TRUE(got.GetFromStorage(w, msgs));
        EXPECT_EQ(got.NumberOfPlots(), 0u);
    }
}

// Saves a good document, overwrites its charts file, then opens and saves it again; the damage may
// cost the plots but neither the molecule nor the file's bytes.
TEST(ChartsStore, ADamagedChartsFileKeepsItsBytesAndTheDocumentOpens) {
    TempDir dir("zq_charts_bad");
    CMsgStack msgs;
    CMolList doc;
    doc.AddMolecule(std::make_unique<CMolecule>())->AddAtom(8, {0, 0, 0});
    FillCharts(doc.GetCharts());
    ASSERT_TRUE(WriteDocumentFile(doc, dir / "doc.quordir", msgs));
    const std::string damaged = "ZQCHARTS 1\nplot \xff\n";
    writeFile(dir / "doc.quordir/Charts/charts", damaged);
    CMolList back;
    ASSERT_EQ(ReadDocumentFile(back, dir / "doc.quordir", nullptr, msgs), CFileHandle::kOpened);
    // The damage is reported as a single message while the document still counts as opened.
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_EQ(back.GetCharts().NumberOfPlots(), 0u);
    EXPECT_EQ(back.NumberOfMolecules(), 1u);
    back.Release();
    // back has no plots, and saving plotless charts normally removes them from the folder, so the
    // unread bytes must have been carried along from the read.
    ASSERT_TRUE(WriteDocumentFile(back, dir / "doc.quordir", msgs));
    EXPECT_EQ(readFile(dir / "doc.quordir/Charts/charts"), damaged);
}

}  // namespace
