// Charts drawn beside the molecules: plots with a horizontal axis, curves, magnifiers and the data columns
// they name. The document fills the columns before each draw; a plot keeps only its settings and places.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/entity.h"

class CMolecule;
class CMsgStack;
class CFileHandle;

// The missing value of a data column, the formulas' own (core/sheet/formula_parser.h): the quiet NaN
// 0x7fff000000000000.
double MissingValue();
inline bool IsMissingValue(double v) { return v != v; }

// The decimals that `count` evenly spaced tick numbers from lo to hi need to print exactly ("180", "3400",
// "0.25"): the fewest that write every tick whole, never more than `decimals`, the axis's own setting.
int TickDecimals(double lo, double hi, int count, int decimals);

// Chart entities of the document (not of a molecule): plot, curve, fit, magnifier.
constexpr uint64_t kKindFit = kindHigh(0x40);
constexpr uint64_t kKindChartEntities = kKindPlot | kKindPlotCurve | kKindFit | kKindPlotMagnifier;

// A named data column with a qualifier of space-separated words ("BYMOLECULE"), a default value, an
// optional source molecule and its numbers, a column of count values or a p by q block (row-major).
class CPlotData {
public:
    explicit CPlotData(std::string name = "", std::string qualifier = "")
        : name_(std::move(name)), qualifier_(std::move(qualifier)) {}
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetQualifier() const { return qualifier_; }
    void SetQualifier(const std::string& q) { qualifier_ = q; }
    // The qualifier holds the word (case-sensitive).
    bool MatchQualifier(const std::string& word) const {
        const std::string padded = " " + qualifier_ + " ";
        return !word.empty() && padded.find(" " + word + " ") != std::string::npos;
    }
    bool HasDefault() const { return hasDefault_; }
    double GetDefault() const { return hasDefault_ ? default_ : MissingValue(); }
    void SetDefault(double v) { default_ = v, hasDefault_ = true; }
    void ClearDefault() { hasDefault_ = false, default_ = 0; }
    CMolecule* GetMolecule() const { return molecule_; }
    void SetMolecule(CMolecule* m) { molecule_ = m; }

    // Allocations are filled with the missing value; a size above kMaxValues is refused (false, empty).
    static constexpr size_t kMaxValues = size_t(1) << 24;
    bool Alloc(size_t count) { return Alloc(1, count); }
    bool Alloc(size_t p, size_t q);
    // Released with its source molecule: a column filled otherwise names none.
    void Free() { values_.clear(), rows_ = 0, molecule_ = nullptr; }
    size_t GetSize() const { return values_.size(); }
    size_t GetRows() const { return rows_; }
    size_t GetColumns() const { return rows_ ? values_.size() / rows_ : 0; }
    // Value i (row-major), the default (or missing) past the end.
    double GetValue(size_t i) const { return i < values_.size() ? values_[i] : GetDefault(); }
    double GetValue(size_t row, size_t col) const { return GetValue(row * GetColumns() + col); }
    void SetValue(size_t i, double v) {
        if (i < values_.size()) values_[i] = v;
    }
    double* GetValues() { return values_.data(); }
    const double* GetValues() const { return values_.data(); }
    // The finite values' range; false when there are none.
    bool GetRange(double& lo, double& hi) const;

private:
    std::string name_, qualifier_;
    double default_ = 0;
    bool hasDefault_ = false;
    CMolecule* molecule_ = nullptr;
    std::vector<double> values_;
    size_t rows_ = 0;
};

// An axis: its data, length (Å), labels, title and display settings. A plot's horizontal axis, or the value
// axis of a curve (which is a CPlotAxis).
class CPlotAxis : public CEntity {
public:
    explicit CPlotAxis(uint64_t kind = 0, const std::string& label = "", double length = 10.0)
        : CEntity(kind, label), length_(length) {}
    CPlotData& GetAxisData() { return data_; }
    const CPlotData& GetAxisData() const { return data_; }

