// The estimated IR spectrum plot: found in, or added to, the document's charts.
#include "model/analysis/ir_estimate.h"

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "model/document/quor_doc.h"

namespace {
// Numbered labels of the frequency axis: one more than the first of 6 to 10 that divides the preferred
// IR range's span into whole steps, else 8.
int LabelCount(long long span) {
    for (int divisor = 6; divisor <= 10; ++divisor)
        if (span % divisor == 0) return divisor + 1;
    return 8;
}

CQuorDoc* AsDocument(CMolList* document) { return dynamic_cast<CQuorDoc*>(document); }
}  // namespace

CPlot* CSpectraIR::FindIRPlot(CMolList* document) {
    if (!document) return nullptr;
    const CCharts& charts = document->GetCharts();
    for (size_t i = 0; i < charts.NumberOfPlots(); ++i) {
        const std::string& name = charts.GetPlot(i)->GetData().GetName();
        if (name == "FREQ_VAL" || name == "IR_EXPERIMENTAL" || name == "Reference_IR.dx") return charts.GetPlot(i);
    }
    return nullptr;
}

CPlotCurve* CSpectraIR::FindIRCurve(CMolList* document, const std::string& name) {
    CPlot* plot = FindIRPlot(document);
    return plot ? plot->GetCurve(name) : nullptr;
}

CPlot* CSpectraIR::CreateIRPlot(CMolList* document) {
    CQuorDoc* doc = AsDocument(document);
    if (!doc) return nullptr;
    CPlot* plot = doc->GetCharts().AddPlot(doc->GetNextLabel(kKindPlot), "MODEL_IRSPECTRUM");
    const long long span = static_cast<long long>(miscPrefs.IRFrequencyHigh.GetValue()) -
                           static_cast<long long>(miscPrefs.IRFrequencyLow.GetValue());
    plot->DeltaScale(0.5);
    // A half turn about the plot's own axis: high wavenumbers on the left, the bands hanging downward.
    const double turn[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    plot->m_nRotateLocal = 1;
    plot->DeltaRotate(turn);
    plot->m_nRotateLocal = 0;
    plot->GetData().SetName("FREQ_VAL");
    CPlotAxis& axis = plot->GetAxis();
    axis.SetLength(7.5);
    axis.SetLabelCount(LabelCount(span));
    axis.SetTickSize(0.25);
    axis.SetTitle("Estimated IR Spectrum (1/cm)");
    axis.SetReversed(1);
    return plot;
}

void CSpectraIR::CreateIRSpectrum(CMolList* document) {
    CQuorDoc* doc = AsDocument(document);
    if (!doc || FindIRCurve(doc, "IR_INTENS")) return;
    CPlot* plot = CreateIRPlot(doc);
    if (!plot) return;
    plot->GetData().SetName("FREQ_VAL");
    CPlotCurve* curve = doc->GetCharts().AddCurve(plot, doc->GetNextLabel(kKindPlotCurve), "IR_INTENS");
    curve->SetFit(kFitSpectrum);
    curve->SetMarkerType(0);
    curve->SetMarkerLabelPosition(3);
    curve->SetLowerEnd(0.0);
    curve->SetDecimals(3);
    curve->SetShowFocus(0);
    curve->SetShowAxis(0);
    curve->SetTickSize(0.15);
    curve->SetTitle(" ");
    curve->SetColor(0xFF0000FF);
    curve->SetShowFocus(1);
}
