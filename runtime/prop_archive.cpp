// Property archive reader: property lists read back from the archive's line shapes.
#include "runtime/prop_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"


namespace {

// Per thread: a job-slot worker reading its molecule's section never sees another's title.
thread_local std::string t_title;

constexpr int kLineSize = 1024;    // readLine buffer: at most 1,022 characters a line
constexpr int kTitleMax = 119;     // characters of a stored title
constexpr int kTitleBlanks = 120;  // leading blanks skipped before the title
constexpr int kRealsPerLine = 13;  // reals read from one table line
constexpr int kBlockPerLine = 9;   // reals read from one charge-block line
constexpr int kModePerLine = 12;   // reals read from one mode-component line
constexpr int kCountPerLine = 14;  // reals counted on one line when looking ahead
// Provisional row count of a BYATOM table whose atom count is still unknown. Tables of reals may
// grow past it; a text table stores at most this many rows.
constexpr int kUnknownAtomRows = 200;
// Small fixed allowance added to each budget, so tiny inputs are not refused over a few declared
// cells.
constexpr long long kBudgetSlack = 16;

// Widens both factors before multiplying, so the product is not formed in int. An empty or
// negative dimension gives 0 rather than a huge unsigned size.
size_t cells(int rows, int cols) {
    return rows > 0 && cols > 0 ? static_cast<size_t>(rows) * static_cast<size_t>(cols) : 0;
}

// The cast matters: std::isspace is undefined for negative values, which a plain char above 0x7f
// can be.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* skipBlanks(const char* p) {
    while (*p && isBlank(*p)) ++p;
    return p;
}

// Stops after maxWords words and ignores the rest of the line. With the limit of 6 that run()
// uses, a size of 6 means "six words or more".
std::vector<std::string> splitWords(const std::string& line, size_t maxWords) {
    std::vector<std::string> words;
    const char* p = line.c_str();
    while (words.size() < maxWords) {
        p = skipBlanks(p);
        if (!*p) break;
        const char* start = p;
        while (*p && !isBlank(*p)) ++p;
        words.emplace_back(start, static_cast<size_t>(p - start));
    }
    return words;
}

// These blocks have no PROP header line, so their bare names serve twice: run() starts a block on
// them, and closesTable() ends an open table on them.
bool isBlockName(const std::string& w) {
    return w == "DIPOLE" || w == "CHELP" || w == "NPA" || w == "MULLIKEN" || w == "VIBFREQ" ||
           w == "AVIBFREQ";
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Reads a real at p; false when none is there.
bool readReal(const char*& p, double* out) {
    // strtod skips leading blanks itself. On failure neither p nor *out changes, so a caller can
    // try to read something else from the same place.
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return false;
    *out = v;
    p = end;
    return true;
}

// Reads a whole-number word (no decimal point) at p.
bool readAtomNumber(const char*& p, long* out) {
    const char* s = skipBlanks(p);
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // The number must end at a blank or at the end of the line. "12 " passes, while "1.5" stops at
    // the point and is refused, which keeps a line of reals from passing as an atom pair.
    if (end == s || (*end && !isBlank(*end))) return false;
    *out = v;
    p = end;
    return true;
}

// Decides whether a line carries on a table row or a block; an empty or blank line does not count
// as a number.
bool startsWithNumber(const char* p) {
    double v;
    const char* q = skipBlanks(p);
    return *q && readReal(q, &v);
}

// A quoted text (to the next quote that does not follow a backslash) or one blank-separated word.
std::string readToken(const char*& p, bool unescape) {
    p = skipBlanks(p);
    std::string out;
    if (*p == '"') {
        ++p;
        // p[-1] in the scan below can be read even at the first character, because the opening
        // quote stands before it. A text without a closing quote runs to the end of the line.
        const char* start = p;
        while (*p && !(*p == '"' && p[-1] != '\\')) ++p;
        if (*p == '"' && p == start) {
            ++p;
            return out;
        }
        out.assign(start, static_cast<size_t>(p - start));
        if (*p == '"') ++p;
        // Turns each \" into a plain quote: a\"b becomes a"b. The erase removes the backslash and
        // at++ steps past the quote, so the same quote is not looked at twice.
        if (unescape) {
            size_t at = 0;
            while ((at = out.find("\\\"", at)) != std::string::npos) out.erase(at++, 1);
        }
        return out;
    }
    const char* start = p;
    while (*p && !isBlank(*p)) ++p;
    out.assign(start, static_cast<size_t>(p - start));
    return out;
}

// The quoted text of a scalar line: from its first double quote; backslashes stay.
std::string scalarText(const std::string& line) {
    // Works on the whole line because splitWords() cuts at blanks: for = "two words" the fifth
    // word is only "two with its opening quote.
    const size_t q = line.find('"');
    if (q == std::string::npos) return std::string();
    size_t e = q + 1;
    while (e < line.size() && !(line[e] == '"' && line[e - 1] != '\\')) ++e;
    return line.substr(q + 1, e - q - 1);
}

// Lines of the input with room to put lines back, so looking ahead never depends on seeking.
class LineSource {
  public:
    explicit LineSource(FILE* f) : file_(f) {}

    bool next(std::string& line) {
        // Lines put back come before anything new from the file; this order lets the look-ahead
        // methods hand back what they took.
        if (!pending_.empty()) {
            line = std::move(pending_.back());
            pending_.pop_back();
            return true;
        }
        char buffer[kLineSize];
        if (!readLine(buffer, kLineSize, file_)) {
            atEnd_ = true;
            return false;
        }
        line = buffer;
        // Lines travel without their newline, so messages and comparisons do not have to allow for
        // it.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return true;
    }
    // The store is a stack: to return several lines, put the last one back first, as
    // countPropArcNumbers() and peekBody() do with their reverse loops.
    void putBack(std::string line) { pending_.push_back(std::move(line)); }
    // Becomes true only after a read has failed and nothing is pending. Having just taken the last
    // line is not yet the end, so an entry that finishes on that line is not called truncated.
    bool atEnd() const { return atEnd_ && pending_.empty(); }

  private:
    FILE* file_;
    bool atEnd_ = false;
    std::vector<std::string> pending_;  // last put back is read first
};

struct OutOfRoom {};  // a table larger than the reader accepts

// Values the entries of one read may hold in all: what the rest of the input can hold (a value takes at
// least a character and a separator; the fixed limit when its size is unknown), and room for one
// per-atom vector or mode that comes short. Entries zero-fill the cells they declare, so without this
// a few bytes could fill gigabytes.
long long cellBudget(FILE* f) {
    long long held = kPropArcMaxCells;
    struct stat st;
    const int fd = fileno(f);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const long at = std::ftell(f);
        // With 2,000 bytes left and 10 atoms known, the budget is 1,000 + 30 + 16 = 1,046 cells. A
        // failed ftell counts as position 0.
        held = (static_cast<long long>(st.st_size) - std::max(at, 0L)) / 2;
    } else if (fd < 0) {
        // A memory stream has no descriptor but can tell its end.
        const long at = std::ftell(f);
        if (at >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
            const long end = std::ftell(f);
            // The position must be restored before parsing starts. If finding the end or coming
            // back fails, the fixed limit stays in force.
            if (std::fseek(f, at, SEEK_SET) == 0 && end >= at) held = (static_cast<long long>(end) - at) / 2;
        }
    }
    // The atom count is the one known when the reader is built; a count learnt later from the
    // archive does not enlarge the budget.
    return std::max(held, 0LL) + 3LL * std::max(propAtomCount(), 0) + kBudgetSlack;
}

