// Property archive writer: property lists in the archive's fixed line shapes.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/signal_traps.h"
#include "runtime/text_utils.h"

namespace {

// Stands in when the thread has set no title; it carries its leading blank and its line end
// itself, so writeTitle puts it out unchanged.
const char* const kStandardTitle = " Quorvel Properties Archive 117\n";
constexpr int kBodyTextMax = 200;  // characters of a text written in a table body

// Writers of one process take turns: each writes the whole file through the same temporary name.
std::mutex g_writeTurn;

// A record whose storage is shorter than rows x cols reads as zeros past its end, so a table
// written through here still has the number of cells its header announces.
double valueAt(const MmProp& p, size_t k) {
    return k < p.values.size() ? p.values[k] : 0.0;
}

// Returns a reference, so the fallback has to outlive the call; hence the static empty string.
const std::string& stringAt(const MmProp& p, size_t k) {
    static const std::string kEmpty;
    return k < p.strings.size() ? p.strings[k] : kEmpty;
}

size_t cells(int rows, int cols) {
    return static_cast<size_t>(std::max(rows, 0)) * static_cast<size_t>(std::max(cols, 0));
}

// One cell and its blank: "% 15.<precision>f " or, with an exponent style, "%#15.<precision><style> ".
// Through fmtReal: a property archive is mostly such cells, and printf's own are slow.
void writeCellText(FILE* f, double v, int precision, char style) {
    char text[64];  // every cell of writeCell fits: fixed ones are below 1e9, the others have exponents
    // One byte of the buffer is held back from fmtReal so that the separating blank fits behind
    // the longest cell.
    const int n = fmtReal(text, sizeof text - 1, v, 15, precision, style, style != 'f', style == 'f');
    text[n] = ' ';
    std::fwrite(text, 1, static_cast<size_t>(n) + 1, f);
}

// Chooses the digits by magnitude so that a cell stays within 15 characters, sign included, and
// the columns line up. 1234.5 takes the third branch and becomes 1234.5000000; 0.05 takes the
// fifth and becomes 0.050000000000. With an exponent a negative number gives up one digit for its
// sign. A NaN fails each comparison and ends in the last branch.
void writeCell(FILE* f, double v) {
    const double a = std::fabs(v);
    if (a > 999999999.9) {
        writeCellText(f, v, v >= 0 ? 8 : 7, 'E');
    } else if (a > 999999.999) {
        writeCellText(f, v, 4, 'f');
    } else if (a > 999.999999) {
        writeCellText(f, v, 7, 'f');
    } else if (a >= 0.1) {
        writeCellText(f, v, 10, 'f');
    } else if (a >= 0.001) {
        writeCellText(f, v, 12, 'f');
    } else {
        writeCellText(f, v, v >= 0 ? 8 : 7, 'G');
    }
}

// A body text: at most 200 characters, each double quote escaped, in double quotes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // The limit counts characters of the source, not of the result: 200 double quotes come out as
    // 402 characters, with escapes and delimiters.
    const size_t n = std::min(text.size(), static_cast<size_t>(kBodyTextMax));
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"') out += '\\';
        out += text[i];
    }
    out += '"';
    return out;
}

std::string classWord(const MmProp& p) {
    const int c = p.propClass;
    // The kind is taken from the numeric order of the class constants, so renumbering them changes
    // the word written for existing records.
    std::string word = c < PROP_TEXT || c == PROP_TAGGED_REALS ? "VALUE" : "STRING";
    // At most one layout word is written and the first match wins: by atom, then pair, then
    // tagged.
    if (p.byAtom || c == PROP_ATOM_REALS || c == PROP_ATOM_TEXTS) {
        word += ":BYATOM";
    } else if ((p.flags & PROP_FLAG_PAIR) || c == PROP_PAIR_REALS || c == PROP_PAIR_TEXTS) {
        word += ":ATOMPAIR";
    } else if (c == PROP_TAGGED_REALS || c == PROP_TAGGED_TEXTS || (p.flags & PROP_FLAG_TAGGED)) {
        word += ":TAGGED";
    }
    if (p.flags & PROP_FLAG_STATIC) word += ":STATIC";
    if (p.flags & PROP_FLAG_VIB) word += ":VIBS";
    // The label goes last and may itself contain colons, because applyPropSuffix joins several
    // unknown words into one label.
    if (!p.label.empty()) word += ":" + p.label;
    return word;
}

