// The document's charts: data columns from molecules, sheet, properties and attached spectra; new labels;
// the estimated IR spectrum plot; renaming molecules and chart entities.
#include <GL/gl.h>
#include <GL/glu.h>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/molecule/name_database.h"
#include "core/results/archive_text.h"
#include "core/storage/binary_list.h"
#include "model/analysis/ir_estimate.h"
#include "model/document/quor_doc.h"
#include "model/shell/main_window.h"
#include "model/shell/tests/chart_text_checks.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

constexpr uint64_t kMissingBits = 0x7fff000000000000ull;

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<double> Values(const CPlotData& d) { return {d.GetValues(), d.GetValues() + d.GetSize()}; }

void AddWater(CMolecule& m) {
    m.AddAtom(8, {0, 0, 0.1173}, "O1");
    m.AddAtom(1, {0, 0.7572, -0.4692}, "H2");
    m.AddAtom(1, {0, -0.7572, -0.4692}, "H3");
}

class DocumentCharts : public DocumentShellTest {
protected:
    // Three molecules A, B, C; B is the focus and holds water's atoms.
    void ThreeMolecules() {
        doc_->GetFocus()->SetName("A");
        for (const char* name : {"B", "C"}) {
            ASSERT_TRUE(doc_->AddNewMolecule());
            doc_->GetFocus()->SetName(name);
        }
        doc_->SetFocusIndex(1, false);
        AddWater(*doc_->GetFocus());
    }
    // The shipped name database loaded and the window shown with its workspace at that size; null when
    // either fails.
    CGLWorkspace* WorkspaceWithNames(int width, int height) {
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        if (!nameDatabase.IsLoaded() || !ShowWindow()) return nullptr;
        window_->ShowStartPageOrWorkspace();
        CGLWorkspace* ws = window_->GetWorkspace();
        ws->setFixedSize(width, height);
        return ws;
    }
    // A column of that name filled as a draw fills it.
    CPlotData Fill(const std::string& name, int count = 1) {
        CPlotData d(name);
        d.SetDefault(5);
        doc_->FillPlotData(&d, count);
        return d;
    }
};

TEST_F(DocumentCharts, ColumnsFromMoleculesAtomsAndProperties) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->GetMolecule(0)->GetProperties().emplace_back("ENERGY", -1, -76.0);
    doc_->GetMolecule(1)->GetProperties().emplace_back("ENERGY", -1, -75.5);
    doc_->GetMolecule(1)->GetProperties().push_back(CProperty::Numbers("FREQ_VAL", 3, 1, {1595, 3657, 3756}, "BYMODE"));
    struct Case {
        const char* name;
        std::vector<double> values;
        const char* qualifier;
        bool keepsDefault;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"", {1, 2, 3}, "BYMOLECULE", true},
        {"Molecule", {1, 2, 3}, "BYMOLECULE", true},
        {"Atom", {1, 2, 3}, "BYATOM", false},
        {"NMR", {0, 10}, "", false},
        {"ENERGY", {-76.0, -75.5, nan}, "BYMOLECULE", true},  // molecule C has none
        {"FREQ_VAL", {1595, 3657, 3756}, "BYMODE", false},    // the focus molecule's table
        {"NO_SUCH_DATA", {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPlotData d = Fill(c.name);
        ASSERT_EQ(d.GetSize(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            if (std::isnan(c.values[i])) EXPECT_EQ(Bits(d.GetValue(i)), kMissingBits);
            else EXPECT_EQ(d.GetValue(i), c.values[i]);
        }
        if (!c.values.empty()) {
            EXPECT_EQ(d.GetQualifier(), c.qualifier);
        }
        EXPECT_EQ(d.HasDefault(), c.keepsDefault);
    }
    EXPECT_EQ(Fill("FREQ_VAL").GetMolecule(), doc_->GetMolecule(1));
    EXPECT_EQ(Values(Fill("Ordinal", 4)), (std::vector<double>{1, 2, 3, 4}));

    // A document without molecules fills nothing.
    doc_->ClearList();
    EXPECT_EQ(Fill("Molecule").GetSize(), 0u);
}

TEST_F(DocumentCharts, SheetFormulasAndAMoleculesOwnRule) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    doc_->GetMolecule(1)->GetProperties().emplace_back("ENERGY", -1, -1.0);
    ASSERT_EQ(doc_->GetSheet().GetCellList().SetColumn("E_KJ", "=@energy*@hart2kj"), 0);
    ASSERT_TRUE(doc_->GetMolecule(2)->GetCellBase().SetRule("E_KJ", "=2*3"));
    const CPlotData d = Fill("E_KJ");
    ASSERT_EQ(d.GetSize(), 3u);
    EXPECT_EQ(Bits(d.GetValue(0)), kMissingBits);  // no energy: the formula fails
    EXPECT_DOUBLE_EQ(d.GetValue(1), -2625.50184);
    EXPECT_EQ(d.GetValue(2), 6.0);
    EXPECT_EQ(d.GetQualifier(), "BYMOLECULE");
    // A document rule's vector (one value per residue; none in water) leaves the column as the parse gives it.
    ASSERT_TRUE(doc_->GetDocumentRules(1)->SetRule("TWO", "=1+1"));
    EXPECT_EQ(Fill("TWO").GetSize(), 0u);  // one number is no vector
}

