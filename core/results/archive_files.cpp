// The job archive between the auto analysis's steps: the status line marked unfinished, a step's new archive
// merged over the previous one, and the test of whether a stored archive still needs the analysis.
#include "core/results/archive_files.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base/base.h"
#include "runtime/decimal_number.h"

namespace {

constexpr size_t kMergeLineChars = 10000;  // archive lines are read in pieces of this size
constexpr size_t kMarkBytes = 4048;        // the status line must start within this many bytes
constexpr size_t kStatusColumn = 28;       // job status, columns 28-31 of line 3
constexpr size_t kStatusLineMinimum = 32;  // a status line holds at least the eight count fields

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode)); }

// Lines in pieces of at most `max` characters, each piece knowing whether it starts a line, so a long line
// is judged by its beginning alone.
class LineReader {
public:
    LineReader(std::FILE* f, size_t max) : f_(f), max_(max) {}
    bool Next(std::string& piece, bool& lineStart) {
        piece.clear();
        int c = 0;
        while (piece.size() < max_ && (c = getc_unlocked(f_)) != EOF) {
            piece.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        if (piece.empty()) return false;
        lineStart = atStart_;
        atStart_ = piece.back() == '\n';
        return true;
    }
    // A whole line, its pieces joined; false at the end of the file.
    bool Line(std::string& line) {
        std::string piece;
        bool start = false;
        line.clear();
        if (!Next(line, start)) return false;
        while (!atStart_ && Next(piece, start)) line += piece;
        return true;
    }

private:
    std::FILE* f_;
    size_t max_;
    bool atStart_ = true;
};

// Output that ends every line it is given with a line end before the next one begins.
class LineWriter {
public:
    explicit LineWriter(std::FILE* f) : f_(f) {}
    void Write(const std::string& text, bool lineStart) {
        if (text.empty()) return;
        if (lineStart && last_ != '\n' && last_ != 0) put("\n");
        put(text);
    }
    bool Ok() const { return ok_; }

private:
    void put(const std::string& s) {
        ok_ = ok_ && std::fwrite(s.data(), 1, s.size(), f_) == s.size();
        last_ = s.back();
    }
    std::FILE* f_;
    char last_ = 0;
    bool ok_ = true;
};

std::string trimmed(std::string s) {
    Trim(s);
    return s;
}

std::string columns(const std::string& line, size_t from, size_t to) {
    return from < line.size() ? line.substr(from, to - from + 1) : std::string();
}

// A whole decimal integer (blanks around it allowed); false for anything else.
bool parseInt(const std::string& text, long& value) {
    long long v = 0;
    if (!zq::runtime::readDecimalIntegerWord(trimmed(text), &v)) return false;
    value = static_cast<long>(v);
    return true;
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// The archive sections the merge knows; a tag counts as a kind when it begins with its name.
enum SectionKind { kGeometry, kHessian, kBasis, kEnergy, kWavefunc, kBeta, kMp2Dens, kOtherSection, kKinds };
const char* const kSectionNames[] = {"GEOMETRY", "HESSIAN", "BASIS", "ENERGY", "WAVEFUNC", "BETA", "MP2DENS"};

bool isTagLine(const std::string& line) {
    if (line.empty() || line[0] == '\n' || line[0] == '\r') return false;
    return line[0] != ' ' && line[0] != '-' && !std::isdigit(static_cast<unsigned char>(line[0]));
}

SectionKind sectionKind(const std::string& tag) {
    for (int k = 0; k < kOtherSection; ++k) {
        const size_t n = std::strlen(kSectionNames[k]);
        if (tag.size() >= n && CompareNoCase(tag.substr(0, n), kSectionNames[k]) == 0)
            return static_cast<SectionKind>(k);
    }
    return kOtherSection;
}

}  // namespace

void MarkArchiveFileUnfinished(const std::string& archive) {
    FilePtr f = openFile(archive, "r+b");
    if (!f) return;
    char bytes[kMarkBytes];
    const size_t n = std::fread(bytes, 1, sizeof bytes, f.get());
    // Within a run of CR and LF, each character equal to the run's first starts a new line break.
    int breaks = 0;
    char runFirst = 0;
    size_t p = n;
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            if (runFirst == 0 || c == runFirst) ++breaks;
            if (runFirst == 0) runFirst = c;
            if (breaks > 2) return;  // line 3 is empty
            continue;
        }
        runFirst = 0;
        if (breaks == 2) {
            p = i;
            break;
        }
    }
    if (p + kStatusLineMinimum > n) return;
    for (size_t i = p; i < p + kStatusLineMinimum; ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n') return;  // too short: the mark would land on line 4
    if (std::fseek(f.get(), static_cast<long>(p + kStatusColumn), SEEK_SET) == 0)
        std::fwrite("  -3", 1, 4, f.get());
}

