// Copying a job archive: the result sections kept, the status line evened out, orbital sections cut.
#include "prune/archive_prune.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/keyword_vocab.h"
#include "runtime/text_utils.h"

namespace zq::prune {
namespace {

enum : size_t {
    kPieceSize = 512,   // the line reader's buffer; longer lines arrive in pieces and are joined
    kStatusWidth = 79,  // status lines are widened to this many characters
    kFieldWidth = 4,    // the integer fields of the status line
    kAtomColumn = 0,
    kBasisColumn = 4,
    kJobStatusColumn = 28,
    kOrbitalColumn = 24,
    kTaskColumn = 58,
    kSymmetryColumn = 63,  // three characters
    kFreqColumn = 67,
};

enum class Section { kOther, kGeometry, kHessian, kBasis, kEnergy, kWavefunc, kBeta, kMp2Dens };

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The line without its line end.
std::string_view content(const std::string& line) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

std::string_view columns(const std::string& line, size_t column, size_t width) {
    std::string_view text = content(line);
    return column < text.size() ? text.substr(column, width) : std::string_view();
}

// An integer field read as "%4d" reads it: leading blanks, a sign, digits; 0 when there are none.
int fieldInt(const std::string& line, size_t column) {
    std::string_view field = columns(line, column, kFieldWidth);
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
    int value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
    return negative ? -value : value;
}

// Writes text into the given columns, widening the line with blanks when it is shorter.
void putColumns(std::string& line, size_t column, std::string_view text) {
    const bool ended = !line.empty() && line.back() == '\n';
    if (ended) line.pop_back();
    if (line.size() < column + text.size()) line.resize(column + text.size(), ' ');
    line.replace(column, text.size(), text);
    if (ended) line.push_back('\n');
}

bool allBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// Short status lines become kStatusWidth characters, so that columns 63-70 always exist.
void widenStatusLine(std::string& line) {
    if (line.size() >= kStatusWidth) return;
    if (!line.empty() && isWhite(line.back())) line.back() = ' ';
    line.resize(kStatusWidth, ' ');
    line.push_back('\n');
}

bool isNoOpt(const std::string& line) {
    std::string_view task = content(line);
    if (task.size() <= kTaskColumn) return false;
    task.remove_prefix(kTaskColumn);
    while (!task.empty() && task.front() == ' ') task.remove_prefix(1);
    return task.substr(0, 5) == "NOOPT";
}

bool isTagLine(const std::string& line) {
    return !line.empty() && line[0] >= 'A' && line[0] <= 'Z';
}

// Names are compared with the start of the line, letter case included: GEOMETRY2 is a GEOMETRY.
Section sectionOf(const std::string& tag) {
    static const struct {
        std::string_view name;
        Section section;
    } kNames[] = {
        {"GEOMETRY", Section::kGeometry}, {"HESSIAN", Section::kHessian},   {"BASIS", Section::kBasis},
        {"ENERGY", Section::kEnergy},     {"WAVEFUNC", Section::kWavefunc}, {"BETA", Section::kBeta},
        {"MP2DENS", Section::kMp2Dens},
    };
    for (const auto& n : kNames) {
        if (std::string_view(tag).substr(0, n.name.size()) == n.name) return n.section;
    }
    return Section::kOther;
}

// The blank-separated word after the first one ("" when there is none).
std::string secondWord(const std::string& line) {
    size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && isWhite(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isWhite(line[i])) ++i;
        if (word == 1) return line.substr(start, i - start);
    }
    return "";
}

bool keepsHessian(const std::string& tag, int hessianMode) {
    if (hessianMode == kKeepHessians) return true;
    if (hessianMode == kDropHessians) return false;
    const std::string method = secondWord(tag);
    if (method.empty()) return true;
    return !(IsMethod(method.c_str(), nullptr) == kMethodMechanics && IsBasis(method.c_str()) == 0);
}

// Blanks every character after the first count values, keeping the line's length and line end.
void blankAfterValues(std::string& line, int count) {
    size_t i = 0;
    for (int seen = 0; seen < count; ++seen) {
        while (i < line.size() && isWhite(line[i])) ++i;
        if (i == line.size()) return;  // fewer values than asked for
        while (i < line.size() && !isWhite(line[i])) ++i;
    }
    for (; i < line.size(); ++i) {
        if (!isWhite(line[i])) line[i] = ' ';
    }
}

// The orbital cut of one archive: k orbitals of n, c coefficient lines per orbital.
struct OrbitalCut {
    long long keep = 0;
    long long orbitals = 0;
    long long coefficientLinesPerOrbital = 0;

