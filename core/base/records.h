// Status, calculation settings and property records of a molecule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/charge_line.h"

// What the status bar and the context bar show for a focus molecule.
class CStatus {
public:
    enum Kind : int {
        kNone = 0, kValue = 1, kLabel = 2, kMinimizer = 4, kSurface = 5, kSurface2 = 6,
        kAddFragment = 9, kMeasurement = 11, kOrbitalPlot = 16,
    };
    enum Measure : int { kNoMeasure = 0, kDistance = 2, kAngle = 3, kDihedral = 4 };  // atom count

    void Clear() { *this = CStatus(); }
    double GetValue() const { return value; }  // Å or degrees for measurements

    std::string text;       // e.g. "Distance C1-O2"
    std::string labelText;  // e.g. "C1-O2"
    std::string valueText;  // e.g. "1.430"
    bool readOnly = true;
    bool locked = false;
    double progress = 0.0;
    int kind = kNone;
    int style = 0;
    unsigned long long focusState = 0;
    double value = 0.0;
    int measure = kNoMeasure;
    int atoms[4] = {-1, -1, -1, -1};  // atom indices of a measurement
};

// The fields of a CCalculations that CMolecule::SetCalculations takes, by mask bit.
enum : uint64_t { kCalcKeywords = 0x1, kCalcCharge = 0x2, kCalcMultiplicity = 0x4, kCalcAll = 0x7 };
// What the engine input reader accepts on its charge line.
constexpr int kMaxAbsCharge = zq::runtime::kMaxAbsCharge, kMaxMultiplicity = zq::runtime::kMaxMultiplicity;

// Calculation settings: the keyword line, total charge and multiplicity.
class CCalculations {
public:
    const std::string& GetKeywords() const { return keywords_; }
    void SetKeywords(const std::string& k) { keywords_ = k; }
    int GetCharge() const { return charge_; }
    void SetCharge(int q) { charge_ = q; }
    int GetMultiplicity() const { return multiplicity_; }
    void SetMultiplicity(int m) { multiplicity_ = m; }
    // The keyword words upper-cased and sorted, joined by single blanks: two molecules run alike when these
    // are equal, whatever the order and case of their lines.
    std::string GetSortedKeywords() const;

private:
    std::string keywords_;
    int charge_ = 0;
    int multiplicity_ = 1;
};

// A named value of the molecule (atom -1) or of one atom: one number or text, or a table of p x q numbers or
// texts kept row after row (engine results: FREQ_VAL, NORMAL_MODES, DIPOLE_VEC, charges).
class CProperty {
public:
    CProperty(std::string name, int atom, double value, std::string qualifier = "")
        : name_(std::move(name)), atom_(atom), values_{value}, qualifier_(std::move(qualifier)) {}
    CProperty(std::string name, int atom, std::string text, std::string qualifier = "")
        : name_(std::move(name)), atom_(atom), texts_{std::move(text)}, qualifier_(std::move(qualifier)) {}
    // A table; false from IsValid when the cell count is not rows x cols.
    static CProperty Numbers(std::string name, int rows, int cols, std::vector<double> values,
                             std::string qualifier = "");
    static CProperty Texts(std::string name, int rows, int cols, std::vector<std::string> texts,
                           std::string qualifier = "");

    const std::string& GetName() const { return name_; }
    int GetAtom() const { return atom_; }
    int GetRows() const { return rows_; }
    int GetCols() const { return cols_; }
    double GetRawValue() const { return values_.empty() ? 0.0 : values_[0]; }
    double GetRawValue(int row, int col) const;  // NaN outside the table or for texts
    std::string GetValue() const;  // the first number as text ("%.6g"), or the first text
    const std::string& GetString() const;
    const std::string& GetString(int row, int col) const;  // empty outside the table or for numbers
    const std::vector<double>& GetValues() const { return values_; }
    const std::vector<std::string>& GetTexts() const { return texts_; }
    const std::string& GetQualifier() const { return qualifier_; }
    bool IsNumber() const { return texts_.empty(); }
    bool IsValid() const {
        return rows_ >= 0 && cols_ >= 0 &&
               static_cast<size_t>(rows_) * static_cast<size_t>(cols_) == (IsNumber() ? values_.size() : texts_.size());
    }
    bool operator==(const CProperty& o) const;

private:
    CProperty() = default;
    std::string name_;
    int atom_ = -1;
    int rows_ = 1, cols_ = 1;
    std::vector<double> values_;
    std::vector<std::string> texts_;
    std::string qualifier_;
};
