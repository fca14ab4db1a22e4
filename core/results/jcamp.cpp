// JCAMP-DX spectra: the infrared spectrum of a JCAMP-DX text as frequencies and intensities.
#include "core/results/jcamp.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/decimal_number.h"

namespace {

constexpr size_t kMaxNumberChars = 40;  // longer digit runs are no number a spectrometer writes

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What an ASDF pseudo-digit stands for: its kind and its leading digit (signed for SQZ and DIF).
enum class Asdf { kNone, kSqz, kDif, kDup };
// `digit` is set for the three real kinds and left alone for kNone. 'B' is a squeezed 2, 'k' a
// difference of -2 and 'T' a duplicate count of 2.
Asdf pseudoDigit(char c, int& digit) {
    if (c == '@') return digit = 0, Asdf::kSqz;
    if (c >= 'A' && c <= 'I') return digit = c - 'A' + 1, Asdf::kSqz;
    if (c >= 'a' && c <= 'i') return digit = -(c - 'a' + 1), Asdf::kSqz;
    if (c == '%') return digit = 0, Asdf::kDif;
    if (c >= 'J' && c <= 'R') return digit = c - 'J' + 1, Asdf::kDif;
    if (c >= 'j' && c <= 'r') return digit = -(c - 'j' + 1), Asdf::kDif;
    // The capitals from S to Z cover the counts 1 to 8, so 9 takes the lower-case s, which lies
    // just past the difference letters j to r.
    if (c >= 'S' && c <= 'Z') return digit = c - 'S' + 1, Asdf::kDup;
    if (c == 's') return digit = 9, Asdf::kDup;
    return Asdf::kNone;
}

// The length is tested before parsing, and a number that overflows to infinity is refused along
// with text that is no number.
bool toNumber(const std::string& text, double& v) {
    if (text.size() > kMaxNumberChars) return false;
    return zq::runtime::readDecimalRealWord(text, &v) && std::isfinite(v);
}

// Label names compare without blanks, dashes, slashes and underscores, in upper case ("DATA TYPE" = "DATATYPE").
std::string labelName(const std::string& raw) {
    std::string name;
    for (char c : raw)
        if (c != ' ' && c != '\t' && c != '-' && c != '/' && c != '_') name += c;
    return ToUpper(name);
}

std::string withoutComment(const std::string& text) {
    const size_t at = text.find("$$");
    std::string v = at == std::string::npos ? text : text.substr(0, at);
    Trim(v);
    return v;
}

// The labelled values a table needs, parsed as they come.
struct Header {
    std::string title, xUnits, yUnits;
    // NAN marks a label that has not been seen, which tableCanStart tests for. The factors default
    // to 1, so a file without them is read unscaled.
    double xFactor = 1, yFactor = 1, firstX = NAN, lastX = NAN, deltaX = NAN;
    long long points = -1;
};

// The table's running state: raw ordinates, the line end of the last line and the expected abscissae.
class TableReader {
public:
    // Keeps references to the header and the ordinates, so both must outlive the reader and the
    // header must not change under it. The step divides by the intervals, not the points: 5 points
    // from 400 to 800 are 100 apart.
    TableReader(const Header& h, std::vector<double>& y) : h_(h), y_(y) {
        step_ = h.points > 1 ? (h.lastX - h.firstX) / double(h.points - 1) : 0.0;
    }
    // Decodes one table line, checks it against the points read so far and appends its ordinates.
    // y_ and lastDif_ change after the last check, so a refused line leaves nothing behind.
    bool line(const std::string& text, std::string& why) {
        std::vector<double> values;
        bool endsInDif = false;
        // The longest acceptable line holds the abscissa, a Y-check value and all the points,
        // hence the 2.
        const size_t room = size_t(h_.points) + 2;  // with the abscissa and a Y-check value; the count below
        if (!DecodeAsdfLine(text, values, endsInDif, why, room, true)) return false;
        // A blank or comment line is skipped and leaves lastDif_ as it was, so the Y-check is
        // still due on the next line with numbers.
        if (values.empty()) return true;
        size_t first = 1, index = y_.size();
        if (lastDif_ && values.size() > 1) {
            // A line after one that ended in a difference repeats that line's last ordinate.
            const double last = y_.back(), check = values[1];
            if (std::fabs(check - last) > 1e-9 * std::max(1.0, std::fabs(last)))
                return fail(why, Format("its Y-check value %.10g differs from the last ordinate %.10g", check, last));
            // The check value is not stored again, and the line's abscissa belongs to the repeated
            // point. With 10 ordinates read, a line of abscissa, check and two new values is
            // compared with point index 9 and brings the total to 12.
            first = 2;
            index = y_.size() - 1;
        }
        const double x = values[0] * h_.xFactor, expected = h_.firstX + double(index) * step_;
        if (!std::isfinite(x)) return fail(why, Format("its abscissa %.10g times ##XFACTOR= is not a finite number", values[0]));
        // Abscissae are often written rounded to whole raw units.
        const double tolerance = 0.5 * std::fabs(step_) + 0.5 * std::fabs(h_.xFactor) + 1e-9 * std::fabs(expected);
        // Written as a negated <= so that a NaN on either side refuses the line.
        if (!(std::fabs(x - expected) <= tolerance))
            return fail(why, Format("its abscissa %.10g is not that of point %zu (%.10g)", x, index + 1, expected));
        if (y_.size() + values.size() - first > size_t(h_.points))
            return fail(why, Format("it holds more than the %lld points of ##NPOINTS", h_.points));
        // Tests the scaled ordinates while the line is still known; ReadJCampSpectrum relies on
        // this when it multiplies by YFACTOR at the end.
        for (size_t k = first; k < values.size(); ++k)
            if (!std::isfinite(values[k] * h_.yFactor))
                return fail(why, Format("its ordinate %.10g times ##YFACTOR= %.10g is not a finite number", values[k],
                                        h_.yFactor));
        // The ordinates are stored unscaled, because the Y-check value of the next line is in raw
        // units too.
        y_.insert(y_.end(), values.begin() + long(first), values.end());
        lastDif_ = endsInDif;
        return true;
    }

private:
    static bool fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }
    const Header& h_;
    std::vector<double>& y_;
    double step_ = 0;
    bool lastDif_ = false;
};