    bool active() const { return keep > 0; }
    long long energyLines() const { return (orbitals + 3) / 4; }
};

// Keeps the state of one copy; lines go to the output as they are read.
class ArchiveCopy {
  public:
    explicit ArchiveCopy(FILE* output) : output_(output) {}

    void write(const std::string& line) { std::fwrite(line.data(), 1, line.size(), output_); }

    // Body of the primary archive, from line 4. False when a line is too long to be an archive's, or (with the
    // reason) when a GEOMETRY section holds another number of atoms than `atoms`.
    bool copyPrimaryBody(FILE* primary, const OrbitalCut& cut, int hessianMode, int atoms, std::string* why);
    bool copySecondaryBody(FILE* secondary);
    // Held-back ENERGY lines of the primary archive that nothing has placed yet.
    void finish();

  private:
    void startSection(const std::string& tag, const OrbitalCut& cut, int hessianMode);
    void copyOrbitalLine(std::string& line, const OrbitalCut& cut);
    bool takenFromPrimary(Section section) const;

    FILE* output_;
    bool keep_ = false;
    bool orbitalSection_ = false;
    long long energyLine_ = 0;        // energy lines met in the current orbital section
    long long coefficientLines_ = 0;  // coefficient lines written in it
    bool holdNextLine_ = false;
    std::vector<std::string> heldEnergy_;
    bool geometrySeen_ = false;
    bool hessianSeen_ = false;
    bool basisSeen_ = false;
    bool energyTaken_ = false;
    bool wavefuncSeen_ = false;
    bool betaSeen_ = false;
    bool mp2Taken_ = false;
};

void ArchiveCopy::startSection(const std::string& tag, const OrbitalCut& cut, int hessianMode) {
    keep_ = false;
    orbitalSection_ = false;
    energyLine_ = 0;
    coefficientLines_ = 0;
    holdNextLine_ = false;
    switch (sectionOf(tag)) {
        case Section::kGeometry:
            keep_ = geometrySeen_ = true;
            break;
        case Section::kHessian:
            hessianSeen_ = true;
            keep_ = keepsHessian(tag, hessianMode);
            break;
        case Section::kBasis:
            keep_ = basisSeen_ = true;
            break;
        case Section::kEnergy:
            if (geometrySeen_) {
                keep_ = energyTaken_ = true;
            } else {
                // An energy before its geometry waits for its place; a later one replaces it.
                heldEnergy_.assign(1, tag);
                holdNextLine_ = true;
            }
            break;
        case Section::kWavefunc:
            keep_ = wavefuncSeen_ = true;
            orbitalSection_ = cut.active();
            break;
        case Section::kBeta:
            keep_ = betaSeen_ = true;
            orbitalSection_ = cut.active();
            break;
        case Section::kMp2Dens:
            if (wavefuncSeen_) keep_ = mp2Taken_ = true;
            break;
        case Section::kOther:
            break;
    }
    if (keep_) write(tag);
}

void ArchiveCopy::copyOrbitalLine(std::string& line, const OrbitalCut& cut) {
    if (energyLine_ < cut.energyLines()) {
        const long long j = ++energyLine_;
        const long long first = 4 * j - 3;  // orbital of the line's first value
        if (first > cut.keep) return;
        const long long values = std::min<long long>(4, cut.keep - first + 1);
        if (values < 4) blankAfterValues(line, static_cast<int>(values));
        write(line);
        return;
    }
    if (coefficientLines_ < cut.keep * cut.coefficientLinesPerOrbital) {
        ++coefficientLines_;
        write(line);
    }
}

bool ArchiveCopy::copyPrimaryBody(FILE* primary, const OrbitalCut& cut, int hessianMode, int atoms,
                                  std::string* why) {
    std::string line;
    LineRead r;
    long long geometryLines = -1;  // lines of the GEOMETRY section being read; -1 outside one
    const auto geometryEnds = [&]() {
        if (geometryLines < 0 || geometryLines == atoms) return true;
        *why = "a GEOMETRY section holds " + std::to_string(geometryLines) + " atom lines; the status line declares " +
               std::to_string(atoms);
        return false;
    };
    while ((r = readArchiveLine(primary, line)) == LineRead::kLine) {
        if (isTagLine(line)) {
            if (!geometryEnds()) return false;
            geometryLines = sectionOf(line) == Section::kGeometry ? 0 : -1;
            startSection(line, cut, hessianMode);
            continue;
        }
        if (geometryLines >= 0) ++geometryLines;
        if (holdNextLine_) {
            heldEnergy_.push_back(line);
            holdNextLine_ = false;
        } else if (keep_ && orbitalSection_) {
            copyOrbitalLine(line, cut);
        } else if (keep_) {
            write(line);
        }
    }
    return r == LineRead::kEnd && geometryEnds();
}

bool ArchiveCopy::takenFromPrimary(Section section) const {
    switch (section) {
        case Section::kGeometry:
            return geometrySeen_;
        case Section::kHessian:
            return hessianSeen_;
        case Section::kBasis:
            return basisSeen_;
        case Section::kEnergy:
            return energyTaken_;
        case Section::kWavefunc:
            return wavefuncSeen_;
        case Section::kBeta:
            return betaSeen_;
        case Section::kMp2Dens:
            return mp2Taken_;
        case Section::kOther:
            return false;
    }
    return false;
}

bool ArchiveCopy::copySecondaryBody(FILE* secondary) {
    bool skip = false;  // lines before the first tag line are written
    std::string line;
    LineRead r;
    while ((r = readArchiveLine(secondary, line)) == LineRead::kLine) {
        if (isTagLine(line)) {
            const Section section = sectionOf(line);
            if (section == Section::kEnergy && !energyTaken_ && !heldEnergy_.empty()) {
                for (const std::string& held : heldEnergy_) write(held);
                heldEnergy_.clear();
                energyTaken_ = true;
                skip = true;
                continue;
            }
            skip = takenFromPrimary(section);
        }
        if (!skip) write(line);
    }
    return r == LineRead::kEnd;
}

void ArchiveCopy::finish() {
    // A primary ENERGY section after the geometry is the one readers must find last.
    if (!energyTaken_) {
        for (const std::string& held : heldEnergy_) write(held);
    }
    heldEnergy_.clear();
}

}  // namespace

