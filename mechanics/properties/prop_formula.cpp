// The property-formula evaluator: the entry behind getMmProp, the grammar of numbers, labels, parentheses
// and the seven operator levels, and the readers the primaries share.
#include "mechanics/properties/prop_formula.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::properties {

namespace {

// Evaluates a text formula to a number and a display text by recursive descent over a single
// cursor. evalPropFormula prepares the text and the molecule's data, then parseFormula reads a
// first factor and applyLevels folds the operators that follow, tightest level first. Parentheses
// lead back through parseExpression, which limits the nesting. The parsing methods return a
// status, and a status other than kFormulaOk ends the evaluation and selects the text shown in
// place of a number.
constexpr double kNoEnergy = 1e38;       // the driver's mark of an energy not computed
constexpr size_t kUnprefixedMax = 1022;  // characters of a formula given without its "="

// Compares ASCII ranges directly, so the locale has no influence and negative char values are
// harmless, unlike with the functions of <cctype>.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the decimal number at p: an optional sign, digits with an optional point and fraction (or a
// point and digits), and an optional exponent with an optional sign; 0 when none begins there.
size_t decimalLength(const char* p) {
    size_t n = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    size_t digits = 0;
    while (isDigit(p[n])) ++n, ++digits;
    if (p[n] == '.') {
        ++n;
        while (isDigit(p[n])) ++n, ++digits;
    }
    // A sign or a point alone is no number.
    if (digits == 0) return 0;
    if (p[n] == 'e' || p[n] == 'E') {
        size_t e = n + 1;
        if (p[e] == '+' || p[e] == '-') ++e;
        // The exponent counts only when a digit follows it: "2e+" has length 1, and the "e+" is
        // left for the caller to reject.
        if (isDigit(p[e])) {
            while (isDigit(p[e])) ++e;
            n = e;
        }
    }
    return n;
}

// Decimal order of magnitude of a number the conversion found out of range: positive for an overflow.
long long decimalOrder(const char* p, const char* end) {
    long long order = 0;
    bool seenNonZero = false, afterPoint = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (isDigit(*p)) {
            if (*p != '0') seenNonZero = true;
            if (seenNonZero && !afterPoint) ++order;
            if (!seenNonZero && afterPoint) --order;
        }
    }
    long long exponent = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // The cap keeps a very long exponent from overflowing.
        for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    return order + exponent;
}

// The number of n characters at p, read without regard to the process's locale.
double convertDecimal(const char* p, size_t n) {
    const char* end = p + n;
    const bool negative = *p == '-';
    // from_chars does not accept a leading plus, so the sign is taken off here and applied at the
    // end.
    if (*p == '+' || *p == '-') ++p;
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    // from_chars leaves v unchanged when out of range and does not tell overflow from underflow,
    // so the order of magnitude decides between infinity and zero.
    if (r.ec == std::errc::result_out_of_range)
        v = decimalOrder(p, end) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
}

// Operator levels, tightest first: power, product, sum, comparison, equality, and, or.
enum Level { kPower = 1, kProduct, kSum, kCompare, kEquality, kAnd, kOr };

enum Op {
    kNoOp,
    kPow,
    kMul,
    kDiv,
    kAdd,
    kSub,
    kLess,
    kLessEq,
    kGreater,
    kGreaterEq,
    kEq,
    kNotEq,
    kAndOp,
    kOrOp
};

// The operator of the level at p and its length; kNoOp when there is none. For a lone "=" or "!" the
// length is 0 and bad is set: 2 at the end of the text, else 1.
Op levelOperator(int level, const char* p, int* length, int* bad) {
    *length = 1;
    *bad = 0;
    switch (level) {
        case kPower:
            return *p == '^' ? kPow : kNoOp;
        case kProduct:
            return *p == '*' ? kMul : *p == '/' ? kDiv : kNoOp;
        case kSum:
            return *p == '+' ? kAdd : *p == '-' ? kSub : kNoOp;
        case kCompare:
            if (*p != '<' && *p != '>') return kNoOp;
            // Looking one character ahead is allowed because p[0] is not the terminator.
            if (p[1] == '=') *length = 2;
            return *p == '<' ? (*length == 2 ? kLessEq : kLess) : (*length == 2 ? kGreaterEq : kGreater);
        case kEquality:
            if (*p != '=' && *p != '!') return kNoOp;
            if (p[1] != '=') {
                *bad = p[1] == '\0' ? kFormulaEnded : kFormulaBadChar;
                return kNoOp;
            }
            *length = 2;
            return *p == '=' ? kEq : kNotEq;
        case kAnd:
            return *p == '&' ? kAndOp : kNoOp;
        case kOr:
            return *p == '|' ? kOrOp : kNoOp;
        default:
            return kNoOp;
    }
}

double truth(bool b) {
    return b ? 1.0 : 0.0;
}