    double GetLength() const { return length_; }
    void SetLength(double l) { length_ = l; }
    const std::vector<std::string>& GetLabels() const { return labels_; }
    void SetLabels(std::vector<std::string> labels) { labels_ = std::move(labels); }
    const std::string& GetTitle() const { return title_; }
    void SetTitle(const std::string& t) { title_ = t; }
    int GetShowAxis() const { return showAxis_; }
    void SetShowAxis(int s) { showAxis_ = s; }
    // Numbered labels along the axis, the ends included (0 or 1: none).
    int GetLabelCount() const { return labelCount_; }
    virtual void SetLabelCount(int n) { labelCount_ = n; }
    // The lower and upper ends in data units; unset ends follow the data.
    bool HasLowerEnd() const { return hasLower_; }
    double GetLowerEnd() const { return lower_; }
    virtual void SetLowerEnd(double v) { lower_ = v, hasLower_ = true; }
    void ClearLowerEnd() { hasLower_ = false; }
    bool HasUpperEnd() const { return hasUpper_; }
    double GetUpperEnd() const { return upper_; }
    void SetUpperEnd(double v) { upper_ = v, hasUpper_ = true; }
    void ClearUpperEnd() { hasUpper_ = false; }
    // The first integer setting: decimals of the numbered labels.
    int GetDecimals() const { return decimals_; }
    virtual void SetDecimals(int d) { decimals_ = d; }
    // The second integer setting: 1 runs the axis from its upper end to its lower one (wavenumbers).
    int GetReversed() const { return reversed_; }
    virtual void SetReversed(int r) { reversed_ = r; }
    // The real setting: tick length and text height (Å).
    double GetTickSize() const { return tick_; }
    virtual void SetTickSize(double t) { tick_ = t; }

private:
    CPlotData data_;
    double length_;
    std::vector<std::string> labels_;
    std::string title_;
    int showAxis_ = 1, labelCount_ = 5, decimals_ = 0, reversed_ = 0;
    bool hasLower_ = false, hasUpper_ = false;
    double lower_ = 0, upper_ = 0, tick_ = 0.2;
};

class CPlot;

// Fit codes of a curve: 0 its points joined by lines, 11 a band spectrum (each point a band of
// CIRSpectrum's shape, the sum drawn).
enum : int { kFitLines = 0, kFitSpectrum = 11 };
// Map types of a curve's marker column.
enum : int { kMapNone = 0, kMapMarkerShape = 3 };

// A curve of a plot: its value axis, values, marker and size columns. Its x values are the plot's axis data
// moved along that axis as x * scale + trans (the curve-axis moves); its group number picks its colour.
class CPlotCurve : public CPlotAxis {
public:
    explicit CPlotCurve(const std::string& label, int group = 0) : CPlotAxis(kKindPlotCurve, label, 6.0) {
        SetGroup(group);
    }
    CPlotCurve(CPlot* plot, CPlotData data, double trans = 0, double scale = 1);
    CPlot* GetPlot() const { return plot_; }
    CPlotData& GetData() { return values_; }
    const CPlotData& GetData() const { return values_; }
    CPlotData& GetMarkerData() { return markers_; }
    CPlotData& GetSizeData() { return sizes_; }
    const CPlotData& GetSizeData() const { return sizes_; }
    const CPlotData& GetMarkerData() const { return markers_; }
    double GetCurveTrans() const { return trans_; }
    double GetCurveScale() const { return scale_; }
    void SetCurveTrans(double t) { trans_ = t; }
    void SetCurveScale(double s) { scale_ = s; }
    // Moves along the plot's axis: d in axis data units; a factor s about the axis's lower end as last drawn.
    void DeltaTranslateAxis(double d);
    void DeltaScaleAxis(double s);

