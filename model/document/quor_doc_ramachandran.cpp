// The Ramachandran plot: psi against phi of a protein's residues, marked by secondary structure, from the
// document rules "=@phi", "=@psi" and "=@sec".
#include "core/charts/charts.h"
#include "model/document/quor_doc.h"

namespace {

constexpr const char* kPhi = "PEP_PHI";
constexpr const char* kPsi = "PEP_PSI";
constexpr const char* kSecondary = "PEP_SEC_STRUCT";

// Both axes run over the full circle of a dihedral, in degrees.
void SetAngleAxis(CPlotAxis& axis) {
    axis.SetLabelCount(3);
    axis.SetDecimals(3);
    axis.SetLowerEnd(-180.0);
    axis.SetUpperEnd(180.0);
    axis.SetTickSize(0.125);
}

}  // namespace

CPlot* CQuorDoc::FindRamachandranPlot() const {
    const CCharts& charts = GetCharts();
    for (size_t i = 0; i < charts.NumberOfPlots(); ++i) {
        CPlot* plot = charts.GetPlot(i);
        if (plot->GetData().GetName() == kPhi && plot->GetCurve(std::string(kPsi))) return plot;
    }
    return nullptr;
}

void CQuorDoc::CreateRamachandranPlot() {
    CCharts& charts = GetCharts();
    CPlot* plot = charts.AddPlot(GetNextLabel(kKindPlot), "PHIPSIPLOT");
    CCellArchive& rules = GetSheet().GetCellArchive();
    rules.SetRule(kPhi, "=@phi");
    plot->GetData().SetName(kPhi);
    rules.SetRule(kPsi, "=@psi");
    rules.SetRule(kSecondary, "=@sec");
    CPlotCurve* curve = charts.AddCurve(plot, GetNextLabel(kKindPlotCurve), kPsi);
    curve->SetFit(kFitLines);
    SetAngleAxis(*curve);
    curve->SetMarkerScale(0.3);
    curve->SetTitle("\u03C8");
    curve->GetMarkerData().SetName(kSecondary);
    curve->SetMapType(kMapMarkerShape);
    curve->SetShowFocus(0);
    SetAngleAxis(plot->GetAxis());
    plot->GetAxis().SetTitle("\u03C6");
}

void CQuorDoc::RemoveRamachandranPlot() {
    if (CPlot* plot = FindRamachandranPlot()) DeletePlot(plot);
}