// Both operands are already evaluated, so "&" and "|" do not skip their right side. A NaN compares
// unequal to zero and therefore counts as true in them, while "==" is an exact comparison.
double combine(Op op, double l, double r) {
    switch (op) {
        case kPow:
            return std::pow(l, r);
        case kMul:
            return l * r;
        case kDiv:
            return l / r;
        case kAdd:
            return l + r;
        case kSub:
            return l - r;
        case kLess:
            return truth(l < r);
        case kLessEq:
            return truth(l <= r);
        case kGreater:
            return truth(l > r);
        case kGreaterEq:
            return truth(l >= r);
        case kEq:
            return truth(l == r);
        case kNotEq:
            return truth(l != r);
        case kAndOp:
            return truth(l != 0.0 && r != 0.0);
        case kOrOp:
            return truth(l != 0.0 || r != 0.0);
        default:
            return l;
    }
}

// Copies at most kFormulaTextMax characters and a terminator.
void putText(char* out, const char* text) {
    const size_t n = strnlen(text, kFormulaTextMax);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

const char* formulaStatusText(int status) {
    // Indexed by the status code, so the order of the texts must follow that of the codes.
    // Anything outside the table reads "Bad formula".
    static const char* const kTexts[] = {
        "",           "Bad formula", "Bad formula", "Function?",   "Pending", "Label?",        " ",
        "Recursive!", "Domain!",     "Huge!",       "Bad Number!", "Failed!", "Not Displayed", "N/A"};
    return status > 0 && status <= kFormulaNotApplicable ? kTexts[status] : "Bad formula";
}

// The cursor moves only on a match. The end of the text gets its own status, so an incomplete
// formula can be told from a wrong character.
int PropFormula::expect(char c) {
    if (atEnd()) return kFormulaEnded;
    if (*cursor != c) return kFormulaBadChar;
    ++cursor;
    return kFormulaOk;
}

int PropFormula::openParen() {
    const int status = expect('(');
    if (status != kFormulaOk) return status;
    return atEnd() ? kFormulaEnded : kFormulaOk;
}

// The name is a view into the formula text without its quotes, valid only as long as that text. A
// quoted name may hold any character except a quote, and may be empty.
int PropFormula::readName(std::string_view* name) {
    const char* start = cursor;
    if (isLetter(*cursor)) {
        ++cursor;
        while (isLetter(*cursor) || isDigit(*cursor) || *cursor == '_') ++cursor;
        *name = std::string_view(start, static_cast<size_t>(cursor - start));
        return kFormulaOk;
    }
    if (*cursor == '"') {
        const char* close = std::strchr(cursor + 1, '"');
        if (!close) {
            // With no closing quote the rest of the text is used up, so the cursor stands at the
            // end.
            cursor += std::strlen(cursor);
            return kFormulaEnded;
        }
        *name = std::string_view(cursor + 1, static_cast<size_t>(close - cursor - 1));
        cursor = close + 1;
        return kFormulaOk;
    }
    return atEnd() ? kFormulaEnded : kFormulaBadChar;
}

int PropFormula::readSignedNumber(bool skipBlanks, double* value) {
    const char* start = cursor;
    const char* p = cursor;
    if (skipBlanks)
        while (isSpace(*p)) ++p;
    const size_t n = decimalLength(p);
    if (n == 0) {
        // Blanks skipped before a failed read are given back. A lone sign is then passed over, so
        // "+" reports the end of the text and "+x" a bad character at the x.
        cursor = start;
        if (*cursor != '+' && *cursor != '-') return kFormulaBadChar;
        ++cursor;
        return atEnd() ? kFormulaEnded : kFormulaBadChar;
    }
    *value = convertDecimal(p, n);
    cursor = p + n;
    return kFormulaOk;
}

int PropFormula::readLabelFactor(double* value) {
    std::string_view label;
    const int status = readName(&label);
    if (status != kFormulaOk) return status;
    (void)value;
    // Labels have no values; a label already under evaluation is a recursion. Over-long labels name nothing.
    if (label.size() > kFormulaLabelMax) return kFormulaNoLabel;
    for (std::string_view open : nameStack)
        if (open == label) return kFormulaRecursive;
    nameStack.push_back(label);
    nameStack.pop_back();
    return kFormulaNoLabel;
}

// Blanks are not skipped here or between operators, so "1 + 2" ends as a bad character. After a
// minus the number may carry its own sign: "--3" reads -3 and negates it to 3.
int PropFormula::parseFactor(double* value) {
    bool negate = false;
    if (*cursor == '-') {
        ++cursor;
        if (atEnd()) return kFormulaEnded;
        negate = true;
    }
    const char c = *cursor;
    int status;
    if (c == '@') {
        ++cursor;
        if (atEnd()) return kFormulaEnded;
        status = evalFormulaPrimary(value);
    } else if (isDigit(c) || c == '.' || c == '+' || c == '-') {
        status = readSignedNumber(false, value);
    } else if (isLetter(c) || c == '"') {
        status = readLabelFactor(value);
    } else if (c == '(') {
        ++cursor;
        if (atEnd()) return kFormulaEnded;
        status = parseExpression(value);
        if (status == kFormulaOk) status = expect(')');
    } else {
        return kFormulaBadChar;
    }
    // The minus belongs to the factor and is applied before any operator, so "-2^2" is 4, not -4.
    if (status == kFormulaOk && negate) *value = -*value;
    return status;
}

// Folds operators from the left. For "2+3*4" the sum level reads 3 as its right operand, the
// nested call with the levels below turns it into 12, and the result is 14. Equal operators group
// leftwards, so "2^3^2" is 64.
int PropFormula::applyLevels(double* value, int levels) {
    for (int level = kPower; level <= levels; ++level) {
        for (;;) {
            int length = 0, bad = 0;
            const Op op = levelOperator(level, cursor, &length, &bad);
            if (bad) return bad;
            if (op == kNoOp) break;
            cursor += length;
            if (atEnd()) return kFormulaEnded;
            double right = 0.0;
            int status = parseFactor(&right);
            if (status == kFormulaOk) status = applyLevels(&right, level - 1);
            if (status != kFormulaOk) return status;
            *value = combine(op, *value, right);
        }
    }
    return kFormulaOk;
}

int PropFormula::parseExpression(double* value) {
    // Bounds the recursion, so deeply nested parentheses give a status instead of exhausting the
    // stack. There is no return between the increment and the decrement, so an error status leaves
    // the depth balanced.
    if (depth >= kFormulaMaxDepth) return kFormulaBadChar;
    ++depth;
    int status = parseFactor(value);
    if (status == kFormulaOk) status = applyLevels(value, kOr);
    --depth;
    return status;
}

int PropFormula::parseFormula(double* value) {
    if (*cursor != '=') return kFormulaBadChar;
    ++cursor;
    int status = parseFactor(value);
    if (status == kFormulaOk) status = applyLevels(value, kOr);
    // Whatever remains after a complete expression is an error: in "=2)" the parenthesis is left
    // over.
    if (status == kFormulaOk && !atEnd()) status = kFormulaBadChar;
    return status;
}

int evalPropFormula(const char* formula, char* text, int /*flag*/, double* value, MmMolecule* mol) {
    // A formula without its "=" is read as "=" and its first characters.
    char prefixed[kUnprefixedMax + 2];
    const char* source = formula ? formula : "";
    if (source[0] != '=') {
        const size_t n = strnlen(source, kUnprefixedMax);
        prefixed[0] = '=';
        std::memcpy(prefixed + 1, source, n);
        prefixed[n + 1] = '\0';
        source = prefixed;
    }

    // One evaluator per call: getMmProp is exported to callers on any thread.
    PropFormula f;
    if (mol) {
        f.molecule = mol;
        f.propList = mol->propList.get();
        const size_t width = mol->labelWidth > 0 ? static_cast<size_t>(mol->labelWidth) : 0;
        size_t atoms = mol->nAtoms > 0 ? static_cast<size_t>(mol->nAtoms) : 0;
        // The atom count is the smallest that coordinates, labels and atomic numbers all cover, so
        // an index below it fits each array. A label width of zero gives no atoms.
        atoms = std::min(atoms, mol->coords.size() / 3);
        atoms = std::min(atoms, width ? mol->atomLabels.size() / width : 0);
        atoms = std::min(atoms, mol->atomicNumber.size());
        f.atomCount = static_cast<int>(atoms);
        f.coords = mol->coords.data();
        f.atomLabels = mol->atomLabels.data();
        f.atomLabelWidth = static_cast<int>(width);
        // The energy of the last calculation, when one set up the force field and left a value.
        if (mol->forceField && std::isfinite(mol->energy) && std::fabs(mol->energy) < kNoEnergy) {
            f.energy = mol->energy * kKcalToHartree;
            f.hasEnergy = true;
        }
    }

    char own[64];
    char* out = text ? text : own;
    if (value) *value = 0.0;
    f.cursor = source;

    double result = 0.0;
    int status;
    // Reached for a null formula, an empty one and a bare "=".
    if (source[1] == '\0') {
        status = kFormulaEmpty;
    } else {
        try {
            status = f.parseFormula(&result);
        } catch (const std::bad_alloc&) {
            putText(out, "Init Error");
            return kFormulaBadChar;
        }
    }

    if (status == kFormulaOk) {
        // Stored before the check below, so a result such as 1/0 leaves infinity in the value
        // while the status is kFormulaHuge.
        if (value) *value = result;
        char formatted[64];
        // The # flag keeps the point and trailing zeros, so 14 is shown as "14.0000000". Searching
        // the text for "nan" and "inf" also catches their negative forms.
        std::snprintf(formatted, sizeof formatted, "%#.9g", result);
        if (std::strstr(formatted, "nan")) {
            status = kFormulaNotNumber;
        } else if (std::strstr(formatted, "inf")) {
            status = kFormulaHuge;
        } else {
            putText(out, formatted);
        }
    }
    if (status != kFormulaOk) putText(out, formulaStatusText(status));
    return status;
}

}  // namespace zq::properties