// Stores one label's value. Labels it does not know are accepted and ignored, and a repeated label
// overwrites the earlier value.
bool parseHeaderValue(Header& h, const std::string& name, const std::string& value, std::string& why) {
    const auto real = [&](double& v) {
        if (toNumber(value, v)) return true;
        why = "##" + name + "= is not a number";
        return false;
    };
    // In the factor branches the comma expression sets the reason and yields false, so a factor of
    // 0 is refused in the same statement that reads it.
    if (name == "TITLE") h.title = value;
    else if (name == "XUNITS") h.xUnits = labelName(value);
    else if (name == "YUNITS") h.yUnits = ToUpper(value);
    else if (name == "XFACTOR") return real(h.xFactor) && (h.xFactor != 0 || (why = "##XFACTOR= is 0", false));
    else if (name == "YFACTOR") return real(h.yFactor) && (h.yFactor != 0 || (why = "##YFACTOR= is 0", false));
    else if (name == "FIRSTX") return real(h.firstX);
    else if (name == "LASTX") return real(h.lastX);
    else if (name == "DELTAX") return real(h.deltaX);
    else if (name == "NPOINTS") {
        double n = 0;
        if (!real(n)) return false;
        // The range is tested in double before the conversion, so the cast below cannot overflow.
        if (!(n >= 1 && n <= double(kMaxJCampPoints) && n == std::floor(n))) {
            why = Format("##NPOINTS= is not a count from 1 to %lld", kMaxJCampPoints);
            return false;
        }
        h.points = static_cast<long long>(n);
    }
    return true;
}

// Checks the labels a table needs before its first line.
bool tableCanStart(const Header& h, const std::string& form, std::string& why) {
    std::string f;
    for (char c : form)
        if (c != ' ' && c != '\t') f += c;
    if (ToUpper(f) != "(X++(Y..Y))") return why = "only (X++(Y..Y)) tables are read, not \"" + form + "\"", false;
    if (std::isnan(h.firstX) || std::isnan(h.lastX) || h.points < 0)
        return why = "##FIRSTX=, ##LASTX= and ##NPOINTS= must come before the table", false;
    if (h.points == 1) {
        if (h.firstX != h.lastX) return why = "one point with two different abscissae", false;
        return true;
    }
    // More than one point: a spacing that is finite, not zero and runs from FIRSTX to LASTX (either way).
    const double range = h.lastX - h.firstX;
    // Two finite ends can still have a difference beyond the range of double.
    if (!std::isfinite(range)) return why = "the range from ##FIRSTX= to ##LASTX= is not a finite number", false;
    // The second test catches a range that is not 0 itself but becomes 0 when divided by the
    // number of intervals.
    if (range == 0 || range / double(h.points - 1) == 0)
        return why = Format("##FIRSTX= and ##LASTX= leave no spacing between %lld points", h.points), false;
    if (!std::isnan(h.deltaX)) {
        const double step = range / double(h.points - 1);
        if (h.deltaX == 0) return why = Format("##DELTAX= is 0 for %lld points", h.points), false;
        if ((h.deltaX > 0) != (range > 0))
            return why = Format("##DELTAX= %.10g runs against ##FIRSTX= %.10g to ##LASTX= %.10g", h.deltaX, h.firstX,
                                h.lastX), false;
        // The spacing may differ by a thousandth: for a step of 2 a DELTAX of 2.001 passes and
        // 2.01 does not.
        if (std::fabs(h.deltaX - step) > 1e-3 * std::fabs(step) + 1e-12)
            return why = Format("##DELTAX= %.10g disagrees with the range (%.10g)", h.deltaX, step), false;
    }
    return true;
}

