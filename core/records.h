// Status, calculation settings and property records of a molecule.
#pragma once

#include <string>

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

// A named value of the molecule (atom -1) or of one atom.
class CProperty {
public:
    CProperty(std::string name, int atom, double value, std::string qualifier = "")
        : name_(std::move(name)), atom_(atom), value_(value), isNumber_(true), qualifier_(std::move(qualifier)) {}
    CProperty(std::string name, int atom, std::string text, std::string qualifier = "")
        : name_(std::move(name)), atom_(atom), text_(std::move(text)), qualifier_(std::move(qualifier)) {}
    const std::string& GetName() const { return name_; }
    int GetAtom() const { return atom_; }
    double GetRawValue() const { return value_; }
    std::string GetValue() const;  // the number as text ("%.6g"), or the text
    const std::string& GetString() const { return text_; }
    const std::string& GetQualifier() const { return qualifier_; }
    bool IsNumber() const { return isNumber_; }

private:
    std::string name_;
    int atom_;
    double value_ = 0.0;
    bool isNumber_ = false;
    std::string text_;
    std::string qualifier_;
};
