// The Ramachandran plot: psi against phi of a protein's residues, marked by secondary structure, from the
// document rules "=@phi", "=@psi" and "=@sec".
#include "core/charts.h"
#include "model/shell/quor_doc.h"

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

// The plot's axis is 10 Å long: beside a protein it would be a speck at its centre. It goes to the right of
// the molecules, its axis 0.6 of their height.
void PlaceBesideMolecules(const CQuorDoc& doc, CPlot* plot) {
    double x[2], y[2], z[2];
    doc.GetBounds(x, y, z);
    if (!(x[0] <= x[1] && y[0] <= y[1] && z[0] <= z[1])) return;
    const double length = plot->GetAxis().GetLength(), tall = y[1] - y[0];
    if (!(length > 0) || !(tall > length)) return;
    // The molecules are drawn about the view's centre; the plot's place is its box's centre.
    const double scale = 0.6 * tall / length;
    plot->DeltaScale(scale);
    plot->SetPosition({0.5 * (x[1] - x[0]) + 0.1 * tall + 0.5 * length * scale, 0, 0});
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
    PlaceBesideMolecules(*this, plot);
}

void CQuorDoc::RemoveRamachandranPlot() {
    if (CPlot* plot = FindRamachandranPlot()) DeletePlot(plot);
}