TEST_F(DocumentCharts, SizeAndAuxiliaryColumns) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    struct Case {
        std::vector<double> stored;  // per molecule (the focus, B, needs one); NaN: no property
        std::vector<double> sizes;
        double fallback;             // the default afterwards (NaN: none)
        std::vector<double> aux;
    };
    const double nan = std::nan("");
    const Case cases[] = {{{-2, 0, nan}, {2, 2, 2}, 2, {-2, 0, 1}},
                          {{nan, 0, 0}, {1, 1, 1}, nan, {1, 0, 0}},
                          {{-3, 0.5, 4}, {3, 0.5, 4}, 0.5, {-3, 0.5, 4}}};
    for (const Case& c : cases) {
        for (size_t i = 0; i < 3; ++i) {
            auto& props = doc_->GetMolecule(i)->GetProperties();
            props.clear();
            if (!std::isnan(c.stored[i])) props.emplace_back("SIZE", -1, c.stored[i]);
        }
        CPlotData size("SIZE"), aux("SIZE"), unnamed;
        unnamed.Alloc(3);
        doc_->FillSizeData(&size);
        doc_->FillAuxiliaryData(&aux);
        doc_->FillSizeData(&unnamed);
        EXPECT_EQ(Values(size), c.sizes);
        EXPECT_EQ(Values(aux), c.aux);
        EXPECT_EQ(size.HasDefault(), !std::isnan(c.fallback));
        if (size.HasDefault()) {
            EXPECT_EQ(size.GetDefault(), c.fallback);
        }
        EXPECT_EQ(unnamed.GetSize(), 0u);
    }
}