// Reads one archive from its title to the stop line or the end. run() picks out the entry starts,
// a read method builds the record, finish() parks it in record_ and run() moves it to the list. An
// entry that is refused leaves record_ empty. Use one reader for one read, since status and budget
// add up over its entries.
class ArcReader {
  public:
    // The budget must be measured before the first line is taken, because it depends on the file
    // position. The stop text is not copied and has to outlive the reader; null or empty means no
    // stop line.
    ArcReader(FILE* f, const char* stopText)
        : src_(f), stop_(stopText && *stopText ? stopText : nullptr), budget_(cellBudget(f)) {}

    // The first line is the title and the second is passed over. After that, lines that start
    // neither a PROP entry nor a block are skipped silently, and this is also how the rest of a
    // refused table or a leftover END goes by.
    int run(std::vector<std::unique_ptr<MmProp>>& out) {
        std::string line;
        if (!src_.next(line) || isStop(line)) return status_;
        storeTitle(line);
        if (!src_.next(line) || isStop(line)) return status_;
        while (src_.next(line)) {
            if (isStop(line)) break;
            const std::vector<std::string> words = splitWords(line, 6);
            try {
                if (words.size() >= 4 && words[0] == "PROP") {
                    readEntry(line, words);
                } else if (!words.empty() && isBlockName(words[0])) {
                    readBlock(words[0]);
                }
            } catch (const std::bad_alloc&) {
                // For a PROP line the third word is the entry's name. A block line usually has
                // fewer words, so the whole line is shown instead.
                noMemory(words.size() > 2 ? words[2] : line);
            } catch (const OutOfRoom&) {
                noMemory(words.size() > 2 ? words[2] : line);
            }
            // Set only when the entry was accepted; entries reach the list in file order.
            if (record_) {
                out.push_back(std::move(record_));
            }
            // Running out of memory ends the read, but the entries already in out are kept for the
            // caller.
            if (status_ == kPropArcNoMemory) break;
        }
        return status_;
    }

  private:
    // A prefix test on the raw line: leading blanks in the line count, and further text after the
    // stop text does not matter.
    bool isStop(const std::string& line) const {
        return stop_ && std::strncmp(line.c_str(), stop_, std::strlen(stop_)) == 0;
    }

    void storeTitle(const std::string& line) {
        size_t at = 0;
        while (at < line.size() && at < static_cast<size_t>(kTitleBlanks) && line[at] == ' ') ++at;
        // The first title stored in this thread stays until setPropArcTitle() clears it. Even an
        // empty title line stores a newline and so counts as stored.
        if (!t_title.empty()) return;
        t_title = line.substr(at, kTitleMax) + "\n";
        // The newline counts towards the limit: 118 characters plus newline fit in 119, while a
        // title of 119 characters loses its newline here.
        if (t_title.size() > static_cast<size_t>(kTitleMax)) t_title.resize(kTitleMax);
    }

