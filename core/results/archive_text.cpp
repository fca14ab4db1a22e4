// The job archive's geometry, energy and level of theory, and the property archive's records, read back into
// molecule terms.
#include "core/results/archive_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "runtime/decimal_number.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"

namespace {

constexpr int kMaxElement = 118;
constexpr size_t kMaxReaderText = 4096;  // bytes of the runtime reader's messages kept for one read

// The builder has no console: the runtime's messages go to the thread that is reading (process-wide
// callback installed once; the text itself is per thread).
thread_local std::string* t_readerText = nullptr;
std::once_flag g_readerSinkOnce;

int collectReaderText(const char* text) {
    if (t_readerText && text && t_readerText->size() < kMaxReaderText) t_readerText->append(text);
    return 0;
}

bool startsNoCase(const std::string& line, const char* tag) {
    const size_t n = std::strlen(tag);
    return line.size() >= n && CompareNoCase(line.substr(0, n), tag) == 0;
}

// Fortran writes exponents with D.
std::string withEExponents(std::string line) {
    for (size_t i = 1; i + 1 < line.size(); ++i)
        if ((line[i] == 'D' || line[i] == 'd') && (std::isdigit(static_cast<unsigned char>(line[i - 1])) || line[i - 1] == '.') &&
            (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '+' || line[i + 1] == '-'))
            line[i] = 'E';
    return line;
}

// Up to `max` finite decimal numbers from the start of the line (fixed columns may run them together, as
// "8-1.5"); the count read. A line holding a NUL byte or a carriage return reads none: either would end a
// number early and leave the rest unread.
size_t readNumbers(const std::string& lineIn, double* out, size_t max) {
    if (lineIn.find_first_of(std::string("\0\r", 2)) != std::string::npos) return 0;
    const std::string line = withEExponents(lineIn);
    const char* p = line.c_str();
    size_t n = 0;
    while (n < max) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char* end = nullptr;
        double v = 0.0;
        if (!zq::runtime::readDecimalReal(p, &v, &end) || !std::isfinite(v)) break;
        out[n++] = v;
        p = end;
    }
    return n;
}

// Whether a word of the line (quoted texts left out) is a whole number that is not finite: "nan", "inf",
// "1e999" (the runtime's reader and strtod take them in as numbers).
bool hasNonFiniteNumber(const std::string& lineIn) {
    const std::string line = withEExponents(lineIn);
    bool quoted = false;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '"') quoted = !quoted;
        if (quoted || line[i] == ' ' || line[i] == '\t' || line[i] == '"') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '"') ++end;
        const std::string word = line.substr(i, end - i);
        char* stop = nullptr;
        const double v = std::strtod(word.c_str(), &stop);
        if (stop == word.c_str() + word.size() && !std::isfinite(v)) return true;
        i = end;
    }
    return false;
}

bool readGeometryLines(const std::vector<std::string>& lines, size_t& at, size_t count, std::vector<int>& elements,
                       std::vector<Vec3>& coords, std::string& why) {
    elements.clear();
    coords.clear();
    for (size_t i = 0; i < count; ++i, ++at) {
        if (at >= lines.size()) {
            why = Format("the geometry ends after %zu of %zu atoms", i, count);
            return false;
        }
        double v[4];
        if (readNumbers(lines[at], v, 4) != 4 || v[0] != std::floor(v[0]) || v[0] < 0 || v[0] > kMaxElement) {
            why = Format("line %zu is no atom line", at + 1);
            return false;
        }
        const Vec3 p{v[1] / kArchiveBohrPerAngstrom, v[2] / kArchiveBohrPerAngstrom, v[3] / kArchiveBohrPerAngstrom};
        for (double c : p)
            if (!(std::fabs(c) <= kArchiveMaxCoordinate)) {
                why = Format("line %zu holds a coordinate beyond %g angstrom", at + 1, kArchiveMaxCoordinate);
                return false;
            }
        elements.push_back(static_cast<int>(v[0]));
        coords.push_back(p);
    }
    return true;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The molecule's name of a record: the dipole block and the charge sets under the names formulas read
// (@electrostatic ESPCHARGES, @mulliken MULCHARGES); the ab initio step writes its Mulliken charges as
// MULLIKEN_CHARGES.
std::string recordName(const MmProp& rec) {
    if (rec.propClass == PROP_BLOCK && rec.name == "DIPOLE") return "DIPOLE_VEC";
    if (rec.name == "CHELP") return "ESPCHARGES";
    if (rec.name == "MULLIKEN" || rec.name == "MULLIKEN_CHARGES") return "MULCHARGES";
    return rec.name;
}

bool finiteValues(const MmProp& rec) {
    if (rec.propClass == PROP_REAL && rec.values.empty() && !std::isfinite(rec.realValue)) return false;
    return std::all_of(rec.values.begin(), rec.values.end(), [](double v) { return std::isfinite(v); });
}

// The line (from 1) of the first number that is not finite in the record named `name` (its PROP line and
// the lines up to the next one); 0 when none is found there.
size_t nonFiniteLine(const std::string& text, const std::string& name) {
    const std::vector<std::string> lines = SplitTextLines(text);
    bool inRecord = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (startsNoCase(lines[i], "PROP")) {
            std::istringstream words(lines[i]);
            std::string prop, kind, recordName;
            words >> prop >> kind >> recordName;
            inRecord = recordName == name;
        }
        if (inRecord && hasNonFiniteNumber(lines[i])) return i + 1;
    }
    return 0;
}

