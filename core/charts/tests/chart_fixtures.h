// Charts the charts' tests build: a small plot of two curves and one plot with every stored setting set away
// from its default; shared with the tests of charts kept in documents and molecule folders.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/charts/charts.h"

namespace zq::test {

inline uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A plot with two curves over x = 1, 2, 3.
struct SmallPlot {
    CCharts charts;
    CPlot* plot;
    CPlotCurve *a, *b;
    SmallPlot() {
        plot = charts.AddPlot("Plot1", "");
        a = charts.AddCurve(plot, "Curve1", "ENERGY");
        b = charts.AddCurve(plot, "Curve2", "DIPOLE");
        plot->GetData().Alloc(3);
        a->GetData().Alloc(3);
        b->GetData().Alloc(3);
        for (size_t i = 0; i < 3; ++i) {
            plot->GetData().SetValue(i, double(i + 1));
            a->GetData().SetValue(i, 10.0 * double(i));
            b->GetData().SetValue(i, -double(i));
        }
        plot->Validate();
    }
};

// Every stored setting of one plot, its curves and a magnifier, set away from its default.
inline void FillCharts(CCharts& charts) {
    CPlot* p = charts.AddPlot("Plot1", "MODEL_IRSPECTRUM");
    p->SetIndividualColor(0x80402010);
    p->SetSecondAxisSwitch(1);
    p->SetSelectedMode(4);
    p->DeltaTranslate(1.25, -3.5);
    p->DeltaScale(0.5);
    const double flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    p->DeltaRotate(flip);
    p->GetData().SetName("FREQ_VAL");
    p->GetData().SetQualifier("BYATOM extra");
    p->GetData().SetDefault(MissingValue());
    CPlotAxis& a = p->GetAxis();
    a.SetLength(7.5);
    a.SetLabelCount(7);
    a.SetTickSize(0.25);
    a.SetTitle("Estimated IR Spectrum (1/cm)");
    a.SetReversed(1);
    a.SetDecimals(2);
    a.SetLowerEnd(-1.5);
    a.SetUpperEnd(1e5);
    p->GetSecondAxis().SetShowAxis(0);
    p->GetSecondAxis().GetAxisData().SetName("Ordinal");
    p->GetAuxiliaryData().SetName("PEP_SEC_STRUCT");
    p->GetAuxiliaryData().SetDefault(-0.1);
    CPlotCurve* c = charts.AddCurve(p, "Curve1", "IR_INTENS");
    c->SetFit(kFitSpectrum);
    c->SetMarkerType(0);
    c->SetMarkerLabelPosition(3);
    c->SetLowerEnd(0.0);
    c->SetDecimals(3);
    c->SetShowFocus(0);
    c->SetShowAxis(0);
    c->SetTickSize(0.15);
    c->SetTitle(" ");
    c->SetColor(0xFF0000FF);
    c->SetShowFocus(1);
    c->DeltaTranslateAxis(-12.5);
    c->DeltaScaleAxis(0.96);
    c->GetMarkerData().SetName("marks");
    c->GetSizeData().SetName("sizes");
    c->GetSizeData().SetDefault(2);
    CPlotCurve* d = charts.AddCurve(p, "Curve 2 %weird", "ENERGY");
    d->SetGroup(5);
    d->SetMarkerScale(0.3);
    d->SetMapType(kMapMarkerShape);
    CPlotMagnifier* m = p->AddMagnifier("Mag1");
    m->Set(1600, 200, 4, 2.5);
    m->SetColor(0x11223344);
    charts.AddPlot("Plot2", "");
}

}  // namespace zq::test