void MergeArchiveFiles(const std::string& archive, const std::string& previousPath, const std::string& temp) {
    FilePtr out = openFile(temp, "wb");
    FilePtr fresh = openFile(archive, "rb");
    FilePtr previous = openFile(previousPath, "rb");
    if (!out || !fresh || !previous) {
        if (out) std::remove(temp.c_str());
        return;
    }
    LineReader newer(fresh.get(), kMergeLineChars), older(previous.get(), kMergeLineChars);
    LineWriter writer(out.get());
    auto abandon = [&] {
        out.reset();
        std::remove(temp.c_str());
    };

    // Header: the previous title lines, the status line that has basis functions.
    std::string line, newStatus, oldStatus;
    for (int i = 0; i < 2; ++i) {
        if (!older.Line(line)) return abandon();
        writer.Write(line, true);
    }
    for (int i = 0; i < 3; ++i)
        if (!newer.Line(newStatus)) return abandon();
    long basis = 0;
    const bool newWins = parseInt(columns(newStatus, 4, 7), basis) && basis > 0;
    if (!older.Line(oldStatus)) return abandon();
    writer.Write(newWins ? newStatus : oldStatus, true);

    bool written[kKinds] = {};
    std::string piece;
    bool start = false, keep = false, sawWavefunc = false;
    SectionKind kind = kOtherSection;
    bool inSection = false;
    while (newer.Next(piece, start)) {
        if (start && isTagLine(piece)) {
            kind = sectionKind(piece);
            inSection = true;
            if (kind == kWavefunc) sawWavefunc = true;
            // A correlated density belongs to the orbitals it follows.
            keep = kind < kMp2Dens || (kind == kMp2Dens && sawWavefunc);
            if (keep) written[kind] = true;
        }
        if (inSection && keep) writer.Write(piece, start);
    }
    keep = true;
    while (older.Next(piece, start)) {
        if (start && isTagLine(piece)) {
            const SectionKind k = sectionKind(piece);
            keep = k == kOtherSection || !written[k];
        }
        if (keep) writer.Write(piece, start);
    }
    fresh.reset();
    previous.reset();
    const bool ok = writer.Ok() && std::fclose(out.release()) == 0;
    if (!ok || std::rename(temp.c_str(), archive.c_str()) != 0) std::remove(temp.c_str());
}

bool ArchiveTextNeedsAnalysis(const char* archive) {
    if (!archive) return true;
    const char* third = archive;
    for (int i = 0; i < 2; ++i) {
        third = std::strchr(third, '\n');
        if (!third) return true;  // fewer than three lines: no finished energy there
        ++third;
    }
    const char* end = std::strchr(third, '\n');
    const std::string status = withoutLineEnd(end ? std::string(third, end) : std::string(third));
    if (status.size() < 48) return true;  // the task field is missing
    long code = 0;
    if (!parseInt(columns(status, 28, 31), code) || code != 0) return true;
    const std::string kind = trimmed(columns(status, 32, 35));
    if (CompareNoCase(kind, "RHF") != 0 && CompareNoCase(kind, "UHF") != 0) return true;
    if (CompareNoCase(trimmed(columns(status, 36, 47)), "3-21G") != 0) return true;
    return CompareNoCase(trimmed(columns(status, 48, 62)), "NOOPT") != 0;
}
