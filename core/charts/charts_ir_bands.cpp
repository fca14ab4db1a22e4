// The estimated IR spectrum: bands broadened into Lorentzian lines and summed.
#include <cmath>
#include <mutex>

#include "core/charts/charts.h"

namespace {

// The drawing settings of every estimated spectrum: set by the GUI, read while charts are filled.
struct Settings {
    std::mutex lock;
    double fwhh = CIRSpectrum::kDefaultFWHH, scale = CIRSpectrum::kDefaultScale;
};
// Built on first use, so the settings are ready even for a caller that runs during static
// initialisation.
Settings& settings() {
    static Settings s;
    return s;
}

}  // namespace

CIRSpectrum::CIRSpectrum(std::vector<double> freq, std::vector<double> intensity, double fwhh, double scale)
    : w_(fwhh), s_(scale) {
    // A band with a missing or infinite number is left out rather than spoiling the sum.
    const size_t n = std::min(freq.size(), intensity.size());
    // The tail of the longer list is dropped, and a band is kept or skipped as a pair, so f_ and
    // i_ stay equally long, as Value needs.
    for (size_t k = 0; k < n; ++k)
        if (std::isfinite(freq[k]) && std::isfinite(intensity[k])) f_.push_back(freq[k]), i_.push_back(intensity[k]);
}

// Copies the settings at construction; later changes to them don't alter this spectrum.
CIRSpectrum::CIRSpectrum(std::vector<double> freq, std::vector<double> intensity)
    : CIRSpectrum(std::move(freq), std::move(intensity), GetFWHH(), GetScale()) {}

double CIRSpectrum::Value(double x) const {
    // The half width must not be zero, or x on a band's centre gives 0/0. With w_ = 20 and
    // intensity 100, g is 10: the centre gets 100 / (10 pi) = 3.18, and 10 to either side half
    // that, 1.59.
    const double g = 0.5 * w_;
    double y = 0;
    for (size_t k = 0; k < f_.size(); ++k) {
        const double d = x - f_[k];
        y += i_[k] * g / (M_PI * (d * d + g * g));
    }
    return s_ * y;
}

void CIRSpectrum::Sample(double lo, double hi, size_t count, std::vector<double>& x, std::vector<double>& y) const {
    x.resize(count);
    y.resize(count);
    for (size_t k = 0; k < count; ++k) {
        // From 400 to 4000 with count 5 the step is 900: 400, 1300, 2200, 3100, 4000. A count of 1
        // would divide by zero, so it takes lo.
        x[k] = count > 1 ? lo + (hi - lo) * double(k) / double(count - 1) : lo;
        y[k] = Value(x[k]);
    }
}

double CIRSpectrum::GetFWHH() {
    std::lock_guard<std::mutex> g(settings().lock);
    return settings().fwhh;
}

double CIRSpectrum::GetScale() {
    std::lock_guard<std::mutex> g(settings().lock);
    return settings().scale;
}

void CIRSpectrum::SetFWHH(double w) {
    // NaN passes w <= 0 as false, hence the separate finite test.
    if (!std::isfinite(w) || w <= 0) return;
    std::lock_guard<std::mutex> g(settings().lock);
    settings().fwhh = w;
}

void CIRSpectrum::SetScale(double s) {
    if (!std::isfinite(s) || s <= 0) return;
    std::lock_guard<std::mutex> g(settings().lock);
    settings().scale = s;
}

void CIRSpectrum::DefaultScaleAndFWHH(bool both) {
    std::lock_guard<std::mutex> g(settings().lock);
    settings().fwhh = kDefaultFWHH;
    if (both) settings().scale = kDefaultScale;
}

CIRSpectrum CurveSpectrum(const CPlot& plot, const CPlotCurve& curve) {
    std::vector<double> f, in;
    for (size_t i = 0; i < curve.GetData().GetSize(); ++i) {
        // Only the centre moves, not the band's width: 1000 with scale 0.96 and shift 10 lands at
        // 970. A missing axis value or intensity stays NaN here, and the constructor drops that
        // band.
        f.push_back(plot.GetData().GetValue(i) * curve.GetCurveScale() + curve.GetCurveTrans());
        in.push_back(curve.GetData().GetValue(i));
    }
    return CIRSpectrum(std::move(f), std::move(in));
}