    void warn(const char* message, const std::string& line) {
        printMsg("%s", message);
        printMsg("  > %s\n", line.c_str());
        // std::max lets a status only rise, so a later warning cannot hide a higher one.
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
    }

    // The input ended inside an entry that still expected values.
    void checkTruncated(const MmProp& rec, bool complete) {
        // Entries that come short because END or another entry closed them are not reported here;
        // the end of the input has to be the cause.
        if (complete || !src_.atEnd()) return;
        printMsg("WARNING: property archive ends inside entry %s\n", rec.name.c_str());
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
    }

    // Drops the half-built record as well, so run() cannot add it to the list.
    void noMemory(const std::string& what) {
        printMsg("ERROR: not enough memory to read %s from proparc\n", what.c_str());
        status_ = kPropArcNoMemory;
        record_.reset();
    }

    // Counts an entry's cells against the budget; false, with a warning, when the input cannot hold them.
    bool charge(long long rows, long long cols, const std::string& name, const std::string& line) {
        // An empty table costs nothing; this test also keeps the division below from dividing by
        // zero.
        if (rows <= 0 || cols <= 0) return true;
        // Dividing instead of multiplying avoids overflow with huge declared sizes. With 100 cells
        // left and 3 columns, 100 / 3 = 33, so 33 rows pass (99 cells) and 34 are refused.
        if (rows <= budget_ / cols) {
            budget_ -= rows * cols;
            return true;
        }
        printMsg("WARNING: proparc entry %s declares %lld x %lld values, more than the file holds\n",
                 name.c_str(), rows, cols);
        printMsg("  > %s\n", line.c_str());
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
        return false;
    }

    // Guards the later narrowing to int and the allocations. Unlike charge(), which only refuses
    // one entry, the throw here ends the whole read through run().
    static void checkRoom(long long rows, long long cols) {
        if (rows < 0 || cols < 0 || (cols > 0 && rows > kPropArcMaxCells / cols)) throw OutOfRoom{};
    }

    // A line that closes an open table: END (consumed), or the stop line, a PROP line or a block
    // name (put back for the entry loop).
    bool closesTable(std::string& line) {
        // The putBack calls below move the line away, so after a true result the caller must not
        // use its text any more.
        if (isStop(line)) {
            src_.putBack(std::move(line));
            return true;
        }
        if (startsWith(line, "END")) return true;
        const std::vector<std::string> words = splitWords(line, 1);
        if (!words.empty() && (words[0] == "PROP" || isBlockName(words[0]))) {
            src_.putBack(std::move(line));
            return true;
        }
        return false;
    }

    // A line that ends a block that has no END: the stop line or one that does not begin with a number.
    bool closesBlock(std::string& line) {
        // A blank line ends the block too, since it does not begin with a number. As in
        // closesTable(), the line is moved from when the result is true.
        if (isStop(line) || !startsWithNumber(line.c_str())) {
            src_.putBack(std::move(line));
            return true;
        }
        return false;
    }

