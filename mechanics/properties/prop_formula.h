// The property-formula evaluator behind getMmProp: grammar, "@" primaries, atom and orbital functions and
// property-record fetches. Every outcome is a status with a fixed result text; nothing is printed.
#pragma once

#include <string_view>
#include <vector>


struct MmMolecule;
struct MmPropList;

namespace zq::properties {

// Statuses and their result texts (status 0 prints the value).
enum FormulaStatus : int {
    kFormulaOk = 0,
    kFormulaBadChar = 1,     // "Bad formula": an unexpected character
    kFormulaEnded = 2,       // "Bad formula": the text ends where more is needed
    kFormulaNoFunction = 3,  // "Function?"
    kFormulaPending = 4,     // "Pending": a value the formula needs is not available
    kFormulaNoLabel = 5,     // "Label?"
    kFormulaEmpty = 6,       // " "
    kFormulaRecursive = 7,   // "Recursive!"
    kFormulaDomain = 8,      // "Domain!"
    kFormulaHuge = 9,        // "Huge!"
    kFormulaNotNumber = 10,  // "Bad Number!"
    kFormulaFailed = 11,     // "Failed!"
    kFormulaNotDisplayed = 12,
    kFormulaNotApplicable = 13,
};

// The result text of a status other than 0.
const char* formulaStatusText(int status);

// Longest result text: "%#.9g" of a real ("-1.23456789e+308") or a status text; the terminator comes on top.
constexpr int kFormulaTextMax = 16;

// Reading limits: longer texts are consumed whole and name nothing.
constexpr size_t kFormulaLabelMax = 1023;   // labels
constexpr size_t kFormulaNameMax = 255;     // names after "@"
constexpr size_t kFormulaPropNameMax = 80;  // record names in PROP
// Parentheses and function arguments nest at most this deep; deeper formulas are refused as bad, so that
// no text can exhaust the calling thread's stack.
constexpr int kFormulaMaxDepth = 100;

constexpr double kKcalToHartree = 1.0 / 627.5095602;

// Truncates toward zero; false when the result is no int (too large, or not a number).
bool truncateToInt(double v, int* out);

// One evaluation of one formula; made per call, so calls on any threads never share one.
struct PropFormula {
    MmMolecule* molecule = nullptr;
    const MmPropList* propList = nullptr;  // null: the job's global list (also when this one is empty)
    const double* coords = nullptr;        // Å, 3 per atom
    const char* atomLabels = nullptr;      // atomLabelWidth characters per atom
    int atomLabelWidth = 0;
    double energy = 0.0;  // hartree, valid when hasEnergy
    bool hasEnergy = false;
    int atomCount = 0;
    std::vector<std::string_view> nameStack;  // labels under evaluation (views into the formula)
    const char* cursor = nullptr;
    double countResult = 0.0;
    double count2Result = 0.0;
    int depth = 0;  // nesting of parentheses and arguments

    // Grammar.
    int parseFormula(double* value);
    int parseExpression(double* value);
    int parseFactor(double* value);
    int applyLevels(double* value, int levels);  // the first `levels` operator levels, tightest first
    int readLabelFactor(double* value);

    // Primaries after "@".
    int evalFormulaPrimary(double* value);
    int readArgument(double* value);  // "(" expression ")"
    int evalMathFunction(int which, double* value);
    int evalFit(double* value);
    int evalWeight(double* value);
    int evalDistance(double* value);
    int evalOrbitalEnergy(bool beta, bool lumo, double* value);

    // Atom and geometry functions.
    int findAtomByLabel(std::string_view name) const;  // 0-based, or -1
    int readAtomPosition(const double** position);
    int readAtomList(int count, const double** positions);  // "(" labels separated by "," ")"
    int evalAtomCharge(const char* record, double* value);
    int evalAngle(double* value);
    int evalDihedral(bool to360, double* value);

    // Property-record fetches. fetchCell: 0 with the value, kFormulaPending for a missing cell,
    // kFormulaFailed for one that holds text.
    int fetchCell(const char* record, int row, int col, double* value) const;
    // The record's row count for index -2, its second count for -3; false for other indices or a record
    // without rows.
    bool fetchCount(const char* record, int index, double* value);
    int fetchRecordValue(const char* record, double* value);
    int fetchLogPRecord(const char* record, double* value);
    int fetchAqueousSolvation(double* value);
    int sumEntropyRecords(double* value);
    int evalPropFunction(double* value);

    // Shared readers: a word or quoted name at the cursor (1 or 2 when there is none); the end of the text
    // at the cursor; one expected character.
    int readName(std::string_view* name);
    bool atEnd() const { return *cursor == '\0'; }
    int expect(char c);
    int openParen();  // "(" with more text after it
    int readSignedNumber(bool skipBlanks, double* value);
};

// Evaluates a formula for a molecule, or without one (no atoms, the global property list); molecule and
// outcome may be null, outcome receives at most kFormulaTextMax characters and a terminator.
int evalPropFormula(const char* formula, char* outcome, int flag, double* value, MmMolecule* mol);

}  // namespace zq::properties
