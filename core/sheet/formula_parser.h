// Formulas of sheet cells, document rules and panels ("=@energy*@hart2kj", "=@phi"): a small expression
// language over numbers and per-residue vectors, evaluated for one molecule.
#pragma once

#include <string>
#include <vector>

class CMolecule;
class CMolList;
class CNameDatabase;

// What a formula gives: nothing, a number, a column of numbers (one per residue, ...) or a text.
class CValue {
public:
    void Clear() { *this = CValue(); }
    void SetDouble(double x);
    void SetDoubleVector(std::vector<double> v);
    void SetText(const std::string& text);
    bool IsDouble() const { return kind_ == kDouble; }
    bool IsDoubleVector() const { return kind_ == kVector; }
    bool IsText() const { return kind_ == kText; }
    bool GetDouble(double& x) const;  // false unless the value is one number
    bool GetRows(int& rows) const;    // the vector's length; false unless a vector
    size_t DoubleVectorSize() const { return kind_ == kVector ? vector_.size() : 0; }
    bool GetDoubleVector(size_t k, double& x) const;
    const std::vector<double>& GetVector() const { return vector_; }
    const std::string& GetText() const { return text_; }

private:
    enum Kind { kNone, kDouble, kVector, kText };
    Kind kind_ = kNone;
    double number_ = 0;
    std::vector<double> vector_;
    std::string text_;
};

// Results of a parse.
enum FormulaStatus : int {
    kFormulaOk = 0,
    kFormulaSyntax = 1,         // not a formula of the language
    kFormulaTooLong = 2,        // beyond kMaxFormulaLength
    kFormulaTooDeep = 3,        // nested beyond kMaxFormulaDepth
    kFormulaUnknownName = 4,    // an "@" name the language lacks
    kFormulaNotAvailable = 5,   // the molecule has no such result yet (no energy, no charges)
    kFormulaBadArgument = 6,    // no such atom, vectors of different lengths, no molecule
};
constexpr size_t kMaxFormulaLength = 4096;  // bytes
constexpr int kMaxFormulaDepth = 64;        // nested parentheses, calls and signs

// Conversion of the panels' binding energies, hartree to kJ/mol.
constexpr double kHartreeToKJ = 2625.50184;
// A value a formula cannot give (a residue without a neighbour): a quiet NaN, upper word 0x7fff0000.
double MissingValue();

class CParser {
public:
    explicit CParser(const CNameDatabase* names = nullptr) : names_(names) {}
    virtual ~CParser() = default;
    // Evaluates `formula` (a leading "=" is optional) for the molecule (null: only numbers and constants),
    // under the molecule's lock. kFormulaOk with the result in `value`; otherwise `value` is cleared and
    // GetError says what and where.
    int Parse(const CMolecule* molecule, const std::string& formula, CValue& value);
    const std::string& GetError() const { return error_; }
    // The text of a parse: numbers through `format` (one double conversion, "%.2f"), vectors as such numbers
    // joined by ", ", texts as they are, "Not Available" for a missing result and "Error: " and the reason
    // for a formula that failed.
    std::string FormulaResult(const CValue& value, int result, const std::string& format) const;
    const CNameDatabase* GetNameDatabase() const { return names_; }

protected:
    std::string error_;

private:
    const CNameDatabase* names_;
};

// The document's parser: formulas of sheet cells and rules for a row (a molecule of the document).
class CQuorParser : public CParser {
public:
    explicit CQuorParser(const CNameDatabase& names) : CParser(&names) {}
    // Molecule `row` of the document (counted from 0; the focus molecule when row is -1); column and name
    // say where the formula stands and appear in messages only.
    int FormulaParse(const CMolList* document, int row, int column, const std::string& name, const std::string& formula,
                     CValue& value);
};