    // Reals on the lines that follow, up to an empty line or one that begins with a letter.
    int countPropArcNumbers() {
        std::vector<std::string> seen;
        std::string line;
        long long count = 0;
        while (src_.next(line)) {
            // Stored before the tests below, so the line that stops the count is put back as well
            // and the real read sees the same input.
            seen.push_back(line);
            if (isStop(line)) break;
            const char* p = skipBlanks(line.c_str());
            if (!*p || std::isalpha(static_cast<unsigned char>(*p))) break;
            double v;
            for (int n = 0; n < kCountPerLine && readReal(p, &v); ++n) ++count;
        }
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) src_.putBack(std::move(*it));
        // Clamped so that the count fits the int it is returned in.
        return static_cast<int>(std::min(count, static_cast<long long>(kPropArcMaxCells)));
    }

    // The first line of a body that is not empty, put back after the look.
    std::string peekBody() {
        // Skipped empty lines are kept and put back too. The result is empty when no text is left,
        // and it may be END or the next entry's line if the body is empty.
        std::vector<std::string> seen;
        std::string line, found;
        while (src_.next(line)) {
            seen.push_back(line);
            if (*skipBlanks(line.c_str())) {
                found = line;
                break;
            }
        }
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) src_.putBack(std::move(*it));
        return found;
    }

    // Works through the header from left to right: type word with optional suffix, name, then
    // either "=" with a scalar or a row count, an optional column count and BEGIN. The body is
    // read only after the size has been charged. An early return skips finish(), so no record
    // comes out of that entry.
    void readEntry(const std::string& line, const std::vector<std::string>& w) {
        bool text;
        std::string suffix;
        if (w[1] == "VALUE" || w[1] == "STRING") {
            text = w[1] == "STRING";
        } else if (startsWith(w[1], "VALUE:") || startsWith(w[1], "STRING:")) {
            text = startsWith(w[1], "STRING:");
            // The offsets are the lengths of the prefixes: 7 for STRING: and 6 for VALUE:.
            suffix = w[1].substr(text ? 7 : 6);
        } else {
            printMsg("Unsupported entry in proparc file %s\n", w[1].c_str());
            printMsg("  >  %s\n", line.c_str());
            status_ = std::max(status_, static_cast<int>(kPropArcWarning));
            return;
        }
        auto rec = std::make_unique<MmProp>();
        rec->name = w[2].substr(0, kPropNameMax);
        // Cleared before the suffix is applied, so suffixClass below is nonzero only if the suffix
        // itself chose a class.
        rec->propClass = 0;
        applyPropSuffix(*rec, suffix, text);
        const int suffixClass = rec->propClass;

        if (w[3] == "=") {
            rec->rows = rec->cols = 1;
            // The first character alone decides: a VALUE that begins with a quote is kept as text.
            // A missing value gives 0.0, or an empty string for STRING.
            const bool quotedValue = w.size() > 4 && w[4][0] == '"';
            if (!text && !quotedValue) {
                rec->propClass = PROP_REAL;
                rec->realValue = w.size() > 4 ? std::strtod(w[4].c_str(), nullptr) : 0.0;
            } else {
                rec->propClass = text ? PROP_TEXT : PROP_VALUE_TEXT;
                rec->text = quotedValue ? scalarText(line) : (w.size() > 4 ? w[4] : std::string());
            }
            finish(std::move(rec));
            return;
        }

        // Index of the count word, one later after TAGGED. "PROP VALUE Q 4 3 BEGIN" gives 4 rows
        // and 3 columns; "PROP VALUE Q TAGGED 4 BEGIN" gives 4 rows and 1 column.
        size_t at = 3;
        bool tagged = suffixClass == PROP_TAGGED_REALS || suffixClass == PROP_TAGGED_TEXTS;
        if (w[3] == "TAGGED") {
            tagged = true;
            at = 4;
        }
        // A missing word reads as an empty string, so the tests below need no size checks;
        // countWord[0] is then the terminating zero.
        auto word = [&w](size_t i) { return i < w.size() ? w[i] : std::string(); };
        const std::string countWord = word(at);
        long rows = 0;
        bool growing = false;
        bool explicitPairs = false;
        size_t afterCount = at + 1;
        if (countWord == "BYATOM" || countWord == "BYBOND" || countWord == "SPARSE_ATOMPAIR" ||
            countWord == "ATOMPAIR") {
            if (tagged) {
                warnUnparsed(line);
                return;
            }
            if (countWord == "BYATOM") {
                rec->byAtom = 1;
                rec->propClass = text ? PROP_ATOM_TEXTS : PROP_ATOM_REALS;
                if (propAtomCount() > 0) {
                    rows = propAtomCount();
                } else {
                    // The true number of rows comes from the body: the readers go on to the
                    // closing line and settleRows() then sets both the rows and the atom count.
                    rows = kUnknownAtomRows;
                    setPropAtomCount(0);
                    growing = true;
                }
            } else {
                // Here the count is a number of pairs, unlike the suffix form further down, where
                // it is a number of values. The size test asks for at least one word after the
                // count.
                rows = std::strtol(word(at + 1).c_str(), nullptr, 10);
                if (rows <= 0 || w.size() != 6) {
                    warn("WARNING: bad count in BYBOND line of proparc\n", line);
                    return;
                }
                // readPairs() checks the atom numbers against the atom count and sizes its row
                // index with it, so it cannot work without one.
                if (propAtomCount() <= 0) {
                    warn("WARNING: BYBOND used withouth knowing # of atoms\n", line);
                    return;
                }
                rec->propClass = text ? PROP_PAIR_TEXTS : PROP_PAIR_REALS;
                rec->flags |= PROP_FLAG_PAIR;
                explicitPairs = true;
                afterCount = at + 2;
            }
        } else {
            rows = std::strtol(countWord.c_str(), nullptr, 10);
            // Separates a written zero from a word that is no count: "0" gives an empty table,
            // while "abc" and "-3" are refused.
            if (rows < 1 && countWord[0] != '0') {
                warn("WARNING: bad value count in proparc\n", line);
                return;
            }
            if (rows < 0) rows = 0;
            if (tagged) {
                rec->propClass = text ? PROP_TAGGED_TEXTS : PROP_TAGGED_REALS;
            } else if (rec->byAtom) {
                rec->propClass = text ? PROP_ATOM_TEXTS : PROP_ATOM_REALS;
            } else {
                rec->propClass = text ? PROP_TEXTS : PROP_REALS;
            }
        }

        long cols = 1;
        const std::string after = word(afterCount);
        // With nothing after the count, BEGIN must stand on the next line. Any other line is put
        // back, since it may start the next entry.
        if (after.empty()) {
            std::string next;
            if (!src_.next(next)) {
                checkTruncated(*rec, false);
                return;
            }
            if (!startsWith(next, "BEGIN")) {
                printMsg("WARNING: Expected BEGIN in proparc \n > %s \n", line.c_str());
                src_.putBack(std::move(next));
                return;
            }
        } else if (after != "BEGIN") {
            cols = std::strtol(after.c_str(), nullptr, 10);
            if (cols < 1) {
                printMsg("WARNING: bad vector length in proparc (%d)\n", static_cast<int>(cols));
                printMsg("  > %s\n", line.c_str());
                status_ = std::max(status_, static_cast<int>(kPropArcWarning));
                return;
            }
        }
        // A growing table has only a provisional row count here, so it is charged after the read.
        // A refused body is left unread and run() passes over its lines.
        if (!growing && !charge(rows, cols, rec->name, line)) return;
        if (rows > kPropArcMaxCells) throw OutOfRoom{};
        // Must come before the casts to int below.
        checkRoom(rows, cols);
        rec->rows = static_cast<int>(rows);
        rec->cols = static_cast<int>(cols);

        // The writer names pair tables and tagged tables only by their class word; the body tells.
        const bool realKind = !text;
        if (!explicitPairs && !tagged) {
            const std::string first = peekBody();
            const char* p = skipBlanks(first.c_str());
            long a, b;
            // A quote at the start of a table of reals can only be a row tag, so the table is read
            // as tagged.
            if (realKind && *p == '"') {
                rec->propClass = PROP_TAGGED_REALS;
                tagged = true;
            } else if ((rec->flags & PROP_FLAG_PAIR) && !rec->byAtom && readAtomNumber(p, &a) &&
                       readAtomNumber(p, &b)) {
                // In this form the count covers all values and each value repeats its atom pair:
                // 12 values in 3 columns make 4 pairs. A count that does not divide evenly is
                // refused.
                if (rows % cols != 0) {
                    warn("WARNING: bad count in BYBOND line of proparc\n", line);
                    return;
                }
                if (propAtomCount() <= 0) {
                    warn("WARNING: BYBOND used withouth knowing # of atoms\n", line);
                    return;
                }
                rec->propClass = text ? PROP_PAIR_TEXTS : PROP_PAIR_REALS;
                rec->rows = static_cast<int>(rows / cols);
                readPairs(*rec, true);
                finish(std::move(rec));
                return;
            }
        }

        if (explicitPairs) {
            readPairs(*rec, false);
        } else if (tagged && realKind) {
            readTagged(*rec, growing);
        } else if (text) {
            // Tagged texts come here too: their tags are read as tokens like the others.
            readTexts(*rec, growing);
        } else {
            readReals(*rec, growing);
        }
        // A table that grew holds only what was read; it still counts against the rest.
        if (growing && !charge(rec->rows, rec->cols, rec->name, line)) return;
        // A by-atom table with a written count teaches the atom count, which later BYATOM tables
        // and pair tables then rely on.
        if (rec->byAtom && propAtomCount() <= 0 && rec->rows > 0) setPropAtomCount(rec->rows);
        finish(std::move(rec));
    }

    void warnUnparsed(const std::string& line) {
        printMsg("WARNING: unable to parse proparc line \n  > %s \n", line.c_str());
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
    }

    void finish(std::unique_ptr<MmProp> rec) { record_ = std::move(rec); }

    // Rows grown while the atom count is being learnt end at the values read.
    void settleRows(MmProp& rec, size_t read, bool growing) {
        if (growing) {
            // An incomplete last row is dropped: 31 values in 3 columns give 10 rows, and the
            // caller's resize then cuts the 31st value. Column counts below 1 were refused in
            // readEntry(), so the division is valid.
            rec.rows = static_cast<int>(read / static_cast<size_t>(rec.cols));
            setPropAtomCount(rec.rows);
        }
    }

    // Reads row after row without regard to line breaks, since a row may span lines. A table of
    // known size stops once full and leaves its END line to run(); a growing one needs a closing
    // line.
    void readReals(MmProp& rec, bool growing) {
        const size_t want = cells(rec.rows, rec.cols);
        std::string line;
        while ((growing || rec.values.size() < want) && src_.next(line)) {
            if (closesTable(line)) break;
            const char* p = line.c_str();
            double v;
            // A word that is no number ends the line, not the table; the rest of that line is
            // ignored.
            for (int n = 0; n < kRealsPerLine && (growing || rec.values.size() < want) && readReal(p, &v);
                 ++n) {
                rec.values.push_back(v);
            }
            // A growing table has no declared size to stop it, so its limit is checked after each
            // line.
            if (growing && rec.values.size() > static_cast<size_t>(kPropArcMaxCells)) throw OutOfRoom{};
        }
        checkTruncated(rec, !growing && rec.values.size() >= want);
        settleRows(rec, rec.values.size(), growing);
        // Fills a short table with zeros, and cuts off the incomplete row of a growing one.
        rec.values.resize(cells(rec.rows, rec.cols), 0.0);
    }

    // Text tables do not grow: at most R x K texts, further tokens ignored (read to the block's end while
    // the atom count is being learnt from it).
    void readTexts(MmProp& rec, bool growing) {
        const size_t want = cells(rec.rows, rec.cols);
        std::string line;
        // A growing table reads on after it is full, because only the closing line ends it; the
        // extra tokens are not stored.
        while ((growing || rec.strings.size() < want) && src_.next(line)) {
            if (closesTable(line)) break;
            const char* p = line.c_str();
            while (rec.strings.size() < want && *skipBlanks(p)) rec.strings.push_back(readToken(p, true));
        }
        checkTruncated(rec, !growing && rec.strings.size() >= want);
        settleRows(rec, rec.strings.size(), growing);
        rec.strings.resize(cells(rec.rows, rec.cols));
    }

    // Each row: its tag (quoted or one word), then its reals, continued on lines that begin with a number.
    void readTagged(MmProp& rec, bool growing) {
        const size_t cols = static_cast<size_t>(rec.cols);
        size_t inRow = cols;  // values still to come in the open row: none open
        std::string line;
        while (true) {
            // Tested before the next line is taken, so a full table does not swallow the line
            // after it.
            if (inRow == cols && !growing && rec.strings.size() >= static_cast<size_t>(rec.rows)) break;
            if (!src_.next(line) || closesTable(line)) break;
            const char* p = line.c_str();
            if (!*skipBlanks(p)) continue;
            // With no row open, the first word is a tag even if it looks like a number. With a row
            // open, only a line that does not begin with a number starts a new one.
            if (inRow == cols || !startsWithNumber(p)) {
                // Pads the row before with zeros so that values stay aligned with tags. With 3
                // columns and only two reals after the first tag, the size goes from 2 to 3 before
                // the second tag is added.
                rec.values.resize(rec.strings.size() * cols, 0.0);
                if (!growing && rec.strings.size() >= static_cast<size_t>(rec.rows)) {
                    src_.putBack(std::move(line));
                    break;
                }
                rec.strings.push_back(readToken(p, true));
                inRow = 0;
            }
            double v;
            for (int n = 0; n < kRealsPerLine && inRow < cols && readReal(p, &v); ++n, ++inRow) {
                rec.values.push_back(v);
            }
            if (growing && rec.values.size() > static_cast<size_t>(kPropArcMaxCells)) throw OutOfRoom{};
        }
        checkTruncated(rec, inRow == cols && !growing && rec.strings.size() >= static_cast<size_t>(rec.rows));
        // Passes whole rows, so the row count settles at the number of tags even if the last row
        // is still short; the resize below fills it.
        settleRows(rec, rec.strings.size() * cols, growing);
        rec.strings.resize(static_cast<size_t>(rec.rows));
        rec.values.resize(cells(rec.rows, rec.cols), 0.0);
    }

    // One atom pair with a below b, both counted from 1. Only one of the two vectors is filled, so
    // size() gives the values read so far for either kind.
    struct Pair {
        int a, b;
        std::vector<double> reals;
        std::vector<std::string> texts;
        size_t size() const { return std::max(reals.size(), texts.size()); }
    };

    // Pair lines: "first second value..." (repeatAtoms: every value carries the two atom numbers).
    void readPairs(MmProp& rec, bool repeatAtoms) {
        const bool texts = rec.propClass == PROP_PAIR_TEXTS;
        const size_t perPair = static_cast<size_t>(rec.cols);
        const size_t wantPairs = static_cast<size_t>(rec.rows);
        const int atoms = propAtomCount();
        std::vector<Pair> pairs;
        std::string line;
        // True while the last pair still lacks values; the next line then continues it instead of
        // starting another.
        auto open = [&]() { return !pairs.empty() && pairs.back().size() < perPair; };
        while ((pairs.size() < wantPairs || open()) && src_.next(line)) {
            if (closesTable(line)) break;
            const char* p = line.c_str();
            if (!*skipBlanks(p)) continue;
            bool lineStart = true;
            while (*skipBlanks(p)) {
                long a = 0, b = 0;
                // Decided before anything is read. In the repeating form the atom numbers given
                // with later values are only passed over, not compared with the open pair.
                const bool newPair = !open();
                if (newPair || repeatAtoms) {
                    const char* q = p;
                    if (!readAtomNumber(q, &a) || !readAtomNumber(q, &b)) {
                        // Reported only if nothing on the line has been used yet; trailing text
                        // after good values is ignored without a warning.
                        if (lineStart) badPairLine(line);
                        break;
                    }
                    p = q;
                }
                double v = 0.0;
                std::string t;
                const char* q = p;
                if (texts) {
                    if (!*skipBlanks(q)) break;
                    t = readToken(q, true);
                } else if (!readReal(q, &v)) {
                    if (lineStart) badPairLine(line);
                    break;
                }
                p = q;
                if (newPair) {
                    if (pairs.size() >= wantPairs) break;
                    // Each pair is kept once with the smaller atom first, so 5 2 and 2 5 are the
                    // same pair and meet in the duplicate check.
                    if (a > b) std::swap(a, b);
                    // Atom numbers run from 1 to the atom count and must differ. Without this
                    // check the index below could be written outside pairRowStart.
                    if (a < 1 || b > atoms || a == b) {
                        badPairLine(line);
                        break;
                    }
                    pairs.push_back(Pair{static_cast<int>(a), static_cast<int>(b), {}, {}});
                }
                if (texts) {
                    pairs.back().texts.push_back(std::move(t));
                } else {
                    pairs.back().reals.push_back(v);
                }
                lineStart = false;
                if (!open()) break;  // each pair starts its own line
            }
        }
        checkTruncated(rec, pairs.size() >= wantPairs && !open());
        // Stable, so of repeated pairs the one that came first in the file stays first, and
        // std::unique keeps that one.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const Pair& x, const Pair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        auto repeated = std::unique(pairs.begin(), pairs.end(),
                                    [](const Pair& x, const Pair& y) { return x.a == y.a && x.b == y.b; });
        if (repeated != pairs.end()) {
            printMsg("WARNING: repeated atom pair in proparc entry %s\n", rec.name.c_str());
            status_ = std::max(status_, static_cast<int>(kPropArcWarning));
            pairs.erase(repeated, pairs.end());
        }
        rec.pairAtomCount = atoms;
        rec.pairRowStart.assign(static_cast<size_t>(atoms) + 1, 0);
        for (const Pair& pair : pairs) {
            // Counting at the 1-based number leaves slot 0 free, so the running sum below turns
            // counts into starts. For 3 atoms and pairs 1-2, 1-3, 2-3 the counts 0 2 1 0 become 0
            // 2 3 3, with columns 1 2 2: atom 1 owns entries 0 and 1, atom 2 owns entry 2.
            ++rec.pairRowStart[static_cast<size_t>(pair.a)];
            rec.pairColumn.push_back(pair.b - 1);
            for (size_t m = 0; m < perPair; ++m) {
                // A pair cut short is filled up with empty texts or zeros, so pair k always starts
                // at k times perPair.
                if (texts) {
                    rec.strings.push_back(m < pair.texts.size() ? pair.texts[m] : std::string());
                } else {
                    rec.values.push_back(m < pair.reals.size() ? pair.reals[m] : 0.0);
                }
            }
        }
        for (size_t i = 1; i < rec.pairRowStart.size(); ++i) rec.pairRowStart[i] += rec.pairRowStart[i - 1];
        rec.rows = static_cast<int>(pairs.size());
        // The column count includes the two atom numbers, although values and strings hold only
        // perPair items for each pair.
        rec.cols = static_cast<int>(perPair) + 2;
        rec.flags |= PROP_FLAG_PAIR;
    }

    void badPairLine(const std::string& line) {
        printMsg("error reading start of byPair row\n");
        printMsg("  >  %s\n", line.c_str());
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
    }

    // Reals of a block without END: up to perLine a line, each group starting on a new line.
    size_t readBlockReals(std::vector<double>& out, size_t want, int perLine) {
        std::string line;
        size_t got = 0;
        while (got < want && src_.next(line)) {
            if (closesBlock(line)) return got;
            const char* p = line.c_str();
            double v;
            // What follows on the line after perLine reals, or after the last one wanted, is
            // dropped with the line, so the next group starts on a fresh line.
            for (int n = 0; n < perLine && got < want && readReal(p, &v); ++n, ++got) out.push_back(v);
        }
        return got;
    }

    // Handles the entries that have only a name line: the mode blocks go to readModes(), a dipole
    // has three values and the others have one value per atom.
    void readBlock(const std::string& name) {
        auto rec = std::make_unique<MmProp>();
        rec->name = name;
        if (name == "VIBFREQ" || name == "AVIBFREQ") {
            if (readModes(*rec)) finish(std::move(rec));
            return;
        }
        rec->propClass = PROP_BLOCK;
        if (name == "DIPOLE") {
            rec->rows = 1;
            rec->cols = 3;
        } else {
            // With no atom count known, the reals that follow are counted and that number becomes
            // the atom count. The count puts its lines back, so they are read again below.
            if (propAtomCount() < 1) setPropAtomCount(countPropArcNumbers());
            rec->rows = std::max(propAtomCount(), 0);
            rec->cols = 1;
        }
        if (!charge(rec->rows, rec->cols, name, name)) return;
        checkRoom(rec->rows, rec->cols);
        const size_t want = cells(rec->rows, rec->cols);
        const size_t got = readBlockReals(rec->values, want, kBlockPerLine);
        // A block cut short keeps its rows (one per atom for the charges), the rest zero.
        if (got < want) {
            printMsg("WARNING: proparc block %s ends after %zu of %zu values\n", name.c_str(), got, want);
            status_ = std::max(status_, static_cast<int>(kPropArcWarning));
        }
        rec->values.resize(want, 0.0);
        finish(std::move(rec));
    }

    void modesError(const std::string& name, const std::string& line) {
        printMsg("proparc error: Error reading modes in '%s'\n --> '%s'\n", name.c_str(), line.c_str());
        status_ = std::max(status_, static_cast<int>(kPropArcWarning));
    }

    // False when the block is refused: no mode count of 1 or more, or more values than the file holds.
    bool readModes(MmProp& rec) {
        rec.propClass = PROP_VIB_MODES;
        rec.cols = 1;
        std::string line;
        long modes = -1;
        if (src_.next(line)) {
            const char* p = skipBlanks(line.c_str());
            char* end = nullptr;
            modes = std::strtol(p, &end, 0);
            if (end == p) modes = -1;
        }
        if (modes < 1) {
            modesError(rec.name, line);
            // The line may be the start of the next entry, so run() must still see it.
            if (!line.empty()) src_.putBack(std::move(line));
            return false;
        }
        // Bounds the declared count before the loop and before it is narrowed to int.
        checkRoom(modes, 1);
        std::vector<double> frequencies;
        for (long i = 0; i < modes; ++i) {
            if (!src_.next(line)) break;
            // closesBlock() moves the line away when it ends the block, and the error message
            // below still needs its text.
            const std::string seen = line;
            if (closesBlock(line)) {
                line = seen;
                break;
            }
            const char* p = line.c_str();
            double f = 0.0;
            readReal(p, &f);
            frequencies.push_back(f);
            // The word after the frequency is the mode's label; its backslashes stay. One label is
            // stored for each frequency.
            rec.strings.push_back(readToken(p, false));
        }
        if (static_cast<long>(frequencies.size()) < modes) {
            modesError(rec.name, line);
            // Goes on with the modes that were found; the block is refused only when there are
            // none.
            modes = static_cast<long>(frequencies.size());
            if (modes == 0) return false;
        }
        rec.rows = static_cast<int>(modes);
        int atoms = propAtomCount();
        if (atoms < 1 && modes > 0) {
            // The components of all modes follow: their count gives the atom count.
            const int count = countPropArcNumbers();
            // Each mode has three components per atom: 27 reals for 3 modes give 27 / 9 = 3 atoms.
            // If the count does not divide evenly, atoms stays 0 and only frequencies and labels
            // are kept.
            if (count > 0 && count % (3 * modes) == 0) {
                atoms = static_cast<int>(count / (3 * modes));
                setPropAtomCount(atoms);
            } else {
                printMsg("proparc error: no atom count for the modes in '%s'\n", rec.name.c_str());
                status_ = std::max(status_, static_cast<int>(kPropArcWarning));
                atoms = 0;
            }
        }
        const long perMode = 3L * std::max(atoms, 0);
        // The extra column is the frequency, so it is paid for too.
        if (!charge(modes, perMode + 1, rec.name, rec.name)) return false;
        checkRoom(modes, perMode + 1);
        rec.cols = static_cast<int>(perMode) + 1;
        // Each row is the frequency followed by the mode's components. All cells start at zero, so
        // modes that are cut short or absent need no filling later.
        rec.values.assign(cells(rec.rows, rec.cols), 0.0);
        for (long i = 0; i < modes; ++i)
            rec.values[static_cast<size_t>(i * rec.cols)] = frequencies[static_cast<size_t>(i)];
        for (long i = 0; i < modes && perMode > 0; ++i) {
            std::vector<double> components;
            const size_t got = readBlockReals(components, static_cast<size_t>(perMode), kModePerLine);
            // The + 1 steps over the frequency in the row's first cell.
            std::copy(components.begin(), components.end(), rec.values.begin() + i * rec.cols + 1);
            // A short mode ends the block, because the lines after it can no longer be matched to
            // a mode.
            if (got < static_cast<size_t>(perMode)) {
                checkTruncated(rec, false);
                break;
            }
        }
        return true;
    }

    LineSource src_;
    // Null when there is no stop line; points to the caller's text.
    const char* stop_;
    int status_ = kPropArcOk;
    long long budget_;                // cells the entries still to come may declare
    std::unique_ptr<MmProp> record_;  // the entry just read, handed to the list by run()
};

}  // namespace
// Adds to the list without clearing it: the new entries go in front of the old ones, in file
// order. A null list means the global one, and a null file counts as an empty archive. Entries
// read before a warning or a memory failure are still added.
int parsePropArc(FILE* file, MmPropList* list, int* count, const char* stopText) {
    if (count) *count = 0;
    if (!file) return kPropArcOk;
    std::vector<std::unique_ptr<MmProp>> read;
    ArcReader reader(file, stopText);
    int status = reader.run(read);
    MmPropList& target = list ? *list : globalPropList();
    try {
        target.props.insert(target.props.begin(), std::make_move_iterator(read.begin()),
                            std::make_move_iterator(read.end()));
        // The moved-from pointers remain in the vector, so its size still tells how many entries
        // were read.
        if (count) *count = static_cast<int>(read.size());
    } catch (const std::bad_alloc&) {
        printMsg("ERROR: not enough memory to keep the properties read from proparc\n");
        status = kPropArcNoMemory;
    }
    return status;
}

