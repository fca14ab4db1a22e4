// Charts: data columns, axes, curves, magnifiers and plots, their ranges and moves.
#include "core/charts/charts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/base/prefs.h"

namespace {

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

// A range that can be divided by: an empty one is widened about its value.
void widen(double& lo, double& hi) {
    if (hi > lo) return;
    const double d = std::max(1.0, std::fabs(lo) * 0.5);
    lo -= d, hi += d;
}

}  // namespace

double MissingValue() {
    const uint64_t bits = 0x7fff000000000000ULL;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

bool CPlotData::Alloc(size_t p, size_t q) {
    Free();
    if (p == 0 || q == 0) return true;
    if (q > kMaxValues / p) return false;
    values_.assign(p * q, MissingValue());
    rows_ = p;
    return true;
}

bool CPlotData::GetRange(double& lo, double& hi) const {
    bool any = false;
    for (double v : values_) {
        if (!std::isfinite(v)) continue;
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
    return any;
}

// ---- curves and magnifiers

CPlotCurve::CPlotCurve(CPlot* plot, CPlotData data, double trans, double scale)
    : CPlotAxis(kKindPlotCurve, data.GetName(), 6.0), plot_(plot), values_(std::move(data)), trans_(trans),
      scale_(scale) {
    SetOwner(plot);
}

void CPlotCurve::DeltaTranslateAxis(double d) {
    if (!std::isfinite(d)) return;
    trans_ += d;
    if (plot_) plot_->Invalidate();
}

void CPlotCurve::DeltaScaleAxis(double s) {
    if (!positiveFinite(s)) return;
    const double lo = plot_ ? plot_->GetAxisLower() : 0.0;  // the axis as last drawn
    trans_ = lo + (trans_ - lo) * s;
    scale_ *= s;
    if (plot_) plot_->Invalidate();
}

void CPlotCurve::Delete(std::vector<CEntity*>& deleted) {
    CEntity::Delete(deleted);
    if (plot_) plot_->Invalidate();
}

CPlotMagnifier::CPlotMagnifier(const std::string& label, CPlot* plot)
    : CEntity(kKindPlotMagnifier, label), plot_(plot) {
    SetOwner(plot);
}

void CPlotMagnifier::DeltaTranslate(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    if (plot_) {
        const double s = plot_->GetScale();
        center_ += plot_->FrameToAxis(dx / s) - plot_->FrameToAxis(0);
        offset_ += dy / s;
    } else {
        offset_ += dy;
    }
}

// ---- plots

CPlot::CPlot(const std::string& label, CPlotData data) : CEntity(kKindPlot, label), axis_(0, "", 10.0), axis2_(0, "", 10.0) {
    axis_.GetAxisData() = std::move(data);
}

CPlot::~CPlot() = default;

CPlotCurve* CPlot::GetCurve(const std::string& dataName) const {
    for (const auto& c : curves_)
        if (!c->IsDeleted() && c->GetData().GetName() == dataName) return c.get();
    return nullptr;
}

CPlotCurve* CPlot::AddCurve(const std::string& label, const std::string& dataName) {
    curves_.push_back(std::make_unique<CPlotCurve>(this, CPlotData(dataName)));
    CPlotCurve* c = curves_.back().get();
    c->SetLabel(label);
    c->SetGroup(static_cast<int>((curves_.size() - 1) % 7));  // the curve-group colours
    AddChild(c);
    valid_ = false;
    return c;
}

CPlotMagnifier* CPlot::AddMagnifier(const std::string& label) {
    magnifiers_.push_back(std::make_unique<CPlotMagnifier>(label, this));
    CPlotMagnifier* m = magnifiers_.back().get();
    if (valid_) m->Set(0.5 * (lo_ + hi_), 0.1 * (hi_ - lo_), 3, 1.5);
    AddChild(m);
    return m;
}

size_t CPlot::RemoveDeleted() {
    size_t n = 0;
    const auto drop = [&](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->IsDeleted()) {
                RemoveChild(it->get());
                it = list.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
    };
    drop(curves_);
    drop(magnifiers_);
    if (n) valid_ = false;
    return n;
}

void CPlot::Delete(std::vector<CEntity*>& deleted) {
    CEntity::Delete(deleted);
    for (auto& c : curves_) c->Delete(deleted);
    for (auto& m : magnifiers_) m->Delete(deleted);
}

void CPlot::SetRotation(const double r[16]) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(r[i])) return;
    std::copy(r, r + 16, rot_);
}

void CPlot::DeltaTranslate(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    pos_[0] += dx, pos_[1] += dy;
    placed_ = true;
}