    int GetFit() const { return fit_; }
    void SetFit(int f) { fit_ = f; }
    // 0 none, 1 square, 2 circle, 3 triangle.
    int GetMarkerType() const { return markerType_; }
    void SetMarkerType(int t) { markerType_ = t; }
    // Where a point's marker text goes: 0 none, 1 right, 2 left, 3 above.
    int GetMarkerLabelPosition() const { return markerLabel_; }
    void SetMarkerLabelPosition(int p) { markerLabel_ = p; }
    // 1 marks the plot's highlighted point.
    int GetShowFocus() const { return showFocus_; }
    void SetShowFocus(int s) { showFocus_ = s; }
    // Marker size: a share of the half tick size (1: the plain marker); for kMapMarkerShape, of 3 % of the
    // plot's axis length.
    double GetMarkerScale() const { return markerScale_; }
    void SetMarkerScale(double s) { markerScale_ = s; }
    // How the marker column is used: kMapNone not at all; kMapMarkerShape gives each point the shape of its
    // marker value (0 square, 1 circle, 2 triangle, 3 square again; secondary structure: coil, helix, sheet,
    // turn), joins no points and says over the plot what each shape stands for.
    int GetMapType() const { return mapType_; }
    void SetMapType(int t) { mapType_ = t; }

    void Delete(std::vector<CEntity*>& deleted) override;

private:
    friend class CPlot;
    CPlot* plot_ = nullptr;
    CPlotData values_, markers_, sizes_;
    double trans_ = 0, scale_ = 1;
    int fit_ = kFitLines, markerType_ = 1, markerLabel_ = 0, showFocus_ = 1, mapType_ = 0;
    double markerScale_ = 1.0;
};

// A window on a range of the plot's axis, drawn enlarged above the plot: its centre and width (axis data
// units), enlargement and height over the plot (Å).
class CPlotMagnifier : public CEntity {
public:
    explicit CPlotMagnifier(const std::string& label, CPlot* plot = nullptr);
    CPlot* GetPlot() const { return plot_; }
    double GetCenter() const { return center_; }
    double GetWidth() const { return width_; }
    double GetFactor() const { return factor_; }
    double GetOffset() const { return offset_; }
    void Set(double center, double width, double factor, double offset) {
        center_ = center, width_ = width, factor_ = factor, offset_ = offset;
    }
    // dx, dy in Å of the plot's frame: dx slides the window along the axis, dy lifts the enlargement.
    void DeltaTranslate(double dx, double dy);

private:
    friend class CPlot;
    CPlot* plot_;
    double center_ = 0, width_ = 1, factor_ = 3, offset_ = 1.5;
};