TEST_F(DocumentCharts, AttachedJcampSpectrum) {
    AddWater(*doc_->GetFocus());
    std::ifstream in(std::string(ZQ_CORE_TEST_DATA) + "/jcamp/ir_affn.jdx", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    CMsgStack msgs;
    auto add = [&](const std::string& name, const std::string& bytes) {
        ASSERT_TRUE(doc_->GetBinaryList().Add(name, std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                              "chemical/x-jcamp-dx", true, msgs));
    };
    add("ethanol.dx", text);
    add("broken.dx", "##TITLE= no data\n##END=\n");
    const CPlotData d = Fill("ethanol.dx");
    ASSERT_EQ(d.GetRows(), 2u);
    ASSERT_EQ(d.GetColumns(), 901u);  // ir_reference.txt's points
    EXPECT_EQ(d.GetValue(0, 0), 4000.0);
    EXPECT_EQ(d.GetValue(1, 0), 0.9147);
    EXPECT_FALSE(d.HasDefault());
    EXPECT_EQ(Fill("broken.dx").GetSize(), 0u);
    EXPECT_EQ(msgs.GetSize(), 0u);
}

TEST_F(DocumentCharts, PlotRefreshLabelsAndHighlight) {
    ASSERT_NO_FATAL_FAILURE(ThreeMolecules());
    CMolecule* focus = doc_->GetFocus();
    focus->GetProperties().push_back(CProperty::Numbers("FREQ_VAL", 3, 1, {1595, 3657, 3756}));
    focus->GetProperties().push_back(CProperty::Numbers("IR_INTENS", 3, 1, {70, 5, 45}));
    focus->GetProperties().push_back(CProperty::Texts("FREQ_LAB", 3, 1, {"A1", "A1", "B2"}));
    focus->GetProperties().push_back(CProperty::Numbers("LONGER", 5, 1, {1, 2, 3, 4, 5}));
    CCharts& charts = doc_->GetCharts();
    CPlot* byMolecule = charts.AddPlot("Plot1", "");
    byMolecule->GetData().SetName("Molecule");
    CPlot* ordinal = charts.AddPlot("Plot2", "");
    ordinal->GetData().SetName("Ordinal");
    charts.AddCurve(ordinal, "Curve1", "IR_INTENS");
    charts.AddCurve(ordinal, "Curve2", "LONGER");
    doc_->RefreshPlot(byMolecule);
    doc_->RefreshPlot(ordinal);
    EXPECT_EQ(Values(byMolecule->GetData()), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(byMolecule->GetAxis().GetLabels(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Values(ordinal->GetData()), (std::vector<double>{1, 2, 3, 4, 5}));  // the longest curve
    EXPECT_EQ(ordinal->GetCurve(size_t(0))->GetLabels(), (std::vector<std::string>{"A1", "A1", "B2"}));
    EXPECT_TRUE(ordinal->GetCurve(size_t(1))->GetLabels().empty());

    // The IR plot highlights the shown vibration; without one, none.
    CSpectraIR::CreateIRSpectrum(doc_);
    CPlot* ir = CSpectraIR::FindIRPlot(doc_);
    ASSERT_NE(ir, nullptr);
    doc_->RefreshPlot(ir);
    EXPECT_EQ(Values(ir->GetData()), (std::vector<double>{1595, 3657, 3756}));
    focus->SetMode(2);
    doc_->DrawPlot(ir, false);  // no context current: only the index is set
    EXPECT_EQ(ir->GetSelectedMode(), 1);
    focus->SetMode(0);
    doc_->DrawPlot(ir, false);
    EXPECT_EQ(ir->GetSelectedMode(), -1);
    focus->SetMode(3);
    doc_->DrawPlot(ir, false);
    doc_->ResetPlots();
    EXPECT_EQ(ir->GetSelectedMode(), -1);
}

TEST_F(DocumentCharts, NextLabelsAndDeletion) {
    CCharts& charts = doc_->GetCharts();
    CPlot* plot = charts.AddPlot("Plot1", "");
    charts.AddCurve(plot, "Curve1", "A");
    charts.AddCurve(plot, "Curve3", "B");
    plot->AddMagnifier("Mag1");
    struct Case {
        uint64_t kind;
        const char* label;
    };
    const Case cases[] = {{kKindPlotCurve, "Curve2"}, {kKindPlot, "Plot2"},     {kKindFit, "Fit1"},
                          {kKindPlotMagnifier, "Mag2"}, {kKindSlice, "Unknown"}, {0, "Unknown"}};
    for (const Case& c : cases) EXPECT_EQ(doc_->GetNextLabel(c.kind), c.label) << c.kind;
    EXPECT_EQ(doc_->EntityByLabel("Curve3"), plot->GetCurve(size_t(1)));

    doc_->DeletePlot(nullptr);
    EXPECT_EQ(charts.NumberOfPlots(), 1u);
    doc_->GetFocus()->PushStackEntities({plot->GetCurve(size_t(0))});
    doc_->DeletePlot(plot);
    EXPECT_EQ(charts.NumberOfPlots(), 0u);
    EXPECT_EQ(doc_->GetFocus()->GetStackSize(), 0u);
    EXPECT_EQ(doc_->GetNextLabel(kKindPlotCurve), "Curve1");
}

// The label count of the frequency axis follows the span of the preferred IR range.
TEST_F(DocumentCharts, IrSpectrumPlotOnce) {
    CSpectraIR::CreateIRSpectrum(nullptr);
    EXPECT_EQ(CSpectraIR::CreateIRPlot(nullptr), nullptr);
    EXPECT_EQ(CSpectraIR::FindIRPlot(nullptr), nullptr);
    const uint32_t low = miscPrefs.IRFrequencyLow.GetValue(), high = miscPrefs.IRFrequencyHigh.GetValue();
    struct Span {
        uint32_t low, high;
        int labels;
    };
    const Span spans[] = {{400, 4000, 7}, {500, 4000, 8}, {300, 4000, 11}, {399, 4000, 8}, {400, 400, 7}};
    for (const Span& s : spans) {
        miscPrefs.IRFrequencyLow = s.low;
        miscPrefs.IRFrequencyHigh = s.high;
        CPlot* plot = CSpectraIR::CreateIRPlot(doc_);
        ASSERT_NE(plot, nullptr);
        EXPECT_EQ(plot->GetAxis().GetLabelCount(), s.labels) << s.high - s.low;
    }
    miscPrefs.IRFrequencyLow = low;
    miscPrefs.IRFrequencyHigh = high;
    doc_->GetCharts().Clear();

    // An earlier plot and curve keep their labels; a second call adds nothing.
    CPlot* other = doc_->GetCharts().AddPlot("Plot1", "");
    doc_->GetCharts().AddCurve(other, "Curve1", "X");
    for (int i = 0; i < 2; ++i) CSpectraIR::CreateIRSpectrum(doc_);
    ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 2u);
    CPlot* ir = doc_->GetCharts().GetPlot(1);
    EXPECT_EQ(CSpectraIR::FindIRPlot(doc_), ir);
    EXPECT_EQ(ir->GetLabel(), "Plot2");
    EXPECT_EQ(ir->GetName(), "MODEL_IRSPECTRUM");
    EXPECT_EQ(ir->GetData().GetName(), "FREQ_VAL");
    EXPECT_EQ(ir->GetAxis().GetTitle(), "Estimated IR Spectrum (1/cm)");
    EXPECT_EQ(ir->GetAxis().GetReversed(), 1);
    EXPECT_EQ(ir->GetScale(), 0.5);
    ASSERT_EQ(ir->NumberOfCurves(), 1u);
    CPlotCurve* curve = ir->GetCurve(size_t(0));
    EXPECT_EQ(curve->GetLabel(), "Curve2");
    EXPECT_EQ(CSpectraIR::FindIRCurve(doc_, "IR_INTENS"), curve);
    EXPECT_EQ(curve->GetFit(), kFitSpectrum);
    EXPECT_EQ(curve->GetShowAxis(), 0);
    EXPECT_EQ(curve->GetShowFocus(), 1);

    // An experimental plot first in the charts, holding the curve, counts as the IR plot.
    for (const char* name : {"IR_EXPERIMENTAL", "Reference_IR.dx"}) {
        doc_->GetCharts().Clear();
        CPlot* experimental = doc_->GetCharts().AddPlot("Plot1", "");
        experimental->GetData().SetName(name);
        doc_->GetCharts().AddCurve(experimental, "Curve1", "IR_INTENS");
        CSpectraIR::CreateIRSpectrum(doc_);
        EXPECT_EQ(doc_->GetCharts().NumberOfPlots(), 1u) << name;
    }
}

TEST_F(DocumentCharts, RenamingMoleculesAndChartEntities) {
    doc_->GetFocus()->SetName("Water");
    ASSERT_TRUE(doc_->AddNewMolecule());
    doc_->GetFocus()->SetName("Other");
    {
        QString shown;
        BoxAnswerer ok([&](CMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        EXPECT_FALSE(doc_->RenameMolecule(1, "WATER"));
        EXPECT_EQ(shown, "A molecule \"WATER\" already exists in this document.");
    }
    EXPECT_EQ(doc_->GetMolecule(1)->GetName(), "Other");
    EXPECT_TRUE(doc_->RenameMolecule(0, "  WATER "));  // trimmed, and not compared with itself
    EXPECT_EQ(doc_->GetMolecule(0)->GetName(), "WATER");
    const int updates = doc_->GetOutputUpdates();
    EXPECT_TRUE(doc_->RenameFocusMolecule("Second"));
    EXPECT_EQ(doc_->GetOutputUpdates(), updates + 1);
    // Refused silently: an index past the end, an empty name.
    {
        BoxAnswerer none([](CMessageBox* box) { box->accept(); });
        EXPECT_FALSE(doc_->RenameMolecule(2, "Third"));
        EXPECT_FALSE(doc_->RenameMolecule(-1, "Third"));
        EXPECT_FALSE(doc_->RenameMolecule(0, "   "));
        EXPECT_FALSE(doc_->RenameFocusMolecule(""));
        QTest::qWait(60);
        EXPECT_EQ(none.shown, 0);
    }

    CPlot* plot = doc_->GetCharts().AddPlot("Plot1", "");
    CPlotCurve* curve = doc_->GetCharts().AddCurve(plot, "Curve1", "IR_INTENS");
    const uint64_t before = doc_->GetModified();
    {
        BoxAnswerer none([](CMessageBox* box) { box->accept(); });
        EXPECT_FALSE(doc_->SetChartEntityLabel(plot, "Plot1"));  // its own label: nothing, no message
        QTest::qWait(60);
        EXPECT_EQ(none.shown, 0);
    }
    EXPECT_EQ(doc_->GetModified(), before);
    {
        QString shown;
        BoxAnswerer ok([&](CMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        EXPECT_FALSE(doc_->SetChartEntityLabel(plot, "Curve1"));
        EXPECT_EQ(shown, "Label \"Curve1\" already used in this document.");
    }
    EXPECT_TRUE(doc_->SetEntityLabel(curve, " Intensities "));
    EXPECT_EQ(curve->GetLabel(), "Intensities");
    EXPECT_TRUE(doc_->GetModified() & 0x200);
    {
        // The new label makes closing ask whether to save.
        BoxAnswerer discard([](CMessageBox* box) { ClickButtonText(box, "Discard"); });
        int answer = 0;
        EXPECT_TRUE(doc_->QuerySaveChanges(false, &answer));
        EXPECT_EQ(discard.shown, 1);
    }
    // The chart entity on top of the stack is labelled; with nothing on top the focus molecule is renamed.
    doc_->GetFocus()->PushStackEntities({plot});
    EXPECT_TRUE(doc_->SetTopLabel("Spectrum"));
    EXPECT_EQ(plot->GetLabel(), "Spectrum");
    doc_->GetFocus()->ClearPickStack(~uint64_t(0));
    EXPECT_TRUE(doc_->SetTopLabel(" Named "));
    EXPECT_EQ(doc_->GetFocus()->GetName(), "Named");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the shipped entry's analysis left in its property archive (tools/make_name_entries.py).
const CProperty* Archived(std::vector<CProperty>& props, const std::string& molecule, const char* name) {
    CMsgStack msgs;
    props.clear();
    const std::string path = std::string(ZQ_SHELL_TEST_DATA) + "/entries/" + molecule + ".proparc";
    if (!ReadPropertyArchive(ReadText(path), 3 + (molecule == "formaldehyde"), path, props, msgs)) return nullptr;
    for (const CProperty& p : props)
        if (p.GetName() == name) return &p;
    return nullptr;
}

// The shipped entries in the spectrum display: water's plot made once, showing its own analysis's results.
TEST_F(DocumentCharts, ShippedEntryPreviewedInTheSpectrumDisplay) {
    CGLWorkspace* ws = WorkspaceWithNames(400, 300);
    ASSERT_NE(ws, nullptr);
    CMolecule* water = doc_->GetFocus();
    CCenter* o = water->AddAtom(8, {0, 0, 0});
    water->AddOpenValence(o, {0.757, 0.586, 0});
    water->AddOpenValence(o, {-0.757, 0.586, 0});
    doc_->SetFocusState(kStateView);

    // Nothing in the database for a lone carbon: no preview, and the preview state draws nothing of it.
    ASSERT_TRUE(doc_->AddNewMolecule());
    doc_->GetFocus()->AddAtom(6, {0, 0, 0});
    doc_->UpdateDatabasePreview();
    EXPECT_EQ(doc_->GetDatabasePreviewMolecule(), nullptr);
    ASSERT_TRUE(doc_->DeleteMolecule(doc_->GetFocus()));
    doc_->SetFocusMolecule(water, false);

    doc_->UpdateDatabasePreview();
    CMolecule* preview = doc_->GetDatabasePreviewMolecule();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetState(), kStateView | kindHigh(16));
    window_->SpectraTriggered();
    window_->SpectraTriggered();
    ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 1u);
    CPlot* plot = doc_->GetCharts().GetPlot(0);
    EXPECT_EQ(plot->GetLabel(), "Plot1");
    ASSERT_EQ(plot->NumberOfCurves(), 1u);
    EXPECT_EQ(plot->GetCurve(size_t(0))->GetLabel(), "Curve1");
    EXPECT_EQ(doc_->GetDatabasePreviewMolecule(), preview);
    doc_->RefreshPlot(plot);
    std::vector<CProperty> props;
    const CProperty* freq = Archived(props, "water", "FREQ_VAL");
    ASSERT_NE(freq, nullptr);
    EXPECT_EQ(Values(plot->GetData()), freq->GetValues());
    const CProperty* labels = Archived(props, "water", "FREQ_LAB");
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(plot->GetCurve(size_t(0))->GetLabels(), labels->GetTexts());
    ws->update();
    QTest::qWait(50);
    constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's line and text edges vary a little
    EXPECT_TRUE(matchesReferenceImage(ws->grabFramebuffer(), std::string(ZQ_SHELL_TEST_DATA) + "/images/ir_preview_water.png",
                                      kFrameTolerance));

    // A click on empty space in the spectrum display switches the previewed vibration off; the user's
    // molecule is not the one shown.
    preview->SetMode(2);
    QTest::mouseClick(ws, Qt::LeftButton, Qt::NoModifier, QPoint(5, 295));
    EXPECT_EQ(preview->GetMode(), 0u);
    EXPECT_EQ(water->GetMode(), 0u);

    // The arrow keys step the previewed vibration within 1 to 3.
    preview->SetMode(1);
    QTest::keyClick(window_.get(), Qt::Key_Right);
    EXPECT_EQ(preview->GetMode(), 2u);
    QTest::keyClick(window_.get(), Qt::Key_Right);
    QTest::keyClick(window_.get(), Qt::Key_Right);
    EXPECT_EQ(preview->GetMode(), 3u);
    for (int i = 0; i < 4; ++i) QTest::keyClick(window_.get(), Qt::Key_Left);
    EXPECT_EQ(preview->GetMode(), 1u);

    // Formaldehyde in the browse state: the plot shows its own results.
    ASSERT_TRUE(doc_->AddNewMolecule());
    CMolecule* h2co = doc_->GetFocus();
    CCenter* c = h2co->AddAtom(6, {0, 0, 0});
    CCenter* oc = h2co->AddAtom(8, {0, 1.21, 0});
    h2co->AddBond(c, oc, kBondDouble);
    h2co->AddOpenValence(c, {0.94, -0.54, 0});
    h2co->AddOpenValence(c, {-0.94, -0.54, 0});
    doc_->UpdateDatabasePreview();
    ASSERT_NE(doc_->GetDatabasePreviewMolecule(), nullptr);
    doc_->SetFocusState(kStateView | kindHigh(32));
    // The browse state's source is the focus molecule itself; give it the entry's results as an analysis would.
    h2co->GetProperties() = doc_->GetDatabasePreviewMolecule()->GetProperties();
    doc_->RefreshPlot(plot);
    const CProperty* freq2 = Archived(props, "formaldehyde", "FREQ_VAL");
    ASSERT_NE(freq2, nullptr);
    EXPECT_EQ(Values(plot->GetData()), freq2->GetValues());
    ws->update();
    QTest::qWait(50);
    EXPECT_TRUE(matchesReferenceImage(ws->grabFramebuffer(),
                                      std::string(ZQ_SHELL_TEST_DATA) + "/images/browse_formaldehyde.png", kFrameTolerance));
    nameDatabase.Unload();
}

// Where the IR curve passes over a frequency, in workspace pixels from the top: the curve's spectrum there,
// through the workspace's projection (its eye 28 Å away, as projectAtom) and the plot's own frame.
QPoint CurvePlace(CGLWorkspace* ws, const CPlot& plot, const CPlotCurve& curve, double freq) {
    const double axis = freq * curve.GetCurveScale() + curve.GetCurveTrans();
    const double height = plot.ValueToFrame(curve, CurveSpectrum(plot, curve).Value(axis));
    const QPointF w = ChartCheckPlotPixel(ws, plot, plot.AxisToFrame(axis), height);
    const double dpr = ws->devicePixelRatioF();
    return QPoint(int(std::lround(w.x() / dpr)), int(std::lround((ws->height() * dpr - w.y()) / dpr)));
}

// Every pixel of the frame the background's colour: nothing drawn.
bool Blank(const QImage& frame) {
    const QRgb background = frame.pixel(0, 0);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if ((frame.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) return false;
    return true;
}

class PreviewPicks : public DocumentCharts {
protected:
    void SetUp() override {
        DocumentCharts::SetUp();
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
        ASSERT_TRUE(nameDatabase.IsLoaded());
        ASSERT_TRUE(ShowWindow());
        window_->ShowStartPageOrWorkspace();
        ws_ = window_->GetWorkspace();
        ws_->setFixedSize(640, 480);  // water's two stretching bands 100/cm apart lie some pixels apart
        water_ = doc_->GetFocus();
        CCenter* o = water_->AddAtom(8, {0, 0, 0});
        water_->AddOpenValence(o, {0.757, 0.586, 0});
        water_->AddOpenValence(o, {-0.757, 0.586, 0});
        doc_->SetFocusState(kStateView);
        doc_->UpdateDatabasePreview();
        preview_ = doc_->GetDatabasePreviewMolecule();
        ASSERT_NE(preview_, nullptr);
    }
    void TearDown() override {
        nameDatabase.Unload();
        DocumentCharts::TearDown();
    }
    QImage Frame() {
        ws_->update();
        QTest::qWait(50);
        return ws_->grabFramebuffer();
    }
    void Click(QPoint at) {
        QTest::mouseClick(ws_, Qt::LeftButton, Qt::NoModifier, at, 600);  // apart: no double click
        QApplication::processEvents();
    }
    CGLWorkspace* ws_ = nullptr;
    CMolecule* water_ = nullptr;
    CMolecule* preview_ = nullptr;
};

// A click at each band of the IR plot shows that vibration of the previewed entry and starts the animation;
// the same click again, or one on empty space, switches it off; the arrow keys step on from a clicked band.
TEST_F(PreviewPicks, ClicksAtEachBandShowItsVibration) {
    window_->SpectraTriggered();
    ASSERT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
    ASSERT_EQ(doc_->GetCharts().NumberOfPlots(), 1u);
    CPlot* plot = doc_->GetCharts().GetPlot(0);
    ASSERT_EQ(plot->NumberOfCurves(), 1u);
    const CPlotCurve* curve = plot->GetCurve(size_t(0));
    QTimer* timer = window_->GetAnimateTimer();
    ASSERT_NE(timer, nullptr);
    Frame();  // the plot filled and laid out as the user sees it
    const std::vector<double> freq = Values(plot->GetData());
    ASSERT_EQ(freq.size(), 3u);
    const QPoint empty(5, ws_->height() - 5);
    for (uint32_t mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        const QPoint band = CurvePlace(ws_, *plot, *curve, freq[mode - 1]);
        ASSERT_TRUE(ws_->rect().contains(band));
        window_->StopAnimateTimer();
        Click(band);
        EXPECT_EQ(preview_->GetMode(), mode);
        EXPECT_EQ(plot->GetSelectedMode(), int(mode) - 1);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(water_->GetMode(), 0u);  // the user's molecule is not the one shown
        Click(band);
        EXPECT_EQ(preview_->GetMode(), 0u);
        EXPECT_EQ(plot->GetSelectedMode(), -1);
        Click(band);
        ASSERT_EQ(preview_->GetMode(), mode);
        Click(empty);
        EXPECT_EQ(preview_->GetMode(), 0u);
        Frame();
        EXPECT_EQ(plot->GetSelectedMode(), -1);  // the next frame follows the switched-off mode
    }
    // The arrow keys from a clicked band: they stop at 3 and at 1.
    Click(CurvePlace(ws_, *plot, *curve, freq[1]));
    ASSERT_EQ(preview_->GetMode(), 2u);
    QTest::keyClick(window_.get(), Qt::Key_Right);
    QTest::keyClick(window_.get(), Qt::Key_Right);
    EXPECT_EQ(preview_->GetMode(), 3u);
    for (int i = 0; i < 3; ++i) QTest::keyClick(window_.get(), Qt::Key_Left);
    EXPECT_EQ(preview_->GetMode(), 1u);
    EXPECT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
}

// The heat-of-formation preview draws the entry, not the user's molecule, and no plot; its picks take the
// ordinary road to the focus molecule: the spectrum preview's rules do not apply.
TEST_F(PreviewPicks, HeatOfFormationPreviewPicksReachTheFocusMolecule) {
    window_->SpectraTriggered();  // a plot that this state does not draw
    window_->HeatOfFormationTriggered();
    ASSERT_EQ(doc_->GetFocusState(), kStateView | kindHigh(64));
    const QImage frame = Frame();
    EXPECT_FALSE(Blank(frame));
    constexpr ImageTolerance kFrameTolerance{48, 0.01};
    EXPECT_TRUE(matchesReferenceImage(frame, std::string(ZQ_SHELL_TEST_DATA) + "/images/heat_preview_water.png",
                                      kFrameTolerance));

    // A click on empty space leaves the previewed vibration as it is; the focus molecule, whose results are
    // stale (as after an edit), takes the pick, and the window goes to build mode for it.
    water_->SetObsolete();
    ASSERT_TRUE(doc_->GetModified() & kChangedResults);
    preview_->SetMode(2);
    Click(QPoint(5, ws_->height() - 5));
    EXPECT_EQ(preview_->GetMode(), 2u);
    EXPECT_EQ(doc_->GetFocusState(), kStateBuild);

    // In the spectrum preview the same click goes to the entry instead: its vibration off, the state kept.
    window_->SpectraTriggered();
    preview_->SetMode(2);
    Click(QPoint(5, ws_->height() - 5));
    EXPECT_EQ(preview_->GetMode(), 0u);
    EXPECT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
}

// A molecule the database does not hold: no preview, and neither preview state draws anything of it or of
// the document's other molecules; a click in the spectrum preview picks nothing.
TEST_F(PreviewPicks, WithoutAnEntryThePreviewStatesDrawNothing) {
    ASSERT_TRUE(doc_->AddNewMolecule());
    CMolecule* carbon = doc_->GetFocus();
    carbon->AddAtom(6, {0, 0, 0});
    for (CMolecule* m : {water_, carbon}) m->SetShow(0x4000);
    doc_->UpdateDatabasePreview();
    ASSERT_EQ(doc_->GetDatabasePreviewMolecule(), nullptr);
    window_->SpectraTriggered();
    ASSERT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
    doc_->GetCharts().Clear();  // its plot would be drawn beside; only the molecules count here
    EXPECT_TRUE(Blank(Frame()));
    Click(ws_->rect().center());
    EXPECT_EQ(carbon->GetStackSize(), 0u);
    EXPECT_EQ(doc_->GetFocusState(), kStateView | kindHigh(16));
    window_->HeatOfFormationTriggered();
    EXPECT_TRUE(Blank(Frame()));
    // The view state draws both.
    window_->EnterMode(kStateView, 0);
    EXPECT_FALSE(Blank(Frame()));
}

void SpectrumTextWater(CMolecule& m) {
    CCenter* o = m.AddAtom(8, {0, 0, 0});
    m.AddOpenValence(o, {0.757, 0.586, 0});
    m.AddOpenValence(o, {-0.757, 0.586, 0});
}

// The estimated IR spectra of water and ethanol as the Spectra command shows them in the main window, at the
// window's zoom and zoomed far out: the plot beside the molecule and inside the view, every band label and
// number apart from the others and off the atoms, the numbers on the axis, the strongest band labelled.
TEST_F(DocumentCharts, SpectrumTextCanBeRead) {
    CGLWorkspace* ws = WorkspaceWithNames(640, 480);
    ASSERT_NE(ws, nullptr);
    struct Case {
        const char* name;
        void (*build)(CMolecule&);
    };
    for (const Case& c : {Case{"water", SpectrumTextWater}, Case{"ethanol", ChartCheckEthanol}}) {
        SCOPED_TRACE(c.name);
        CQuorDoc* doc = GetSession()->NewDocument();
        ASSERT_NE(doc, nullptr);
        c.build(*doc->GetFocus());
        doc->SetFocusState(kStateView);
        doc->UpdateDatabasePreview();
        CMolecule* preview = doc->GetDatabasePreviewMolecule();
        ASSERT_NE(preview, nullptr);
        window_->SpectraTriggered();
        ASSERT_EQ(GetSession()->GetActiveDocument(), doc);
        CPlot* plot = CSpectraIR::FindIRPlot(doc);
        ASSERT_NE(plot, nullptr);
        const CPlotCurve* curve = plot->GetCurve(size_t(0));
        ASSERT_NE(curve, nullptr);
        for (double zoom : {1.0, 0.3}) {
            SCOPED_TRACE(zoom);
            window_->SetWorkspaceScale(zoom);
            ws->update();
            QTest::qWait(50);
            const QImage frame = ws->grabFramebuffer();
            ASSERT_TRUE(plot->IsPlaced());
            EXPECT_TRUE(ChartTextReadable(ws, {preview}));

            // The plot's box inside the view and clear of the molecule.
            const double L = plot->GetAxis().GetLength(), H = plot->GetHeight();
            const QPointF a = ChartCheckPlotPixel(ws, *plot, 0, 0), b = ChartCheckPlotPixel(ws, *plot, L, H);
            const QRectF box = QRectF(a, b).normalized();
            EXPECT_TRUE(QRectF(0, 0, ws->width(), ws->height()).contains(box)) << box.x() << " " << box.y();
            for (const QPointF& atom : ChartCheckAtomPixels(ws, {preview})) EXPECT_FALSE(box.contains(atom));

            // Numbers along the axis, from high wavenumbers on the left down to low ones, within the range.
            std::vector<CTextBox> ticks = ChartTextOfRole(ws, kTextTick);
            ASSERT_GE(ticks.size(), 2u);
            std::sort(ticks.begin(), ticks.end(), [](const CTextBox& p, const CTextBox& q) { return p.x0 < q.x0; });
            for (size_t i = 0; i < ticks.size(); ++i) {
                const double v = std::stod(ticks[i].text), x = 0.5 * (ticks[i].x0 + ticks[i].x1);
                EXPECT_GE(v, 400.0);
                EXPECT_LE(v, 4000.0);
                if (i) {
                    EXPECT_LT(v, std::stod(ticks[i - 1].text));
                }
                EXPECT_GE(x, box.left() - 1);
                EXPECT_LE(x, box.right() + 1);
                EXPECT_EQ(ticks[i].y0, ticks[0].y0);  // one row beside the axis
            }
            EXPECT_EQ(ticks.front().text, "4000");
            EXPECT_EQ(ticks.back().text, "400");

            // The strongest band on the axis keeps its label (ethanol's strongest, the O-H torsion, lies below it).
            const CPlotData& intensity = curve->GetData();
            size_t strongest = SIZE_MAX;
            for (size_t i = 0; i < intensity.GetSize(); ++i) {
                const double f = plot->GetData().GetValue(i);
                if (f >= 400 && f <= 4000 && (strongest == SIZE_MAX || intensity.GetValue(i) > intensity.GetValue(strongest)))
                    strongest = i;
            }
            ASSERT_LT(strongest, curve->GetLabels().size());
            bool labelled = false;
            for (const CTextBox& t : ChartTextOfRole(ws, kTextPoint)) labelled |= t.text == curve->GetLabels()[strongest];
            EXPECT_TRUE(labelled) << curve->GetLabels()[strongest];
            EXPECT_EQ(ChartTextOfRole(ws, kTextTitle).size(), 1u);
            if (zoom == 1.0) {
                constexpr ImageTolerance kFrameTolerance{48, 0.01};
                EXPECT_TRUE(matchesReferenceImage(
                    frame, std::string(ZQ_SHELL_TEST_DATA) + "/images/ir_labels_" + c.name + ".png", kFrameTolerance));
            }
        }
        window_->SetWorkspaceScale(1.0);
    }
    nameDatabase.Unload();
}

}  // namespace
}  // namespace zq::guitest