// Reals of classes 2 and 4: up to three per row run on, wider rows start their own lines.
void writeRealRows(FILE* f, const MmProp& p, int cols) {
    int onLine = 0;
    for (int r = 0; r < std::max(p.rows, 0); ++r) {
        for (int c = 0; c < cols; ++c) {
            if (onLine == 0) std::fputs("  ", f);
            writeCell(f, valueAt(p, static_cast<size_t>(r) * cols + c));
            // Six cells fill a line. With 3 columns and 3 rows, rows 1 and 2 share the first line
            // and row 3 is ended by the check after the loops.
            if (++onLine == 6) {
                std::fputs("\n", f);
                onLine = 0;
            }
        }
        // Rows wider than three close their line here, so the next row starts afresh: 8 columns
        // give a line of six and a line of two for each row.
        if (cols > 3 && onLine > 0) {
            std::fputs("\n", f);
            onLine = 0;
        }
    }
    if (onLine > 0) std::fputs("\n", f);
}

void writeTaggedRows(FILE* f, const MmProp& p, int cols) {
    for (int r = 0; r < std::max(p.rows, 0); ++r) {
        std::fprintf(f, " %15s", quoted(stringAt(p, static_cast<size_t>(r))).c_str());
        std::fputs("  ", f);
        for (int c = 0; c < cols; ++c) {
            // The break comes before the seventh cell rather than after the sixth, so a row of
            // exactly six leaves no empty line behind it.
            if (c > 0 && c % 6 == 0) std::fputs("\n  ", f);
            writeCell(f, valueAt(p, static_cast<size_t>(r) * cols + c));
        }
        std::fputs("\n", f);
    }
}

// Pair tables: every value (or text) carries its pair's atom numbers; each pair starts a line.
void writePairRows(FILE* f, const MmProp& p, int perPair) {
    const bool texts = p.propClass == PROP_PAIR_TEXTS;
    // pairRowStart holds one entry more than there are atoms; when it is empty this is -1 and the
    // search for the first atom does not move.
    const int atoms = static_cast<int>(p.pairRowStart.size()) - 1;
    // Kept across rows, since pairs are stored in order of their first atom. The inner loop also
    // steps over atoms without pairs: with row starts 0, 2, 2, 3, pair index 2 moves it to 2,
    // printed as atom 3.
    int first = 0;
    for (int k = 0; k < std::max(p.rows, 0); ++k) {
        while (first < atoms && p.pairRowStart[static_cast<size_t>(first) + 1] <= k) ++first;
        const int second =
            k < static_cast<int>(p.pairColumn.size()) ? p.pairColumn[static_cast<size_t>(k)] : -1;
        int onLine = 0;
        for (int m = 0; m < perPair; ++m) {
            if (onLine == 6) {
                std::fputs("\n          ", f);
                onLine = 0;
            }
            std::fprintf(f, "  %3d %3d ", first + 1, second + 1);
            // Values lie pair after pair, perPair of them each, without the two atom numbers.
            const size_t element = static_cast<size_t>(k) * perPair + m;
            if (texts) {
                std::fprintf(f, "%s ", quoted(stringAt(p, element)).c_str());
            } else {
                writeCell(f, valueAt(p, element));
            }
            ++onLine;
        }
        std::fputs("\n", f);
    }
}

// Texts of classes 7, 8 and 11: one a line; class 11 puts its tag (column 1) in front.
void writeTextRows(FILE* f, const MmProp& p, int cols) {
    const bool tagged = p.propClass == PROP_TAGGED_TEXTS;
    for (int r = 0; r < std::max(p.rows, 0); ++r) {
        const size_t base = static_cast<size_t>(r) * cols;
        int c = 0;
        if (tagged) {
            std::fputs(quoted(stringAt(p, base)).c_str(), f);
            // A row that is nothing but its tag has no text after it to end the line, so it is
            // ended here.
            if (cols == 1) std::fputs("\n", f);
            c = 1;
        }
        // Remembers the first column after the tag, because that one gets a smaller indent than
        // those that follow.
        for (int first = c; c < cols; ++c) {
            std::fputs(c == first ? "  " : "    ", f);
            std::fprintf(f, " %s\n", quoted(stringAt(p, base + c)).c_str());
        }
        if (cols > 3) std::fputs("\n", f);
    }
}