// A plot: a horizontal axis with its data, an optional second axis, an auxiliary column, curves and
// magnifiers, placed in the view (Å) with its own turn and scale.
class CPlot : public CEntity {
public:
    explicit CPlot(const std::string& label, CPlotData data = CPlotData());
    ~CPlot() override;
    // The plot's second name ("MODEL_IRSPECTRUM").
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& n) { name_ = n; }
    CPlotData& GetData() { return axis_.GetAxisData(); }
    const CPlotData& GetData() const { return axis_.GetAxisData(); }
    CPlotAxis& GetAxis() { return axis_; }
    const CPlotAxis& GetAxis() const { return axis_; }
    CPlotAxis& GetSecondAxis() { return axis2_; }
    const CPlotAxis& GetSecondAxis() const { return axis2_; }
    int GetSecondAxisSwitch() const { return secondAxis_; }
    void SetSecondAxisSwitch(int s) { secondAxis_ = s; }
    CPlotData& GetAuxiliaryData() { return aux_; }
    const CPlotData& GetAuxiliaryData() const { return aux_; }

    size_t NumberOfCurves() const { return curves_.size(); }
    CPlotCurve* GetCurve(size_t i) const { return i < curves_.size() ? curves_[i].get() : nullptr; }
    CPlotCurve* GetCurve(const std::string& dataName) const;  // by the name of its values
    CPlotCurve* AddCurve(const std::string& label, const std::string& dataName);
    size_t NumberOfMagnifiers() const { return magnifiers_.size(); }
    CPlotMagnifier* GetMagnifier(size_t i) const { return i < magnifiers_.size() ? magnifiers_[i].get() : nullptr; }
    CPlotMagnifier* AddMagnifier(const std::string& label);
    // Entities marked deleted go; the number removed.
    size_t RemoveDeleted();
    // Marks the plot, its curves and magnifiers deleted and lists them.
    void Delete(std::vector<CEntity*>& deleted) override;

    // The highlighted vibration's index (-1 none).
    int GetSelectedMode() const { return selectedMode_; }
    void SetSelectedMode(int i) { selectedMode_ = i; }

    // Place in the view: v = position + scale * R * (p - centre of the plot's box). A new plot has none
    // until it is first drawn (PlaceInView) or put somewhere.
    const Vec3& GetPosition() const { return pos_; }
    void SetPosition(const Vec3& p) { pos_ = p, placed_ = true; }
    bool IsPlaced() const { return placed_; }
    // Beside the molecules (their box in window pixels, none: an empty view), the whole plot with its text
    // inside the view at the largest scale the free side allows; through the current OpenGL matrices, the
    // plot's frame at the view's depth (zq_core_gl). False, and not placed, when the plot would be narrower
    // than `narrowest` pixels.
    bool PlaceInView(const double* moleculePixels, double narrowest);
    const double* GetRotation() const { return rot_; }
    void SetRotation(const double r[16]);
    double GetScale() const { return scale_; }
    void DeltaTranslate(double dx, double dy);
    // Column-major 4x4, rotation part used: in the view's frame, or with m_nRotateLocal set in the plot's
    // own (a turn about its own axis whatever way it faces).
    void DeltaRotate(const double r[16]);
    void DeltaScale(double s);
    int m_nRotateLocal = 0;

    // The axis range (data units, lower < upper) and the curves' value ranges, from the data and the axes'
    // ends; Invalidate asks for them again at the next draw.
    void Validate();
    void Invalidate() { valid_ = false; }
    bool IsValid() const { return valid_; }
    double GetAxisLower() const { return lo_; }
    double GetAxisUpper() const { return hi_; }
    // Which range the last Validate left empty, inverted or infinite (drawing divides by each): 0 the axis,
    // k + 1 curve k; -1 none. Stored ends far outside the data can do it.
    int UnusableRange() const;
    // Plot-frame x (Å, 0 to the axis length) of an axis value, and back.
    double AxisToFrame(double v) const;
    double FrameToAxis(double x) const;
    // The curve's band or point heights (Å above the axis) map its value range onto its drawn length.
    double ValueToFrame(const CPlotCurve& c, double v) const;
    // The length a curve's value axis is drawn at: its own, or the horizontal axis's where both have the same
    // fixed ends (one quantity against another of its kind, psi against phi), so that a unit spans as many
    // pixels up as across.
    double CurveLength(const CPlotCurve& c) const;
    // The plot's box in its frame: width the axis length, height the tallest curve axis.
    double GetHeight() const;
    // The farthest view-space distance from the origin that the plot reaches (Å).
    double GetRadius() const;

    // Draws the plot into the current OpenGL context (zq_core_gl): `highlight` the point index drawn
    // highlighted (-1 none); `pick` a selection pass, whose names are the plot's or a curve's entity then
    // the point number (from 1; 0 for a place between points or on the axis) and the axis value there as
    // the bits of a float.
    void DrawPlot(int highlight, bool pick);

private:
    std::string name_;
    CPlotAxis axis_, axis2_;
    int secondAxis_ = 0;
    CPlotData aux_;
    std::vector<std::unique_ptr<CPlotCurve>> curves_;
    std::vector<std::unique_ptr<CPlotMagnifier>> magnifiers_;
    int selectedMode_ = -1;
    Vec3 pos_{};
    bool placed_ = false;
    double rot_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double scale_ = 1.0;
    double drawnPerUnit_ = 0;  // pixels per frame unit at the last draw; a selection pass sizes markers by it
    bool valid_ = false;
    double lo_ = 0, hi_ = 1;
    std::vector<std::pair<double, double>> valueRange_;  // per curve
};