// The abscissae in 1/cm from the header's range.
bool abscissae(const Header& h, size_t n, std::vector<double>& x, std::string& why) {
    const double step = n > 1 ? (h.lastX - h.firstX) / double(n - 1) : 0.0;
    const bool micrometres = h.xUnits == "MICROMETERS" || h.xUnits == "MICRONS";
    // labelName has taken the slash out of the units, so 1/CM arrives here as 1CM.
    if (!micrometres && h.xUnits != "1CM")
        return why = "the abscissa is not in 1/CM or MICROMETERS", false;
    x.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The last point takes LASTX itself, free of the rounding in the multiplied step. A single
        // point also comes this way, and its two ends are equal by then.
        const double v = i + 1 == n ? h.lastX : h.firstX + double(i) * step;
        if (micrometres && !(v > 0)) return why = "a wavelength that is not positive", false;
        // A wavelength of 10 micrometres is 1000 1/cm. The order of the file is kept, so rising
        // wavelengths come out as falling wavenumbers.
        x[i] = micrometres ? 1e4 / v : v;
        if (!std::isfinite(x[i])) return why = Format("the wavelength %.10g has no finite wavenumber", v), false;
    }
    return true;
}

}  // namespace

// Reads the line token by token and builds differences on the last value. "100B5J2T" gives 100,
// then 25, then 25 + 12 = 37, and the count 2 repeats the difference once for 49; it ends in a
// difference.
bool DecodeAsdfLine(const std::string& line, std::vector<double>& values, bool& endsInDifference, std::string& why,
                    size_t maxValues, bool abscissaFirst) {
    values.clear();
    enum class Last { kNone, kValue, kDif, kDup } last = Last::kNone;
    double lastDiff = 0;
    // `last` stops a count from following another count, while `repeated` keeps the kind of the
    // value before it. Both are needed, since a count changes `last` alone.
    Last repeated = Last::kNone;  // what a duplicate count repeats
    const size_t n = line.size();
    for (size_t i = 0; i < n;) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            ++i;
            continue;
        }
        // "$$" starts a comment that runs to the end of the line.
        if (c == '$' && i + 1 < n && line[i + 1] == '$') break;
        int digit = 0;
        const Asdf kind = pseudoDigit(c, digit);
        std::string text;
        if (isDigit(c) || c == '.' || c == '+' || c == '-') {
            // AFFN (and PAC, where a sign separates): sign, digits, point, digits, exponent "E+nn".
            text += c;
            for (++i; i < n && (isDigit(line[i]) || line[i] == '.'); ++i) text += line[i];
            // E is also the squeezed digit 5, so it counts as an exponent just when a sign and a
            // digit follow. "12E+3" is 12000, but "12E3" is 12 and then 53.
            if (i + 2 < n && (line[i] == 'E' || line[i] == 'e') && (line[i + 1] == '+' || line[i + 1] == '-') &&
                isDigit(line[i + 2])) {
                text += line.substr(i, 2);
                for (i += 2; i < n && isDigit(line[i]); ++i) text += line[i];
            }
        } else if (kind != Asdf::kNone) {
            // The pseudo-digit is the leading digit and carries the sign of the whole number: "a2"
            // becomes "-12". The minus goes in front after the other digits are collected.
            text = std::to_string(std::abs(digit));
            for (++i; i < n && (isDigit(line[i]) || line[i] == '.'); ++i) text += line[i];
            if (digit < 0) text.insert(0, "-");
        } else {
            why = Format("the character '%c' is no number", std::isprint(static_cast<unsigned char>(c)) ? c : '?');
            return false;
        }
        double v = 0;
        if (!toNumber(text, v)) {
            why = "\"" + Left(text, kMaxNumberChars) + "\" is no number";
            return false;
        }
        if (kind == Asdf::kDup) {
            // With an abscissa first, a count needs an ordinate as well, or it would repeat the
            // abscissa.
            if (last == Last::kNone || last == Last::kDup || (abscissaFirst && values.size() < 2)) {
                why = "a duplicate count without a value before it";
                return false;
            }
            // The upper bound is tested before v is converted to size_t, so a huge count can
            // neither overflow the cast nor the sum below.
            if (!(v >= 1 && v == std::floor(v) && v <= double(maxValues))) {
                why = "a duplicate count that is not a count";
                return false;
            }
            // A count includes the value already stored, so it adds v - 1 more; a count of 1 adds
            // none.
            if (values.size() + size_t(v) - 1 > maxValues) {
                why = "too many values";
                return false;
            }
            // After a difference the difference is applied again, after a plain value the value is
            // copied: 5 and then a count of 3 gives 5, 5, 5.
            for (size_t k = 1; k < size_t(v); ++k) values.push_back(values.back() + (repeated == Last::kDif ? lastDiff : 0));
            last = Last::kDup;
            continue;
        }
        if (values.size() >= maxValues) {
            why = "too many values";
            return false;
        }
        if (kind == Asdf::kDif) {
            // With an abscissa first, two values must be there, so that a difference never builds
            // on the abscissa.
            if (values.size() < (abscissaFirst ? 2u : 1u)) {
                why = "a difference without an ordinate before it";
                return false;
            }
            values.push_back(values.back() + v);
            lastDiff = v;
            last = repeated = Last::kDif;
        } else {
            values.push_back(v);
            last = repeated = Last::kValue;
        }
    }
    // Uses `repeated`, not `last`, because a line that ends in a repeated difference also calls
    // for a Y-check on the next line.
    endsInDifference = repeated == Last::kDif;
    return true;
}