void CPlot::DeltaRotate(const double r[16]) {
    double m[9], out[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(r[c * 4 + k])) return;
            m[c * 3 + k] = r[c * 4 + k];
        }
    // Column-major: element (row k, column c) at c * 4 + k.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int j = 0; j < 3; ++j)
                s += m_nRotateLocal ? rot_[j * 4 + k] * m[c * 3 + j] : m[j * 3 + k] * rot_[c * 4 + j];
            out[c * 4 + k] = s;
        }
    std::copy(out, out + 16, rot_);
}

void CPlot::DeltaScale(double s) {
    if (positiveFinite(s)) scale_ *= s;
}

void CPlot::Validate() {
    // The axis: the IR plot spans the preferred IR range; others their curves' moved x values.
    bool any = false;
    double lo = 0, hi = 1;
    const CPlotData& x = GetData();
    if (x.GetName() == "FREQ_VAL") {
        lo = miscPrefs.IRFrequencyLow.GetValue(), hi = miscPrefs.IRFrequencyHigh.GetValue();
        if (hi < lo) std::swap(lo, hi);
        any = true;
    } else {
        for (const auto& c : curves_) {
            if (c->IsDeleted()) continue;
            for (size_t i = 0; i < c->GetData().GetSize(); ++i) {
                const double v = x.GetValue(i) * c->GetCurveScale() + c->GetCurveTrans();
                if (!std::isfinite(v) || !std::isfinite(c->GetData().GetValue(i))) continue;
                lo = any ? std::min(lo, v) : v;
                hi = any ? std::max(hi, v) : v;
                any = true;
            }
        }
        if (!any) any = x.GetRange(lo, hi);
    }
    if (axis_.HasLowerEnd()) lo = axis_.GetLowerEnd();
    if (axis_.HasUpperEnd()) hi = axis_.GetUpperEnd();
    if (!any && !axis_.HasLowerEnd() && !axis_.HasUpperEnd()) lo = 0, hi = 1;
    widen(lo, hi);
    lo_ = lo, hi_ = hi;

    valueRange_.assign(curves_.size(), {0.0, 1.0});
    for (size_t k = 0; k < curves_.size(); ++k) {
        const CPlotCurve& c = *curves_[k];
        double vlo = 0, vhi = 1;
        bool some = false;
        if (c.GetFit() == kFitSpectrum) {
            // The band sum's height over the axis.
            std::vector<double> sx, sy;
            CurveSpectrum(*this, c).Sample(lo_, hi_, 512, sx, sy);
            vlo = 0, vhi = 0;
            for (double v : sy) vhi = std::max(vhi, v);
            some = true;
        } else {
            some = c.GetData().GetRange(vlo, vhi);
        }
        if (c.HasLowerEnd()) vlo = c.GetLowerEnd();
        if (c.HasUpperEnd()) vhi = c.GetUpperEnd();
        if (!some && !c.HasLowerEnd() && !c.HasUpperEnd()) vlo = 0, vhi = 1;
        widen(vlo, vhi);
        valueRange_[k] = {vlo, vhi};
    }
    valid_ = true;
}

int CPlot::UnusableRange() const {
    const auto usable = [](double lo, double hi) { return lo < hi && std::isfinite(hi - lo); };
    if (!usable(lo_, hi_)) return 0;
    for (size_t k = 0; k < valueRange_.size(); ++k)
        if (!usable(valueRange_[k].first, valueRange_[k].second)) return static_cast<int>(k) + 1;
    return -1;
}

double CPlot::AxisToFrame(double v) const {
    double t = (v - lo_) / (hi_ - lo_);
    if (axis_.GetReversed()) t = 1 - t;
    return t * axis_.GetLength();
}

double CPlot::FrameToAxis(double x) const {
    double t = x / axis_.GetLength();
    if (axis_.GetReversed()) t = 1 - t;
    return lo_ + t * (hi_ - lo_);
}

double CPlot::ValueToFrame(const CPlotCurve& c, double v) const {
    for (size_t k = 0; k < curves_.size() && k < valueRange_.size(); ++k)
        if (curves_[k].get() == &c) return (v - valueRange_[k].first) / (valueRange_[k].second - valueRange_[k].first) * CurveLength(c);
    return 0;
}

double CPlot::CurveLength(const CPlotCurve& c) const {
    const bool sameEnds = c.HasLowerEnd() && c.HasUpperEnd() && axis_.HasLowerEnd() && axis_.HasUpperEnd() &&
                          c.GetLowerEnd() == axis_.GetLowerEnd() && c.GetUpperEnd() == axis_.GetUpperEnd();
    return sameEnds ? axis_.GetLength() : c.GetLength();
}

