// The formula language: numbers, + - * / ^, parentheses and "@" names of molecule quantities, with vectors
// combined element by element. Formulas come from documents and users, so length and nesting are bounded.
#include "core/sheet/formula_parser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/base/base.h"
#include "core/molecule/molecule.h"
#include "core/sheet/backbone.h"

void CValue::SetDouble(double x) {
    Clear();
    kind_ = kDouble;
    number_ = x;
}

void CValue::SetDoubleVector(std::vector<double> v) {
    Clear();
    kind_ = kVector;
    vector_ = std::move(v);
}

void CValue::SetText(const std::string& text) {
    Clear();
    kind_ = kText;
    text_ = text;
}

bool CValue::GetDouble(double& x) const {
    if (kind_ != kDouble) return false;
    x = number_;
    return true;
}

bool CValue::GetRows(int& rows) const {
    if (kind_ != kVector) return false;
    rows = static_cast<int>(vector_.size());
    return true;
}

bool CValue::GetDoubleVector(size_t k, double& x) const {
    if (kind_ != kVector || k >= vector_.size()) return false;
    x = vector_[k];
    return true;
}

namespace {

// A number or a column of numbers while a formula is evaluated.
struct Operand {
    bool isVector = false;
    double x = 0;
    std::vector<double> v;
};

class Evaluator {
public:
    // `current`: whether the molecule's results describe it (read before its lock is taken).
    Evaluator(const CMolecule* molecule, const std::string& text, bool current)
        : mol_(molecule), current_(current), s_(text) {}

    int run(Operand& out) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == '=') ++pos_;
        if (!expression(out)) return status_;
        skip();
        if (pos_ != s_.size()) return fail(kFormulaSyntax, Format("unexpected \"%c\"", s_[pos_]));
        return kFormulaOk;
    }
    const std::string& error() const { return error_; }

