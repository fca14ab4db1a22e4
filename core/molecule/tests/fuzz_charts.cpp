// Fuzz target: arbitrary bytes as the charts' stored text. A refusal leaves one message and the charts as
// they were; what is taken writes back to a text that reads back to itself, and every plot works out its
// ranges and place.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/charts/charts.h"
#include "core/molecule/molecule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CCharts charts;
    charts.AddPlot("Before", "");
    const std::string before = charts.PutToText();
    CMsgStack msgs;
    if (!charts.GetFromText(text, msgs)) {
        if (msgs.GetSize() != 1 || charts.PutToText() != before) std::abort();
        return 0;
    }
    if (msgs.GetSize() != 0) std::abort();
    const std::string written = charts.PutToText();
    CCharts again;
    if (!again.GetFromText(written, msgs) || again.PutToText() != written) std::abort();
    for (size_t i = 0; i < charts.NumberOfPlots(); ++i) {
        CPlot* p = charts.GetPlot(i);
        p->Validate();
        if (!(p->GetAxisLower() < p->GetAxisUpper())) std::abort();
        (void)p->AxisToFrame(0.5 * (p->GetAxisLower() + p->GetAxisUpper()));
    }
    if (std::isnan(charts.GetRadius())) std::abort();
    return 0;
}