double CPlot::GetHeight() const {
    double h = 0;
    for (const auto& c : curves_)
        if (!c->IsDeleted()) h = std::max(h, CurveLength(*c));
    return h > 0 ? h : 0.6 * axis_.GetLength();
}

double CPlot::GetRadius() const {
    const double w = axis_.GetLength(), h = GetHeight();
    double lift = 0;  // magnifiers drawn above the box
    for (const auto& m : magnifiers_)
        if (!m->IsDeleted()) lift = std::max(lift, std::fabs(m->GetOffset()) + h);
    const double r = std::hypot(0.5 * w, 0.5 * h + lift);
    return std::sqrt(pos_[0] * pos_[0] + pos_[1] * pos_[1] + pos_[2] * pos_[2]) + scale_ * r;
}

// ---- the charts

CPlot* CCharts::AddPlot(const std::string& label, const std::string& name) {
    plots_.push_back(std::make_unique<CPlot>(label));
    plots_.back()->SetName(name);
    return plots_.back().get();
}

CPlotCurve* CCharts::AddCurve(CPlot* plot, const std::string& label, const std::string& dataName) {
    for (const auto& p : plots_)
        if (p.get() == plot) return plot->AddCurve(label, dataName);
    return nullptr;
}

CEntity* CCharts::EntityByLabel(const std::string& label) const {
    for (const auto& p : plots_) {
        if (p->IsDeleted()) continue;
        if (p->GetLabel() == label) return p.get();
        for (size_t i = 0; i < p->NumberOfCurves(); ++i)
            if (!p->GetCurve(i)->IsDeleted() && p->GetCurve(i)->GetLabel() == label) return p->GetCurve(i);
        for (size_t i = 0; i < p->NumberOfMagnifiers(); ++i)
            if (!p->GetMagnifier(i)->IsDeleted() && p->GetMagnifier(i)->GetLabel() == label) return p->GetMagnifier(i);
    }
    return nullptr;
}

void CCharts::RemoveDeleted() {
    plots_.erase(std::remove_if(plots_.begin(), plots_.end(), [](const auto& p) { return p->IsDeleted(); }), plots_.end());
    for (auto& p : plots_) p->RemoveDeleted();
}

void CCharts::InvalidateRegressions() {
    for (auto& p : plots_) p->Invalidate();
}

double CCharts::GetRadius() const {
    double r = 0;
    for (const auto& p : plots_)
        if (!p->IsDeleted()) r = std::max(r, p->GetRadius());
    return r;
}

int TickDecimals(double lo, double hi, int count, int decimals) {
    decimals = std::clamp(decimals, 0, 15);
    if (count < 2 || !std::isfinite(lo) || !std::isfinite(hi)) return decimals;
    for (int d = 0; d < decimals; ++d) {
        const double unit = std::pow(10.0, d);
        bool whole = true;
        for (int j = 0; whole && j < count; ++j) {
            const double v = (lo + (hi - lo) * j / (count - 1)) * unit;
            // Within a thousandth of the last printed digit: what %.*f would round the same way.
            whole = std::fabs(v - std::round(v)) <= 1e-3;
        }
        if (whole) return d;
    }
    return decimals;
}

bool ChoosePlotPlace(const PlotRoom& room, double& scale, double& cx, double& cy) {
    const double* v = room.view;
    const double g = room.gap;
    if (!(room.width > 0) || !(room.height > 0)) return false;
    std::vector<std::array<double, 4>> sides;
    if (room.molecules) {
        const double* m = room.box;
        sides = {{m[2] + g, v[1], v[2], v[3]}, {v[0], v[1], m[0] - g, v[3]},
                 {v[0], v[1], v[2], m[1] - g}, {v[0], m[3] + g, v[2], v[3]}};
    } else {
        sides = {{v[0], v[1], v[2], v[3]}};
    }
    bool found = false;
    for (const auto& r : sides) {
        // Inside the view with a gap to its edges as well.
        const double x0 = std::max(r[0], v[0] + g), x1 = std::min(r[2], v[2] - g);
        const double y0 = std::max(r[1], v[1] + g), y1 = std::min(r[3], v[3] - g);
        const double w = x1 - x0 - room.left - room.right, h = y1 - y0 - room.below - room.above;
        const double s = std::min(w / room.width, h / room.height);
        if (!std::isfinite(s) || !(s > 0) || (found && s <= scale)) continue;
        found = true;
        scale = s;
        // The box in the middle of its room; a title wider than the box kept inside the view as well as may be.
        cx = x0 + room.left + 0.5 * w;
        const double t0 = v[0] + g + 0.5 * room.title, t1 = v[2] - g - 0.5 * room.title;
        if (t0 <= t1) cx = std::clamp(cx, t0, t1);
        cy = y0 + room.below + 0.5 * h;
    }
    return found;
}
