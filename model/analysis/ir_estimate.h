// The estimated IR spectrum of the focus molecule as a plot of the document's charts: frequencies
// "FREQ_VAL" along its axis, intensities "IR_INTENS" as its curve.
#pragma once

#include <string>

class CMolList;
class CPlot;
class CPlotCurve;

class CSpectraIR {
public:
    virtual ~CSpectraIR() = default;
    // Adds the plot and its curve once; a document that has the curve keeps it unchanged.
    static void CreateIRSpectrum(CMolList* document);
    // A new plot with the next free plot label, set up as the IR axis; null for a null document.
    static CPlot* CreateIRPlot(CMolList* document);
    // The curve of that data name in the document's IR plot; null when none.
    static CPlotCurve* FindIRCurve(CMolList* document, const std::string& name);
    // The first plot whose data are "FREQ_VAL", "IR_EXPERIMENTAL" or "Reference_IR.dx"; null when none.
    static CPlot* FindIRPlot(CMolList* document);
};