void addRecord(const MmProp& rec, std::vector<CProperty>& out) {
    const int rows = rec.rows, cols = rec.cols;
    const size_t cells = rows > 0 && cols > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 0;
    if (rec.propClass == PROP_VIB_MODES) {
        if (rows < 1 || cols < 1 || rec.values.size() != cells) return;
        std::vector<double> freq, modes;
        for (int m = 0; m < rows; ++m) {
            const auto row = rec.values.begin() + static_cast<long>(m) * cols;
            freq.push_back(row[0]);
            modes.insert(modes.end(), row + 1, row + cols);
        }
        out.push_back(CProperty::Numbers("FREQ_VAL", rows, 1, std::move(freq)));
        if (rec.strings.size() == static_cast<size_t>(rows))
            out.push_back(CProperty::Texts("FREQ_LAB", rows, 1, rec.strings));
        if (cols > 1) out.push_back(CProperty::Numbers("NORMAL_MODES", rows, cols - 1, std::move(modes)));
        return;
    }
    const std::string name = recordName(rec);
    switch (rec.propClass) {
        case PROP_REAL:
            out.emplace_back(name, -1, rec.values.empty() ? rec.realValue : rec.values[0], rec.label);
            return;
        case PROP_VALUE_TEXT:
        case PROP_TEXT:
            out.emplace_back(name, -1, rec.text, rec.label);
            return;
        case PROP_ATOM_TEXTS:
        case PROP_TEXTS:
        case PROP_PAIR_TEXTS:
        case PROP_TAGGED_TEXTS:
            if (rec.strings.size() == cells && cells > 0)
                out.push_back(CProperty::Texts(name, rows, cols, rec.strings, rec.label));
            return;
        default:
            if (rec.values.size() == cells && cells > 0)
                out.push_back(CProperty::Numbers(name, rows, cols, rec.values, rec.label));
            return;
    }
}

}  // namespace

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

namespace {

// Columns first to last (from 0) of a status line, blanks trimmed; empty past its end.
std::string statusField(const std::string& line, size_t first, size_t last) {
    std::string field = first < line.size() ? line.substr(first, last + 1 - first) : std::string();
    Trim(field);
    return field;
}

}  // namespace

std::string ArchiveAnalysisLevel(const std::string& archive) {
    constexpr size_t kStatusLineRead = 128;  // the status line is about 75 characters; the rest is not read
    size_t start = 0;
    for (int i = 0; i < 2; ++i) {
        start = archive.find('\n', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    std::string line = archive.substr(start, std::min(archive.find('\n', start) - start, kStatusLineRead));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (statusField(line, 28, 31) != "0") return "";
    // The mechanics engine writes "MECH" and its force field where the quantum engines write kind and basis.
    std::istringstream words(line.size() > 32 ? line.substr(32) : std::string());
    std::string first, second;
    words >> first >> second;
    if (CompareNoCase(first, "MECH") == 0) return second;
    const std::string kind = statusField(line, 32, 35), basis = statusField(line, 36, 47);
    return kind.empty() || basis.empty() ? kind + basis : kind + "/" + basis;
}

bool ReadArchiveGeometry(const std::string& text, const std::string& source, ArchiveGeometry& out, CMsgStack& msgs) {
    const std::vector<std::string> lines = SplitTextLines(text);
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, "Cannot read the archive \"" + source + "\": " + why + ".", "Results", __LINE__);
        return false;
    };
    if (lines.size() < 4) return refuse("it ends before its geometry");
    // Columns 0-3 of the status line: the atom count, bounded by the lines that could hold the atoms.
    double count = 0;
    if (readNumbers(lines[2].substr(0, 4), &count, 1) != 1 || count != std::floor(count) || count < 1)
        return refuse("line 3 holds no atom count");
    if (count > static_cast<double>(lines.size())) return refuse(Format("%.0f atoms exceed the lines of the file", count));
    const size_t n = static_cast<size_t>(count);
    ArchiveGeometry g;
    bool haveGeometry = false;
    std::string why;
    for (size_t at = 3; at < lines.size();) {
        const std::string& line = lines[at];
        if (startsNoCase(line, "GEOMETRY2")) {
            ++at;
            if (!readGeometryLines(lines, at, n, g.elements, g.coords, why)) return refuse("GEOMETRY2: " + why);
            g.fromGeometry2 = haveGeometry = true;
        } else if (startsNoCase(line, "GEOMETRY")) {
            ++at;
            std::vector<int> elements;
            std::vector<Vec3> coords;
            if (!readGeometryLines(lines, at, n, elements, coords, why)) return refuse("GEOMETRY: " + why);
            // A GEOMETRY2 before it (no archive writes one) still wins.
            if (!g.fromGeometry2) g.elements = std::move(elements), g.coords = std::move(coords);
            haveGeometry = true;
        } else if (startsNoCase(line, "ENERGY") && at + 1 < lines.size()) {
            // As the engines read it: the second value when it is set, else the first.
            double v[2];
            if (hasNonFiniteNumber(lines[at + 1])) return refuse(Format("line %zu holds an energy that is not finite", at + 2));
            const size_t got = readNumbers(lines[at + 1], v, 2);
            if (got > 0) {
                g.hasEnergy = true;
                g.energy = got == 2 && v[1] != 0.0 && std::fabs(v[1]) < 1e32 ? v[1] : v[0];
            }
            at += 2;
        } else {
            ++at;
        }
    }
    if (!haveGeometry) return refuse("it holds no GEOMETRY section");
    out = std::move(g);
    return true;
}