// Keeps what the list already holds, unlike readPropArc().
int readPropArcFile(FILE* file, MmPropList* list, int* count, const char* stopText) {
    return parsePropArc(file, list, count, stopText);
}

// Replaces the list's contents. The list is freed even when there is no file, and a count of -2
// then tells that case from an empty archive, as the status is the same.
int readPropArc(FILE* file, MmPropList* list, int* count, const char* stopText) {
    freePropList(list);
    if (!file) {
        if (count) *count = -2;
        return kPropArcOk;
    }
    return parsePropArc(file, list, count, stopText);
}

// Loads the job's archive into the global list at most once while that list has entries. The count
// is -1 if it was already filled and 0 if the file cannot be opened; the read status is not passed
// on.
void loadPropArc(int* count) {
    if (!globalPropList().empty()) {
        if (count) *count = -1;
        return;
    }
    if (count) *count = 0;
    char path[kJobPathSize];
    getJobFilePathN("PROPARC", path, nullptr, sizeof path);
    FILE* f = openRegularFile(path);
    if (!f) return;
    parsePropArc(f, &globalPropList(), count, nullptr);
    std::fclose(f);
}

// Clears the list on both paths, so old entries do not survive a failed open. Here the missing
// file also has its own status, besides the count of -2.
int readPropArcPath(const std::string& path, MmPropList* list, int* count) {
    FILE* f = openRegularFile(path.c_str());
    if (!f) {
        freePropList(list);
        if (count) *count = -2;
        return kPropArcNoFile;
    }
    const int status = readPropArc(f, list, count, nullptr);
    std::fclose(f);
    return status;
}

// Refers to the calling thread's own title: the text changes with the next title stored in that
// thread, so copy it if it must last.
const std::string& propArcTitle() {
    return t_title;
}

// Null or an empty text clears the title, after which the next archive read in this thread stores
// its own. No length limit applies here.
void setPropArcTitle(const char* title) {
    t_title = title ? title : "";
}