// This form has no PROP header and no END line: the name alone, then the values six to a line.
void writeBlock(FILE* f, const MmProp& p) {
    std::fprintf(f, "%s\n   ", p.name.c_str());
    const size_t n = cells(p.rows, p.cols);
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && k % 6 == 0) std::fputs("\n   ", f);
        std::fprintf(f, " %#15.8G", valueAt(p, k));
    }
    std::fputs("\n", f);
}

// Column 0 of each row is the number listed beside the mode's label, and the other columns are its
// vector, the layout addPropValues builds. All heads are written first, then all vectors.
void writeModes(FILE* f, const MmProp& p) {
    const int modes = std::max(p.rows, 0);
    const int cols = std::max(p.cols, 1);
    std::fprintf(f, "%s\n", p.name.c_str());
    std::fprintf(f, "%4d\n", modes);
    for (int i = 0; i < modes; ++i) {
        std::fprintf(f, "%10.2f     %-3s\n", valueAt(p, static_cast<size_t>(i) * cols),
                     stringAt(p, static_cast<size_t>(i)).c_str());
    }
    for (int i = 0; i < modes; ++i) {
        int onLine = 0;
        for (int j = 1; j < cols; ++j) {
            std::fprintf(f, "%8.4f", valueAt(p, static_cast<size_t>(i) * cols + j));
            // Nine fields of width 8 make a line of 72 characters; each mode's vector starts on a
            // new line.
            if (++onLine == 9) {
                std::fputs("\n", f);
                onLine = 0;
            }
        }
        if (onLine > 0) std::fputs("\n", f);
    }
}

void writeTable(FILE* f, const MmProp& p) {
    const bool pairs = p.propClass == PROP_PAIR_REALS || p.propClass == PROP_PAIR_TEXTS;
    const int cols = std::max(p.cols, 1);
    int writtenCols = cols;
    long long writtenRows = p.rows;
    // A stored pair row counts its two atom numbers as columns, while the archive counts each
    // value as a row. Ten pairs with 5 columns hold 3 values each, so the header says 30 rows and
    // 3 columns. The product is formed in long long so that it cannot overflow an int.
    if (pairs && cols > 2) {
        writtenCols = cols - 2;
        writtenRows = static_cast<long long>(p.rows) * writtenCols;
    }
    std::fprintf(f, "PROP %s %s ", classWord(p).c_str(), p.name.c_str());
    std::fprintf(f, "%lld ", writtenRows);
    // A single column is left unsaid in the header; only wider tables state their width.
    if (writtenCols > 1) std::fprintf(f, " %d ", writtenCols);
    std::fputs("BEGIN\n", f);
    switch (p.propClass) {
        case PROP_ATOM_REALS:
        case PROP_REALS:
            writeRealRows(f, p, cols);
            break;
        case PROP_TAGGED_REALS:
            writeTaggedRows(f, p, cols);
            break;
        case PROP_PAIR_REALS:
        case PROP_PAIR_TEXTS:
            writePairRows(f, p, writtenCols);
            break;
        // The remaining classes that writeprop2file sends here are the text tables by atom, plain
        // and tagged.
        default:
            writeTextRows(f, p, cols);
            break;
    }
    std::fputs("END\n", f);
}

void writeTitle(FILE* f) {
    if (propArcTitle().empty()) {
        std::fputs(kStandardTitle, f);
        return;
    }
    if (propArcTitle()[0] != ' ') std::fputs(" ", f);
    std::fputs(propArcTitle().c_str(), f);
    if (propArcTitle().back() != '\n') std::fputs("\n", f);  // a title cut at its limit lost its line end
}

void writeEntries(const MmPropList& list, FILE* f, int* count) {
    writeTitle(f);
    std::fputs("    \n", f);
    for (const auto& p : list.props) {
        // A record without a name ends the list: it and the records behind it are neither written
        // nor counted.
        if (p->name.empty()) break;
        writeprop2file(f, p.get());
        // Adds to the caller's number instead of setting it, so the callers zero it beforehand.
        if (count) ++*count;
    }
}
}  // namespace