// Where a plot goes beside the molecules, in window pixels (x right, y up): the view, the molecules' box
// (none when `molecules` is false), the plot's box at scale 1 and the text and markers around it.
struct PlotRoom {
    double view[4] = {0, 0, 0, 0};  // x0, y0, x1, y1
    bool molecules = false;
    double box[4] = {0, 0, 0, 0};
    double width = 0, height = 0;
    double left = 0, right = 0, below = 0, above = 0;
    double title = 0;  // the axis title's width: centred on the axis, it may overhang the plot's box
    double gap = 8;    // from the molecules and the view's edges
};
// The side (right, left, below, above the molecules, in that order of preference) that lets the plot be
// largest: its scale and its box's centre; false when no side has room.
bool ChoosePlotPlace(const PlotRoom& room, double& scale, double& cx, double& cy);

// The document's charts: plots in order (first to last).
class CCharts {
public:
    size_t NumberOfPlots() const { return plots_.size(); }
    CPlot* GetPlot(size_t i) const { return i < plots_.size() ? plots_[i].get() : nullptr; }
    CPlot* AddPlot(const std::string& label, const std::string& name);
    // A curve of one of these plots; null for a plot that is not.
    CPlotCurve* AddCurve(CPlot* plot, const std::string& label, const std::string& dataName);
    // A plot, curve or magnifier (not deleted) by label; null when none.
    CEntity* EntityByLabel(const std::string& label) const;
    void RemoveDeleted();
    void Clear() { plots_.clear(); }
    // Fits (regression lines) are worked out again at the next draw.
    void InvalidateRegressions();
    // The radius (Å) of the sphere about the view origin that holds every plot: the view fits it too.
    double GetRadius() const;

    // Stored text (the file "charts" of a document's "Charts/" and of a molecule folder): every setting,
    // never the filled numbers. Get refuses damaged text with a message and leaves the charts as they were.
    std::string PutToText() const;
    bool GetFromText(const std::string& text, CMsgStack& msgs);
    // A molecule folder's entry "charts": written through the open handle (committed), read when present.
    bool PutToStorage(CFileHandle& handle, CMsgStack& msgs) const;
    bool GetFromStorage(const CFileHandle& handle, CMsgStack& msgs);

    static constexpr const char* kEntryName = "charts";  // in a molecule folder and a document's "Charts/"
    static constexpr size_t kMaxTextBytes = size_t(16) << 20;
    static constexpr size_t kMaxPlots = 1000, kMaxCurves = 1000, kMaxMagnifiers = 100, kMaxLabels = 100000;

private:
    std::vector<std::unique_ptr<CPlot>> plots_;
};

// An IR spectrum from bands (frequency 1/cm, intensity km/mol): each band a Lorentzian of full width at
// half height w whose area is its intensity times the scale, so the spectrum's integral keeps the total
// intensity: y(x) = scale * sum_k I_k (w/2) / (pi ((x - f_k)^2 + (w/2)^2)).
class CIRSpectrum {
public:
    CIRSpectrum(std::vector<double> freq, std::vector<double> intensity, double fwhh, double scale);
    // With the settings in use.
    CIRSpectrum(std::vector<double> freq, std::vector<double> intensity);
    double Value(double x) const;
    // count values evenly from lo to hi (both ends included).
    void Sample(double lo, double hi, size_t count, std::vector<double>& x, std::vector<double>& y) const;

    // The settings every estimated spectrum is drawn with (shared by the process, read under a lock).
    static constexpr double kDefaultFWHH = 20.0;  // 1/cm, a gas-phase band's typical width
    static constexpr double kDefaultScale = 1.0;
    static double GetFWHH();
    static double GetScale();
    static void SetFWHH(double w);   // refused (unchanged) unless finite and > 0
    static void SetScale(double s);  // refused unless finite and > 0
    // The width back to its default; with `both` the scale too.
    static void DefaultScaleAndFWHH(bool both);

private:
    std::vector<double> f_, i_;
    double w_, s_;
};

// The spectrum a curve of fit kFitSpectrum draws: a band at each of the plot's axis values, moved along the
// axis as the curve is, with the curve's value as its intensity; the settings in use.
CIRSpectrum CurveSpectrum(const CPlot& plot, const CPlotCurve& curve);