private:
    // Counts one level of nesting for as long as it lives.
    struct Level {
        explicit Level(int& depth) : depth_(depth) { ++depth_; }
        ~Level() { --depth_; }
        int& depth_;
    };

    int fail(int status, const std::string& why) {
        if (status_ == kFormulaOk) {
            status_ = status;
            error_ = Format("%s at character %zu of the formula.", why.c_str(), pos_ + 1);
        }
        return status_;
    }
    bool tooDeep() {
        if (depth_ <= kMaxFormulaDepth) return false;
        fail(kFormulaTooDeep, Format("the formula nests deeper than %d levels", kMaxFormulaDepth));
        return true;
    }
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool accept(char c) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool combine(Operand& a, const Operand& b, char op) {
        auto apply = [op](double x, double y) {
            switch (op) {
            case '+': return x + y;
            case '-': return x - y;
            case '*': return x * y;
            case '/': return x / y;
            default: return std::pow(x, y);
            }
        };
        if (a.isVector && b.isVector && a.v.size() != b.v.size())
            return fail(kFormulaBadArgument, Format("columns of %zu and %zu values are combined", a.v.size(), b.v.size())),
                   false;
        if (!a.isVector && !b.isVector) {
            a.x = apply(a.x, b.x);
            return true;
        }
        if (!a.isVector) {
            a.isVector = true;
            a.v.assign(b.v.size(), a.x);
        }
        for (size_t i = 0; i < a.v.size(); ++i) a.v[i] = apply(a.v[i], b.isVector ? b.v[i] : b.x);
        return true;
    }

    // Operands of `next` joined by the operators in `ops`, left to right.
    bool chain(Operand& out, const char* ops, bool (Evaluator::*next)(Operand&)) {
        if (!(this->*next)(out)) return false;
        for (;;) {
            skip();
            if (pos_ >= s_.size() || s_[pos_] == '\0' || !std::strchr(ops, s_[pos_])) return true;
            const char op = s_[pos_++];
            Operand rhs;
            if (!(this->*next)(rhs) || !combine(out, rhs, op)) return false;
        }
    }
    bool expression(Operand& out) {
        Level level(depth_);
        return !tooDeep() && chain(out, "+-", &Evaluator::term);
    }
    bool term(Operand& out) { return chain(out, "*/", &Evaluator::unary); }
    // Signs bind looser than powers: -2^2 is -4.
    bool unary(Operand& out) {
        Level level(depth_);
        if (tooDeep()) return false;
        if (accept('-')) {
            if (!unary(out)) return false;
            Operand minusOne;
            minusOne.x = -1;
            return combine(out, minusOne, '*');
        }
        if (accept('+')) return unary(out);
        return power(out);
    }
    bool power(Operand& out) {
        if (!primary(out)) return false;
        if (!accept('^')) return true;
        Operand rhs;
        return unary(rhs) && combine(out, rhs, '^');
    }
    bool primary(Operand& out) {
        skip();
        if (pos_ >= s_.size()) return fail(kFormulaSyntax, "the formula ends where a value is expected"), false;
        const char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            if (!expression(out)) return false;
            if (!accept(')')) return fail(kFormulaSyntax, "\")\" expected"), false;
            return true;
        }
        if (c == '@') {
            ++pos_;
            return named(out);
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number(out);
        return fail(kFormulaSyntax, Format("unexpected \"%c\"", c)), false;
    }
    // Digits, an optional fraction and an optional exponent; nothing else strtod would take (hex, "inf").
    bool number(Operand& out) {
        const size_t start = pos_;
        auto digits = [&] {
            size_t n = 0;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_, ++n;
            return n;
        };
        size_t n = digits();
        if (pos_ < s_.size() && s_[pos_] == '.') ++pos_, n += digits();
        if (n == 0) return fail(kFormulaSyntax, "a number has no digits"), false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (digits() == 0) return fail(kFormulaSyntax, "an exponent has no digits"), false;
        }
        out.x = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
        return true;
    }
    std::string word() {
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // An atom label: a quoted text (backslash escapes, as QuoteString writes it) or a word.
    bool label(std::string& out) {
        skip();
        if (pos_ < s_.size() && s_[pos_] == '"') {
            for (++pos_; pos_ < s_.size() && s_[pos_] != '"'; ++pos_) {
                if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
                out += s_[pos_];
            }
            if (pos_ >= s_.size()) return fail(kFormulaSyntax, "a quoted label is not closed"), false;
            ++pos_;
            return true;
        }
        out = word();
        if (out.empty()) return fail(kFormulaSyntax, "an atom label is expected"), false;
        return true;
    }
    bool needMolecule(const std::string& name) {
        if (mol_) return true;
        return fail(kFormulaBadArgument, "@" + name + " needs a molecule"), false;
    }
    bool property(const std::string& propName, int atom, double& value) {
        for (const CProperty& p : mol_->GetProperties())
            if (p.IsNumber() && p.GetAtom() == atom && CompareNoCase(p.GetName(), propName) == 0) {
                value = p.GetRawValue();
                return true;
            }
        return false;
    }

    bool named(Operand& out) {
        const size_t at = pos_;
        const std::string name = ToUpper(word());
        if (name.empty()) return fail(kFormulaSyntax, "a name is expected after \"@\""), false;
        if (name == "PI") return out.x = M_PI, true;
        if (name == "HART2KJ") return out.x = kHartreeToKJ, true;
        if (name == "ENERGY") {
            // The energy of the molecule's last calculation, hartree.
            if (!needMolecule("energy")) return false;
            if (!current_) return fail(kFormulaNotAvailable, "the energy is pending: an analysis is needed"), false;
            if (!property("ENERGY", -1, out.x)) return fail(kFormulaNotAvailable, "no energy has been calculated"), false;
            return true;
        }
        if (name == "PHI" || name == "PSI" || name == "SEC") {
            if (!needMolecule(ToUpper(name))) return false;
            BackboneTable t = GetBackboneTable(*mol_);
            out.isVector = true;
            out.v = std::move(name == "PHI" ? t.phi : name == "PSI" ? t.psi : t.sec);
            return true;
        }
        if (name == "ELECTROSTATIC" || name == "MULLIKEN") {
            const bool esp = name == "ELECTROSTATIC";
            std::string atomLabel;
            if (!accept('(')) return fail(kFormulaSyntax, "\"(\" expected"), false;
            if (!label(atomLabel)) return false;
            if (!accept(')')) return fail(kFormulaSyntax, "\")\" expected"), false;
            if (!needMolecule(esp ? "electrostatic" : "mulliken")) return false;
            int index = -1;
            for (size_t i = 0; i < mol_->NumberOfAtoms() && index < 0; ++i)
                if (mol_->GetAtom(i)->GetLabel() == atomLabel) index = static_cast<int>(i);
            if (index < 0) return fail(kFormulaBadArgument, "no atom is labelled " + QuoteString(atomLabel)), false;
            if (!current_)
                return fail(kFormulaNotAvailable, "the charges are pending: an analysis is needed"), false;
            if (!mol_->GetAtomCharge(esp ? "ESPCHARGES" : "MULCHARGES", static_cast<size_t>(index), out.x))
                return fail(kFormulaNotAvailable, esp ? "no electrostatic charges have been calculated"
                                                      : "no Mulliken charges have been calculated"),
                       false;
            return true;
        }
        static const struct {
            const char* name;
            double (*f)(double);
        } kFunctions[] = {{"SQRT", std::sqrt}, {"ABS", std::fabs}, {"EXP", std::exp}, {"LN", std::log}};
        for (const auto& fn : kFunctions) {
            if (name != fn.name) continue;
            if (!accept('(')) return fail(kFormulaSyntax, "\"(\" expected"), false;
            if (!expression(out)) return false;
            if (!accept(')')) return fail(kFormulaSyntax, "\")\" expected"), false;
            if (out.isVector)
                for (double& x : out.v) x = fn.f(x);
            else
                out.x = fn.f(out.x);
            return true;
        }
        pos_ = at;
        return fail(kFormulaUnknownName, "unknown name @" + name), false;
    }

    const CMolecule* mol_;
    bool current_;
    const std::string& s_;
    size_t pos_ = 0;
    int depth_ = 0;
    int status_ = kFormulaOk;
    std::string error_;
};

}  // namespace