// Picks the line shape from the record's class: single values on one line, tables through
// writeTable, blocks and modes in their own forms. A null file or record writes nothing.
void writeprop2file(FILE* file, const MmProp* record) {
    if (!file || !record) return;
    const MmProp& p = *record;
    switch (p.propClass) {
        case PROP_REAL:
            std::fprintf(file, "PROP %s %s ", classWord(p).c_str(), p.name.c_str());
            std::fprintf(file, "= %#17.10G \n", p.realValue);
            break;
        case PROP_VALUE_TEXT:
        case PROP_TEXT:
            std::fprintf(file, "PROP %s %s ", classWord(p).c_str(), p.name.c_str());
            std::fprintf(file, "= \"%s\"\n", p.text.c_str());
            break;
        case PROP_ATOM_REALS:
        case PROP_PAIR_REALS:
        case PROP_REALS:
        case PROP_ATOM_TEXTS:
        case PROP_TEXTS:
        case PROP_PAIR_TEXTS:
        case PROP_TAGGED_REALS:
        case PROP_TAGGED_TEXTS:
            writeTable(file, p);
            break;
        case PROP_BLOCK:
            writeBlock(file, p);
            break;
        case PROP_VIB_MODES:
            writeModes(file, p);
            break;
        default:
            std::fprintf(file, "PROP %s %s ", classWord(p).c_str(), p.name.c_str());
            std::fputs(" ??? \n", file);
            printMsg(" Warning: class %d not implemented in writeprop2file\n", p.propClass);
            break;
    }
}

void writePropArc(const MmPropList* list, FILE* file, int* count) {
    if (count) *count = 0;
    const MmPropList& source = list ? *list : globalPropList();
    if (file) {
        writeEntries(source, file, count);
        return;
    }
    char path[kJobPathSize];
    getJobFilePathN("PROPARC", path, nullptr, sizeof path);
    // The count may already hold entries that went to the temporary before a failure, so it is
    // overwritten with -2.
    if (!writePropArcFile(source, path, count) && count) *count = -2;
}

std::unique_lock<std::mutex> takePropArcTurn() {
    // The lock moves out to the caller, and the turn ends when the returned object is destroyed or
    // unlocked.
    return std::unique_lock<std::mutex>(g_writeTurn);
}

// Does not take the turn or commit: the caller must hold the lock from takePropArcTurn and put the
// file in place itself.
bool openPropArcFile(const MmPropList& list, const char* path, ReplacingFile& target, int* count) {
    if (count) *count = 0;
    if (!target.open(path)) {
        // errno is read before the messages are printed, since printing can change it.
        zq::runtime::noteWriteError(errno);
        printMsg("Error opening property-archive '%s' file,\n", path);
        printMsg("   property not saved. (b)\n");
        return false;
    }
    writeEntries(list, target.file(), count);
    return true;
}

// Must be called directly after the failed step, because the text is made from the current errno.
void reportPropArcFailure(const char* path) {
    printMsg("Error writing property-archive '%s' file: %s\n", path, zq::runtime::writeErrorText(errno).c_str());
}

bool writePropArcFile(const MmPropList& list, const char* path, int* count) {
    std::unique_lock<std::mutex> turn = takePropArcTurn();
    // A termination request waits for the rename: the old file or the whole new one stays.
    pushSignalHandler(SIGTERM);
    bool ok = false;
    {
        ReplacingFile target;
        if (openPropArcFile(list, path, target, count)) {
            // A failed commit leaves the count at the number of entries written, so callers must
            // go by the result, not by the count.
            ok = target.commit();
            if (!ok) reportPropArcFailure(path);
        }
    }  // a failed write's temporary is gone before a held termination request ends the job
    popSignalHandler(SIGTERM);
    return ok;
}

void savePropArc(int* count) {
    if (count) *count = 0;
    // The add count belongs to the calling thread, so records added by another thread alone do not
    // cause a write here.
    if (globalPropList().empty() || propAddCount() == 0) return;
    writePropArc(&globalPropList(), nullptr, count);
}