// Header labels are collected until ##XYDATA= creates the table reader, then table lines go to it
// until the next label. `out` is assigned after the last check, so a refusal leaves it as it was.
bool ReadJCampSpectrum(const char* bytes, size_t size, JCampSpectrum& out, CMsgStack& msgs) {
    const auto refuse = [&](size_t line, const std::string& why) {
        msgs.Push(kLevelError,
                  line ? Format("The JCAMP-DX spectrum cannot be read (line %zu: %s).", line, why.c_str())
                       : "The JCAMP-DX spectrum cannot be read (" + why + ").",
                  "JCamp", __LINE__);
        return false;
    };
    if (size > kMaxJCampBytes) return refuse(0, Format("more than %zu bytes", kMaxJCampBytes));
    // The table reader refers to h and raw, so they are declared before it and outlive it.
    Header h;
    std::vector<double> raw;
    std::unique_ptr<TableReader> table;
    bool inTable = false, ended = false;
    size_t number = 0, pos = 0;
    std::string why;
    while (pos < size && !ended) {
        // The search is bounded by the remaining size, so the bytes need no terminating NUL and
        // the last line needs no line end.
        const char* nl = static_cast<const char*>(std::memchr(bytes + pos, '\n', size - pos));
        const size_t end = nl ? size_t(nl - bytes) : size;
        std::string line(bytes + pos, end - pos);
        pos = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 2, "##") == 0) {
            // A line that starts with ## ends the table's lines, so text after a later label is
            // not read as ordinates.
            inTable = false;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;  // not a label; text in a long value
            const std::string name = labelName(line.substr(2, eq - 2)), value = withoutComment(line.substr(eq + 1));
            // An END before a table falls through to parseHeaderValue, which ignores it, and
            // reading goes on to a later block. Once the table exists, other labels are skipped,
            // which keeps the header it refers to unchanged.
            if (name == "END" && table) {
                ended = true;
            } else if (name == "XYDATA") {
                if (table) return refuse(number, "a second table");
                if (!tableCanStart(h, value, why)) return refuse(number, why);
                table = std::make_unique<TableReader>(h, raw);
                inTable = true;
            } else if (!table && !parseHeaderValue(h, name, value, why)) {
                return refuse(number, why);
            }
            continue;
        }
        if (inTable && !table->line(line, why)) return refuse(number, why);
    }
    if (!table) return refuse(0, "no ##XYDATA= (X++(Y..Y)) table");
    // The reader has already refused lines that go past NPOINTS, so this catches a table that
    // stops short.
    if (raw.size() != size_t(h.points))
        return refuse(0, Format("the table holds %zu points, ##NPOINTS= says %lld", raw.size(), h.points));
    JCampSpectrum s;
    if (!abscissae(h, raw.size(), s.x, why)) return refuse(0, why);
    s.y.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) s.y[i] = raw[i] * h.yFactor;
    s.title = h.title;
    s.yUnits = h.yUnits;
    out = std::move(s);
    return true;
}
