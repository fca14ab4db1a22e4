// Charts drawn beside a molecule: a plot with its data and its curves. The least that a click on a curve
// needs (which plot, which data, how the curve maps values); drawing and filling come with the chart group.
#pragma once

#include <string>

#include "core/entity.h"

// A named data column with a qualifier of space-separated words ("BYMOLECULE").
class CPlotData {
public:
    explicit CPlotData(std::string name = "", std::string qualifier = "")
        : name_(std::move(name)), qualifier_(std::move(qualifier)) {}
    const std::string& GetName() const { return name_; }
    // The qualifier holds the word (case-sensitive).
    bool MatchQualifier(const std::string& word) const {
        const std::string padded = " " + qualifier_ + " ";
        return !word.empty() && padded.find(" " + word + " ") != std::string::npos;
    }

private:
    std::string name_, qualifier_;
};

class CPlot : public CEntity {
public:
    explicit CPlot(const std::string& label, CPlotData data = CPlotData()) : CEntity(kKindPlot, label), data_(std::move(data)) {}
    const CPlotData& GetData() const { return data_; }

private:
    CPlotData data_;
};

// A curve of a plot: its values drawn at value * scale + trans; its group number picks its colour.
class CPlotCurve : public CEntity {
public:
    explicit CPlotCurve(const std::string& label, int group = 0)
        : CEntity(kKindPlotCurve, label), plot_(nullptr), trans_(0), scale_(1) {
        SetGroup(group);
    }
    CPlotCurve(CPlot* plot, CPlotData data, double trans = 0, double scale = 1)
        : CEntity(kKindPlotCurve, data.GetName()), plot_(plot), data_(std::move(data)), trans_(trans), scale_(scale) {
        SetOwner(plot);
    }
    CPlot* GetPlot() const { return plot_; }
    const CPlotData& GetData() const { return data_; }
    double GetCurveTrans() const { return trans_; }
    double GetCurveScale() const { return scale_; }

private:
    CPlot* plot_;
    CPlotData data_;
    double trans_, scale_;
};