int CParser::Parse(const CMolecule* molecule, const std::string& formula, CValue& value) {
    value.Clear();
    error_.clear();
    if (formula.size() > kMaxFormulaLength) {
        error_ = Format("The formula has %zu characters; at most %zu are read.", formula.size(), kMaxFormulaLength);
        return kFormulaTooLong;
    }
    Evaluator e(molecule, formula, !molecule || molecule->ResultsCurrent());
    Operand out;
    int status;
    if (molecule) {
        std::lock_guard<std::mutex> lock(molecule->GetMutex());
        status = e.run(out);
    } else {
        status = e.run(out);
    }
    if (status != kFormulaOk) {
        error_ = e.error();
        error_[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error_[0])));
        return status;
    }
    if (out.isVector) value.SetDoubleVector(std::move(out.v));
    else value.SetDouble(out.x);
    return kFormulaOk;
}

std::string CParser::FormulaResult(const CValue& value, int result, const std::string& format) const {
    if (result == kFormulaNotAvailable) return "Not Available";
    if (result != kFormulaOk) return "Error: " + error_;
    auto number = [&format](double x) {
        char text[128];
        std::snprintf(text, sizeof text, format.c_str(), x);
        return std::string(text);
    };
    double x = 0;
    if (value.GetDouble(x)) return number(x);
    if (value.IsDoubleVector()) {
        std::string text;
        for (double v : value.GetVector()) text += (text.empty() ? "" : ", ") + number(v);
        return text;
    }
    return value.GetText();
}

int CQuorParser::FormulaParse(const CMolList* document, int row, int column, const std::string& name,
                              const std::string& formula, CValue& value) {
    const CMolecule* molecule = nullptr;
    if (document) molecule = row < 0 ? document->GetFocus() : document->GetMolecule(static_cast<size_t>(row));
    int status = kFormulaBadArgument;
    if (molecule) {
        status = Parse(molecule, formula, value);
    } else {
        value.Clear();
        error_ = Format("The document has no molecule %d.", row + 1);
    }
    if (status != kFormulaOk && !name.empty()) error_ = Format("%s (column %d): ", name.c_str(), column + 1) + error_;
    return status;
}
