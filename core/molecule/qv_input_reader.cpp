// The engine input read back into a molecule, for folders that hold no "model" (conformer folders the
// engine writes, analysis folders): keyword lines, title, charge line, atoms with labels and charge hints,
// "ENDCART", then bonds from "BONDS" or the engine's "HESSIAN" section and labels from "ATOMLABELS". Every
// count and index is checked against what the text holds; a bad line refuses the whole text.
#include <cmath>
#include <cstdlib>

#include "core/base/elements.h"
#include "core/molecule/molecule.h"
#include "core/results/archive_text.h"
#include "runtime/charge_line.h"
#include "runtime/decimal_number.h"

namespace {

constexpr int kHintChargeBase = -5000;  // a hint of -5000 - 360 q sets formal charge q
constexpr double kHintChargeStep = 360.0;
constexpr long kHintChargeFirst = -3000, kHintChargeLast = -6999;  // the engine's charge hints
constexpr double kMaxCoordinate = 1.0e6;  // Å
constexpr size_t kLabelBytes = 31;

struct Lines {
    std::vector<std::string> lines;
    size_t at = 0;
    bool next(std::string& line) {
        if (at >= lines.size()) return false;
        line = lines[at++];
        return true;
    }
};

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Numbers by the engine reader's rule: decimal as written (no "0x10", "inf" or locale's decimal comma).
bool toInt(const std::string& w, long& v) {
    long long n = 0;
    if (!zq::runtime::readDecimalIntegerWord(w, &n)) return false;
    v = static_cast<long>(n);
    return n > -100000000 && n < 100000000;
}

bool toReal(const std::string& w, double& v) {
    return zq::runtime::readDecimalRealWord(w, &v) && std::isfinite(v) && std::fabs(v) < kMaxCoordinate;
}

// The first line (from 1) holding a NUL byte or a carriage return other than its line end, with what it
// holds; 0 when none does. Either would end a number or a word early: the engine refuses a NUL byte and ends
// a line at a carriage return, so the rest would be read as something else.
size_t lineWithControlByte(const std::vector<std::string>& lines, const char** what) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find('\0') != std::string::npos) return *what = "a NUL byte", i + 1;
        if (lines[i].find('\r') != std::string::npos) return *what = "a carriage return inside it", i + 1;
    }
    return 0;
}

// A quoted label with backslash escapes, from position `pos` (at the opening quote); false when unclosed.
bool quoted(const std::string& line, size_t& pos, std::string& label) {
    label.clear();
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            label += line[++pos];
        } else if (line[pos] == '"') {
            ++pos;
            return true;
        } else {
            label += line[pos];
        }
    }
    return false;
}

struct Atom {
    int z = 0;
    Vec3 pos{};
    std::string label;
    long hint = 0;
};

// "z x y z ["label"] [hint]".
bool atomLine(const std::string& line, Atom& a) {
    const size_t quote = line.find('"');
    std::vector<std::string> w = words(line.substr(0, quote));
    long z = 0;
    if (w.size() < 4 || !toInt(w[0], z) || z < 0 || z > kMaxElement) return false;
    for (int k = 0; k < 3; ++k)
        if (!toReal(w[1 + k], a.pos[k])) return false;
    a.z = static_cast<int>(z);
    std::vector<std::string> rest(w.begin() + 4, w.end());
    if (quote != std::string::npos) {
        if (w.size() != 4) return false;
        size_t pos = quote;
        if (!quoted(line, pos, a.label)) return false;
        if (a.label.size() > kLabelBytes) a.label.resize(kLabelBytes);
        rest = words(line.substr(pos));
    }
    if (rest.size() > 1) return false;
    if (rest.size() == 1 && !toInt(rest[0], a.hint)) return false;
    return true;
}

}  // namespace