LineRead readArchiveLine(FILE* file, std::string& line) {
    line.clear();
    if (!file) return LineRead::kEnd;
    char buffer[kPieceSize];
    for (;;) {
        // The fill byte is no NUL, so the last NUL is the piece's terminator even when the data holds
        // NUL bytes of its own.
        std::memset(buffer, 'x', sizeof buffer);
        if (!readLine(buffer, static_cast<int>(sizeof buffer), file)) break;
        const char* terminator = static_cast<const char*>(memrchr(buffer, '\0', sizeof buffer));
        const size_t n = static_cast<size_t>(terminator - buffer);
        line.append(buffer, n);
        const bool ended = n > 0 && buffer[n - 1] == '\n';
        if (line.size() - (ended ? 1 : 0) > kMaxArchiveLine) return LineRead::kTooLong;
        if (ended) return LineRead::kLine;
    }
    if (line.empty()) return LineRead::kEnd;
    line.push_back('\n');  // a read error inside the line
    return LineRead::kLine;
}

int pruneArchive(FILE* primary, FILE* secondary, FILE* output, int keep, int hessianMode, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    why->clear();
    if (!primary && !secondary) return kPruneNoArchive;
    if (!output) return kPruneNoOutput;

    ArchiveCopy copy(output);
    std::string line1;
    std::string line2;
    if (primary) {
        if (readArchiveLine(primary, line1) != LineRead::kLine) return kPruneNoArchive;
        if (readArchiveLine(primary, line2) != LineRead::kLine) return kPruneNoArchive;
        copy.write(line1);
        copy.write(line2);
    }
    if (secondary) {
        std::string s1;
        std::string s2;
        if (readArchiveLine(secondary, s1) != LineRead::kLine) {
            if (!primary) return kPruneNoArchive;
            secondary = nullptr;
        } else {
            if (readArchiveLine(secondary, s2) != LineRead::kLine) return kPruneNoArchive;
            if (!primary) {
                copy.write(s1);
                copy.write(s2);
            }
        }
    }

    std::string primaryStatus;
    if (primary && readArchiveLine(primary, primaryStatus) != LineRead::kLine) return kPruneNoArchive;
    std::string secondaryStatus;
    if (secondary && readArchiveLine(secondary, secondaryStatus) != LineRead::kLine) {
        secondary = nullptr;
        secondaryStatus.clear();
    }

    // Counts below 0 are no archive's: a copy would pass a body-less archive on as a success.
    for (const std::string* line : {&primaryStatus, &secondaryStatus}) {
        if (line->empty()) continue;
        for (const auto& [column, name] : {std::pair<size_t, const char*>{kAtomColumn, "atom"},
                                           {kBasisColumn, "basis-function"}, {kOrbitalColumn, "orbital"}}) {
            const int count = fieldInt(*line, column);
            if (count < 0) {
                *why = std::string("the status line declares ") + std::to_string(count) + " as its " + name +
                       " count";
                return kPruneNoArchive;
            }
        }
    }

    std::string status;
    if (fieldInt(primaryStatus, kBasisColumn) > 0) {
        status = primaryStatus;
        widenStatusLine(status);
        if (secondary && isNoOpt(primaryStatus)) {
            if (allBlank(columns(status, kFreqColumn, 4)) &&
                columns(secondaryStatus, kFreqColumn, 4) == "FREQ") {
                putColumns(status, kFreqColumn, "FREQ");
            }
            const std::string_view symmetry = columns(secondaryStatus, kSymmetryColumn, 3);
            if (allBlank(columns(status, kSymmetryColumn, 3)) && symmetry.size() == 3 &&
                !allBlank(symmetry)) {
                putColumns(status, kSymmetryColumn, symmetry);
            }
        }
    } else {
        status = secondary ? secondaryStatus : primaryStatus;
        if (primary && columns(primaryStatus, kJobStatusColumn, 4) != "   0") {
            const std::string jobStatus(columns(primaryStatus, kJobStatusColumn, 5));
            if (!jobStatus.empty()) putColumns(status, kJobStatusColumn, jobStatus);
        }
    }

    OrbitalCut cut;
    if (keep > 0) {
        const int basisFunctions = fieldInt(status, kBasisColumn);
        const int orbitals = fieldInt(status, kOrbitalColumn);
        if (keep < orbitals) {
            char field[16];
            std::snprintf(field, sizeof field, "%4d", keep);
            putColumns(status, kOrbitalColumn, field);
            cut.keep = keep;
            cut.orbitals = orbitals;
            cut.coefficientLinesPerOrbital = basisFunctions > 0 ? (basisFunctions + 3) / 4 : 0;
        }
    }
    copy.write(status);

    const int atoms = fieldInt(primaryStatus, kAtomColumn);
    if (primary && atoms > 0) {
        if (!copy.copyPrimaryBody(primary, cut, hessianMode, atoms, why)) return kPruneNoArchive;
    }
    if (secondary && !copy.copySecondaryBody(secondary)) return kPruneNoArchive;
    copy.finish();
    return kPruneOk;
}

int mergeArchives(FILE* primary, FILE* secondary, FILE* output) {
    return pruneArchive(primary, secondary, output, 0, kKeepHessians);
}

}  // namespace zq::prune