bool ReadPropertyArchive(const std::string& text, int atoms, const std::string& source, std::vector<CProperty>& out,
                         CMsgStack& msgs) {
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, "Cannot read the property archive \"" + source + "\": " + why + ".", "Results", __LINE__);
        return false;
    };
    if (text.empty()) return refuse("it is empty");
    // The runtime's reader keeps the atom count it learns per thread: set for this read, restored after.
    const int savedAtoms = propAtomCount();
    setPropAtomCount(atoms > 0 ? atoms : -1);
    std::call_once(g_readerSinkOnce, [] { setOutputCB(&collectReaderText); });
    std::string said;
    t_readerText = &said;
    std::unique_ptr<FILE, FileCloser> file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
    MmPropList list;
    int count = 0;
    const int status = file ? readPropArc(file.get(), &list, &count, nullptr) : kPropArcNoMemory;
    t_readerText = nullptr;
    setPropAtomCount(savedAtoms);
    Trim(said);
    if (!file) return refuse("no memory to read it");
    if (status == kPropArcNoMemory) return refuse("a table in it is larger than the reader takes");
    for (const auto& rec : list.props)
        if (rec && !finiteValues(*rec)) {
            const size_t line = nonFiniteLine(text, rec->name);
            return refuse((line ? Format("line %zu: ", line) : std::string()) + "the value of \"" + rec->name +
                          "\" is not a finite number");
        }
    std::vector<CProperty> props;
    for (const auto& rec : list.props)
        if (rec) addRecord(*rec, props);
    if (props.empty()) return refuse("it holds no property that can be read");
    if (status == kPropArcWarning)
        msgs.Push(kLevelNote,
                  "The property archive \"" + source + "\" was read in part: some entries are damaged" +
                      (said.empty() ? std::string(".") : " (" + said.substr(0, said.find('\n')) + ")."),
                  "Results", __LINE__);
    for (auto& p : props) out.push_back(std::move(p));
    return true;
}

namespace {

// A whole word of digits (no sign, nothing after them) up to `max`; false otherwise.
bool wholeCount(const std::string& field, int max, int& n) {
    if (field.empty() || field.size() > 9 ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long v = std::stol(field);
    if (v > max) return false;
    n = static_cast<int>(v);
    return true;
}

}  // namespace

bool ReadArchiveOrbitals(const std::string& text, ArchiveOrbitals& out, std::string& why) {
    // Lines are walked in place: a large basis's archive holds megabytes of coefficients after the energies.
    size_t start = 0, number = 0;
    std::string line;
    auto next = [&]() {
        if (start >= text.size()) return false;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line.assign(text, start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1, ++number;
        return true;
    };
    ArchiveOrbitals o;
    int kept = 0;
    for (int i = 0; i < 3; ++i)
        if (!next()) return why = "it ends before its status line", false;
    if (!wholeCount(statusField(line, 4, 7), kArchiveMaxOrbitals, o.basisCount) ||
        !wholeCount(statusField(line, 24, 27), o.basisCount, kept))
        return why = "line 3 holds no basis count and orbital count within " + std::to_string(kArchiveMaxOrbitals),
               false;
    bool found = false;
    while (!found && next()) found = startsNoCase(line, "WAVEFUNC");
    if (!found) return why = "it holds no WAVEFUNC section", false;
    o.energies.reserve(static_cast<size_t>(kept));
    while (static_cast<int>(o.energies.size()) < kept) {
        if (!next()) return why = Format("the orbital energies end after %zu of %d", o.energies.size(), kept), false;
        const size_t want = std::min<size_t>(4, static_cast<size_t>(kept) - o.energies.size());
        std::istringstream words(line);
        std::string word;
        size_t got = 0;
        while (words >> word) {
            char* stop = nullptr;
            const double e = std::strtod(word.c_str(), &stop);
            if (got == want || stop != word.c_str() + word.size() || !std::isfinite(e))
                return why = Format("line %zu is not a line of %zu orbital energies", number, want), false;
            o.energies.push_back(e);
            ++got;
        }
        if (got != want) return why = Format("line %zu is not a line of %zu orbital energies", number, want), false;
    }
    out = std::move(o);
    return true;
}