bool CMolecule::GetFromQVInput(const std::string& text, CMsgStack& msgs) {
    Lines in;
    in.lines = SplitTextLines(text);
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, Format("The engine input is damaged (line %zu: %s).", in.at, why.c_str()), "QVInput",
                  __LINE__);
        return false;
    };
    const char* held = "";
    if (const size_t bad = lineWithControlByte(in.lines, &held)) {
        in.at = bad;
        return refuse(std::string("it holds ") + held);
    }
    std::string line, keywords, title;
    // Keyword lines: "C " and other "C"-plus-non-letter lines carry on to the next.
    for (;;) {
        if (!in.next(line)) return refuse("it ends in its keywords");
        const bool more = line.size() >= 2 && (line[0] == 'C' || line[0] == 'c') && !std::isalpha(static_cast<unsigned char>(line[1]));
        std::string part = more ? line.substr(1) : line;
        Trim(part);
        if (!part.empty()) keywords += (keywords.empty() ? "" : " ") + part;
        if (!more) break;
    }
    if (!in.next(title)) return refuse("it ends before its title");
    Trim(title);
    if (!in.next(line)) return refuse("it ends before its charge line");
    // The engine's reader's rule, so that both take or refuse the same line.
    zq::runtime::ChargeLine chargeLine;  // a neutral singlet where the line leaves them out
    std::string why;
    if (!zq::runtime::readChargeLine(line.c_str(), &chargeLine, &why)) return refuse("charge line: " + why);
    std::vector<std::string> w;
    std::vector<Atom> atoms;
    for (;;) {
        if (!in.next(line)) return refuse("it ends before \"ENDCART\"");
        if (CompareNoCase(Left(line, 7), "ENDCART") == 0) break;
        Atom a;
        if (!atomLine(line, a)) return refuse("not an atom line");
        atoms.push_back(std::move(a));
    }
    if (atoms.empty()) return refuse("no atoms");
    struct Bond {
        int a, b, order;
    };
    std::vector<Bond> bonds;
    const auto bondLine = [&](const std::vector<std::string>& b) {
        long i = 0, j = 0, order = 1;
        const long n = static_cast<long>(atoms.size());
        if (b.size() < 2 || b.size() > 3 || !toInt(b[0], i) || !toInt(b[1], j) || (b.size() == 3 && !toInt(b[2], order)))
            return false;
        if (i < 1 || j < 1 || i > n || j > n || i == j || order < 0 || order > kBondAromatic) return false;
        bonds.push_back({static_cast<int>(i - 1), static_cast<int>(j - 1), static_cast<int>(order)});
        return true;
    };
    while (in.next(line)) {
        std::string tag = line;
        Trim(tag);
        const std::string upper = ToUpper(tag);
        if (upper == "#ENDMOLE") break;
        if (upper == "BONDS") {
            while (in.next(line) && ToUpper(words(line).empty() ? "" : words(line)[0]) != "END")
                if (!bondLine(words(line))) return refuse("not a bond line");
        } else if (upper == "HESSIAN") {
            // The atoms' codes first, then one "a b order" line per bond.
            size_t codes = 0;
            while (in.next(line)) {
                w = words(line);
                if (!w.empty() && ToUpper(w[0]) == "ENDHESS") break;
                if (codes < atoms.size()) {
                    codes += w.size();
                    continue;
                }
                if (!bondLine(w)) return refuse("not a bond line");
            }
        } else if (upper == "ATOMLABELS") {
            size_t i = 0;
            while (in.next(line)) {
                std::string t = line;
                Trim(t);
                if (ToUpper(t) == "ENDATOMLABELS") break;
                size_t pos = line.find('"');
                std::string label;
                if (pos == std::string::npos || !quoted(line, pos, label)) return refuse("not a label line");
                if (i < atoms.size()) atoms[i++].label = label.substr(0, kLabelBytes);
            }
        }
        // Other sections (constraints, frozen atoms, centres) are the engine's: skipped.
    }

    std::lock_guard<std::mutex> lock(mutex_);
    Snapshot s;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& a = atoms[i];
        Snapshot::Atom sa{};
        sa.z = a.z;
        sa.pos = a.pos;
        const ElementInfo* e = GetElement(a.z);
        sa.label = a.label.empty() ? Format("%s%zu", e ? e->symbol : "X", i + 1) : a.label;
        if (a.hint <= kHintChargeFirst && a.hint >= kHintChargeLast) {
            const double q = (kHintChargeBase - a.hint) / kHintChargeStep;
            const bool whole = std::fabs(q - std::round(q)) < 1e-9;
            sa.charge = whole ? CFraction(static_cast<int>(std::lround(q)))
                              : CFraction(static_cast<int>(std::lround(q * kHintChargeStep)), static_cast<int>(kHintChargeStep));
        }
        s.atoms.push_back(std::move(sa));
    }
    for (const Bond& b : bonds) {
        Snapshot::Link l{};
        l.a = b.a;
        l.b = b.b;
        l.type = b.order;
        l.label = s.atoms[static_cast<size_t>(b.a)].label + "-" + s.atoms[static_cast<size_t>(b.b)].label;
        s.bonds.push_back(std::move(l));
    }
    restore(s);
    name_ = title;
    calcs_.SetKeywords(keywords);
    calcs_.SetCharge(chargeLine.charge);
    calcs_.SetMultiplicity(chargeLine.multiplicity);
    undo_.clear();
    modified_ = 0;
    return true;
}
