// Job archive writer and previous-archive reader of the mechanics engine.
#include "mechanics/molecule_io/archive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "runtime/file_utils.h"
#include "runtime/messages.h"
#include "runtime/method_family.h"
#include "runtime/signal_traps.h"
#include "runtime/text_utils.h"

namespace zq::molecule_io {

namespace {

// One geometry line: "%3d", then the coordinates (Å, written in bohr) as "%<width>.<precision>f",
// each after a blank when spaced. Through fmtReal: the coordinates are most of an archive's bytes,
// and printf's own fixed notation is slow.
void writeAtomLine(FILE* file, int atomicNumber, const double* x, int width, int precision, bool spaced) {
    // Room for any int and three doubles of any size (at most 309 digits before the point, 14 after).
    char line[1200];
    // n is both the length so far and the next write position; the line goes out by count, not as
    // a terminated string.
    int n = snprintf(line, sizeof line, "%3d", atomicNumber);
    for (int k = 0; k < 3; ++k) {
        if (spaced) line[n++] = ' ';
        n += fmtReal(line + n, sizeof line - static_cast<size_t>(n), x[k] * kBohrPerAngstrom, width,
                     precision, 'f');
    }
    line[n++] = '\n';
    fwrite(line, 1, static_cast<size_t>(n), file);
}

// Width 14 with 7 decimals leaves six columns for sign and whole digits, and that spare room is
// what separates the coarse fields. The fine format gets an explicit blank instead.
constexpr int kCoarseWidth = 14, kCoarsePrecision = 7;  // GEOMETRY
constexpr int kFineWidth = 23, kFinePrecision = 14;    // GEOMETRY2, in the archive of a finished job
constexpr int kLineSize = 512;    // archive lines are read in pieces of at most 510 characters
constexpr int kHeaderWidth = 72;  // header and title are cut here
constexpr int kMethodWordWidth = 8;
constexpr int kMaxAtomicNumber = 118;

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A null or empty name, or "X", becomes "MMFF"; otherwise the first word is cut to eight
// characters. The result is padded to exactly eight, so "  AMBER x" gives "AMBER   ".
std::string methodWord(const char* ffName) {
    std::string word;
    if (ffName && ffName[0] != '\0' && std::strcmp(ffName, "X") != 0) {
        const char* p = ffName;
        while (*p && isBlank(*p)) ++p;
        while (*p && !isBlank(*p) && word.size() < kMethodWordWidth) word += *p++;
    } else {
        word = "MMFF";
    }
    word.resize(kMethodWordWidth, ' ');
    return word;
}

// strnlen stops at the cut, so a longer header is never scanned past 72 characters. The reader
// finds the status line by counting lines, which is why the header must stay on one.
std::string headerLine(const char* header) {
    if (!header) return "QUORVEL PROGRAM:";
    std::string text(header, strnlen(header, kHeaderWidth));
    // A line end inside would shift every later line of the layout.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Line ends and tabs become blanks, which keeps the title on one line. A null or all-blank title
// yields a single blank, so the second line is never empty.
std::string titleLine(const char* title) {
    std::string text = title ? std::string(title, strnlen(title, kHeaderWidth)) : std::string();
    for (char& c : text)
        if (isBlank(c)) c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? " " : text;
}

// The first character keeps its case and the next two are raised, so "d3h" becomes "d3H". Copying
// stops at a control character, and a label that starts with a blank or control character counts
// as none.
std::string pointGroupText(const char* label) {
    std::string text;
    if (!label || label[0] == ' ' || std::iscntrl(static_cast<unsigned char>(label[0])) || label[0] == '\0')
        return "   ";
    for (int i = 0; i < 3 && label[i] != '\0' && !std::iscntrl(static_cast<unsigned char>(label[i])); ++i)
        text += i == 0 ? label[i] : static_cast<char>(std::toupper(static_cast<unsigned char>(label[i])));
    return text;
}

// 0-based indices of the atoms written: those with an atomic number above 0.
std::vector<int> realAtoms(int nAtoms, const int32_t* atomicNumber) {
    std::vector<int> atoms;
    for (int i = 0; i < nAtoms; ++i)
        if (atomicNumber[i] > 0) atoms.push_back(i);
    return atoms;
}

// Writes the lower triangle for the listed atoms only, picking its cells out of the full matrix.
// With atoms {0, 2}, compact row 4 is atom 2, axis 1, which is full row 7.
void writeHessian(FILE* file, const std::vector<int>& atoms, int nAtoms, const double* hessian,
                  const std::string& word) {
    // The stride of the full matrix counts every atom, including those left out of the archive.
    const size_t order = 3 * static_cast<size_t>(nAtoms);
    const int rows = 3 * static_cast<int>(atoms.size());
    fprintf(file, "HESSIAN  %s\n%4d\n", word.c_str(), rows);
    for (int r = 0; r < rows; ++r) {
        const size_t fullRow = 3 * static_cast<size_t>(atoms[r / 3]) + r % 3;
        for (int c = 0; c <= r; ++c) {
            const size_t fullCol = 3 * static_cast<size_t>(atoms[c / 3]) + c % 3;
            // "%19.10E" through fmtReal: a Hessian has thousands of cells, and printf's own is slow.
            char cell[400];
            const int n = fmtReal(cell, sizeof cell, hessian[fullRow * order + fullCol] * kHessianToAtomic,
                                  19, 10, 'E');
            fwrite(cell, 1, static_cast<size_t>(n), file);
            // At most four values go on a line and each row starts a new one: row 5 has six
            // values, written as four and two. The single test keeps row 3 from getting two line
            // ends.
            if (c % 4 == 3 || c == r) fputc('\n', file);
        }
    }
}

}  // namespace

// Returns status when it is nonzero, otherwise the number of atoms written; a null file gives 1.
// The result therefore does not tell whether the writing succeeded. Missing arrays produce an
// archive with no atoms.
int writeArchiveBody(FILE* file, int nAtoms, const int32_t* atomicNumber, const double* coords,
                     uint32_t flags, double energy, int chargeCount, const double* hessian,
                     const char* header, const char* title, const char* pointGroup, const char* ffName,
                     int status) {
    if (!file) return 1;
    const std::vector<int> atoms =
        nAtoms > 0 && atomicNumber && coords ? realAtoms(nAtoms, atomicNumber) : std::vector<int>();
    const std::string word = methodWord(ffName);
    // The constraint flag matters only together with the optimise flag; alone it still gives
    // NOOPT.
    const char* optWord = !(flags & kMmOptimise)          ? "NOOPT   "
                          : (flags & kMmApplyConstraints) ? "XOPT    "
                                                          : "OPT     ";
    // The FREQ word and the HESSIAN section depend on the same test, so the status line never
    // announces a matrix that is not written.
    const bool freq = (flags & kMmFrequencyMask) != 0 && hessian != nullptr;

    fprintf(file, "%s\n%s\n", headerLine(header).c_str(), titleLine(title).c_str());
    // The eight counts fill columns 0 to 31. The reader takes the atom count from the first four
    // columns and looks for the kind and method words from column 32, so these widths must change
    // together with archiveAtomCount and energyFactor.
    fprintf(file, "%4d%4d%4d%4d%4d%4d%4d%4d %-8s %-15s %8s %4s %3s\n", static_cast<int>(atoms.size()), 0, 0,
            0, chargeCount, 1, 0, status, "MECH", word.c_str(), optWord, freq ? "FREQ" : "",
            pointGroupText(pointGroup).c_str());
    fprintf(file, "GEOMETRY\n");
    for (int i : atoms) {
        const double* x = coords + 3 * static_cast<size_t>(i);
        writeAtomLine(file, atomicNumber[i], x, kCoarseWidth, kCoarsePrecision, false);
    }
    // The energy is written without conversion. The zero in second place makes readPrevArchive use
    // the first number.
    fprintf(file, "ENERGY  \n%19.10f           0.0\n", energy);
    if (freq) writeHessian(file, atoms, nAtoms, hessian, word);
    // The coordinates are repeated with 14 decimals; on reading, this later section overwrites the
    // coarse values.
    if (status == kArchiveFinished) {
        fprintf(file, "GEOMETRY2 \n");
        for (int i : atoms) {
            const double* x = coords + 3 * static_cast<size_t>(i);
            writeAtomLine(file, atomicNumber[i], x, kFineWidth, kFinePrecision, true);
        }
    }
    return status != 0 ? status : static_cast<int>(atoms.size());
}

// Returns 0 only when the new file was committed, and 1 for an empty path or any failure to open
// or commit. The value of writeArchiveBody is ignored because it is a status or a count. The
// handler pushed here must be popped on every path, so there is no return in between.
int writeArchive(const char* path, int nAtoms, const int32_t* atomicNumber, const double* coords,
                 uint32_t flags, double energy, int chargeCount, const double* hessian, const char* header,
                 const char* title, const char* pointGroup, const char* ffName, int status) {
    if (!path || !*path) return 1;
    // Readers see the old archive or the whole new one, never a part.
    pushSignalHandler(SIGTERM);
    int result = 1;
    {
        ReplacingFile target;
        if (target.open(path)) {
            writeArchiveBody(target.file(), nAtoms, atomicNumber, coords, flags, energy, chargeCount, hessian,
                             header, title, pointGroup, ffName, status);
            if (target.commit()) result = 0;
        }
    }  // a failed write's temporary is gone before a held termination request ends the job
    popSignalHandler(SIGTERM);
    return result;
}

namespace {

// Closes the archive on every path out of the reader.
struct FileCloser {
    // unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
    void operator()(FILE* f) const { fclose(f); }
};

// strtod does not accept a D exponent, so "1.5D-03" becomes "1.5E-03". The neighbours are checked
// to leave the letters of ordinary words alone, and p > line keeps p[-1] inside the buffer.
void replaceDExponents(char* line) {
    for (char* p = line; *p; ++p) {
        if ((*p == 'D' || *p == 'd') && p > line &&
            (std::isdigit(static_cast<unsigned char>(p[-1])) || p[-1] == '.') &&
            (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '+' || p[1] == '-'))
            *p = 'E';
    }
}

// Up to maxValues finite reals separated by white space; stops at the first word that is not one.
int readReals(const char* text, double* values, int maxValues) {
    int count = 0;
    const char* p = text;
    while (count < maxValues) {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(p, &end);
        // An overflowing number comes back from strtod as infinity, so this test stops at it just
        // as it does at a written "inf" or "nan".
        if (end == p || !std::isfinite(v)) break;
        values[count++] = v;
        p = end;
    }
    return count;
}

// Moves *text past the number only on success, so the caller can go on reading from there. errno
// is cleared first because strtol sets it on overflow but never resets it.
bool readInt(const char** text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(*text, &end, 10);
    if (end == *text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    *text = end;
    return true;
}

// Walks the archive through one line buffer that each read overwrites, so whatever is needed from
// a line must be taken before the next nextLine. The file is borrowed: readPrevArchive owns and
// closes it.
class ArchiveReader {
  public:
    ArchiveReader(const char* path, FILE* file, const int32_t* atomicNumber, bool echo)
        : path_(path), file_(file), atomicNumber_(atomicNumber), echo_(echo) {}

    bool nextLine() { return readLine(line_, kLineSize, file_) != nullptr; }
    char* line() { return line_; }

    // One geometry after its heading line into coords; false when it is short or does not match.
    bool readGeometry(const std::vector<int>& atoms, std::vector<double>& coords) {
        size_t taken = 0;
        // The count is tested before reading, so a complete geometry consumes no line beyond its
        // last atom and the next heading is left for the caller.
        while (taken < atoms.size() && nextLine()) {
            if (strnicmpNoCase(line_, "END", 3) == 0) break;
            replaceDExponents(line_);
            const char* p = line_;
            int z = 0;
            double xyz[3];
            // readInt advances p, so readReals starts at the first coordinate. Zero is allowed as
            // an atomic number because a molecule without real atoms is matched on all its
            // entries.
            if (!readInt(&p, &z) || readReals(p, xyz, 3) != 3 || z < 0 || z > kMaxAtomicNumber) {
                if (echo_) printMsg("Problem reading previous archive\n");
                break;
            }
            if (echo_) printMsg("%s", line_);
            const int atom = atoms[taken];
            if (z != atomicNumber_[atom]) {
                printMsg("Archive and Input file do not match at entry %d. [%d!=%d]\n", atom + 1, z,
                         atomicNumber_[atom]);
                printMsg(" (%s)> %s\n", path_, line_);
                break;
            }
            // taken counts archive lines while atom is the index in the full molecule, so entries
            // not in the list keep the coordinates they came with.
            for (int k = 0; k < 3; ++k) coords[3 * static_cast<size_t>(atom) + k] = xyz[k] * kAngstromPerBohr;
            ++taken;
        }
        if (taken == atoms.size()) return true;
        printMsg("Previous archive geometry incomplete: %d of %d atoms '%s'\n", static_cast<int>(taken),
                 static_cast<int>(atoms.size()), path_);
        return false;
    }

    // Lower triangle of the compact Hessian (real atoms only), values in kcal/mol/Å².
    bool readHessian(int order, std::vector<double>& triangle) {
        int declared = 0;
        // p may be set before the line is read because the buffer stays in place and is refilled.
        const char* p = line_;
        if (!nextLine() || !readInt(&p, &declared) || declared != order) {
            printMsg(" Bad HESS sizes in archive\n");
            return false;
        }
        // The cast comes first so the product is formed in size_t. Order 9 needs 45 values.
        const size_t needed = static_cast<size_t>(order) * (order + 1) / 2;
        try {
            // Assigning also clears values from an earlier HESSIAN section, so the last one in the
            // file wins.
            triangle.assign(needed, 0.0);
        } catch (const std::bad_alloc&) {
            printMsg(" Bad HESS sizes in archive\n");
            return false;
        }
        size_t filled = 0;
        while (filled < needed && nextLine()) {
            if (std::strncmp(line_, "END", 3) == 0) break;
            replaceDExponents(line_);
            double values[5];
            const int count = readReals(line_, values, 5);
            if (count == 0) break;
            // Values are taken in sequence whatever the line breaks, and any beyond the needed
            // number are dropped.
            for (int k = 0; k < count && filled < needed; ++k)
                triangle[filled++] = values[k] * kHessianFromAtomic;
        }
        if (filled == needed) return true;
        printMsg("Previous archive Hessian incomplete: %zu of %zu values '%s'\n", filled, needed, path_);
        return false;
    }

  private:
    const char* path_;
    FILE* file_;
    const int32_t* atomicNumber_;
    bool echo_;
    char line_[kLineSize];
};

// Text that is not a number gives 0, which the caller reports as an archive without atoms. The
// zeroed fifth byte ends the copied field.
int archiveAtomCount(const char* line) {
    char field[5] = {};
    std::memcpy(field, line, strnlen(line, 4));  // the first four columns only
    const char* p = field;
    int count = 0;
    return readInt(&p, &count) ? count : 0;
}

// Energy factor from the kind and method words after column 32 of the status line.
double energyFactor(const char* line) {
    // A line of 32 characters or fewer has no such words, and the family is then looked up with
    // two empty ones.
    const size_t length = std::strlen(line);
    char method[kLineSize] = "", basis[kLineSize] = "";
    if (length > 32) {
        const char* p = nextWord(line + 32, method, kLineSize);
        if (p) nextWord(p, basis, kLineSize);
    }
    // A first word longer than eight characters is taken as two run together: "ABCDEFGHMMFF"
    // splits into "ABCDEFGH" and "MMFF". The tail must be copied before the terminator cuts it
    // off.
    if (std::strlen(method) > kMethodWordWidth) {
        std::strcpy(basis, method + kMethodWordWidth);
        method[kMethodWordWidth] = '\0';
    }
    int family = 0;
    getMethodFamily(method, basis, nullptr, nullptr, nullptr, &family, 0, 0, 0, 0, 0);
    // Methods of the kcal family store their energy in kcal/mol already; others are converted from
    // hartree.
    return (family & kFamilyKcal) ? 1.0 : kHartreeToKcal;
}

}  // namespace

// Reads the three fixed lines and the first geometry by position, then looks for later sections by
// heading. A null energy or hessian means that section is not wanted. Missing coordinates or
// atomic numbers give the same code as a file that cannot be opened.
int readPrevArchive(const char* path, int nAtoms, double* coords, const int32_t* atomicNumber, int echo,
                    double* energy, double* hessian) {
    if (!path || (nAtoms > 0 && (!coords || !atomicNumber))) return kPrevArcCannotOpen;
    std::unique_ptr<FILE, FileCloser> file(openRegularFile(path));
    if (!file) return kPrevArcCannotOpen;
    const int n = nAtoms > 0 ? nAtoms : 0;

    std::vector<int> atoms = realAtoms(n, atomicNumber);
    // When no entry has a positive atomic number, all entries are expected in the archive instead
    // of none.
    if (atoms.empty())
        for (int i = 0; i < n; ++i) atoms.push_back(i);
    const int expected = static_cast<int>(atoms.size());

    ArchiveReader reader(path, file.get(), atomicNumber, echo != 0);
    if (echo) printMsg("------ Previous Archive ------ \n");
    if (!reader.nextLine()) return kPrevArcEndBeforeLine1;
    if (!reader.nextLine()) return kPrevArcEndBeforeLine2;
    if (!reader.nextLine()) return kPrevArcEndBeforeLine3;
    // Count and factor both come from the status line and must be taken before the next read
    // replaces it.
    const int count = archiveAtomCount(reader.line());
    const double factor = energyFactor(reader.line());
    if (count == 0) return kPrevArcNoAtoms;
    if (count != expected) {
        printMsg("Old Archive inconsistent: %d != %d (%d) \n'%s'\n", count, expected, n, path);
        return kPrevArcCountDiffers;
    }
    // The geometry heading is only stepped over; its text is not checked.
    if (!reader.nextLine()) return kPrevArcEndBeforeLine4;

    // Everything goes to scratch first; the caller's values change only when the whole archive fits.
    std::vector<double> newCoords(coords, coords + 3 * static_cast<size_t>(n));
    if (!reader.readGeometry(atoms, newCoords)) return kPrevArcGeometryMismatch;
    bool haveEnergy = false;
    double newEnergy = 0.0;
    std::vector<double> triangle;
    const int order = 3 * expected;

    // Lines that match no wanted heading are skipped, which also passes over the numbers of a
    // Hessian the caller did not ask for.
    while (reader.nextLine()) {
        char* line = reader.line();
        if (strnicmpNoCase(line, "GEOMETRY2", 9) == 0) {
            if (echo) printMsg("\n----\n  Reading higher precision coords\n-----\n");
            // A broken second geometry rejects the whole archive, even though the coarse one was
            // complete.
            if (!reader.readGeometry(atoms, newCoords)) return kPrevArcGeometryMismatch;
        } else if (energy && std::strncmp(line, "ENERGY", 6) == 0) {
            if (!reader.nextLine()) break;
            replaceDExponents(reader.line());
            double values[2];
            const int got = readReals(reader.line(), values, 2);
            if (got > 0) {
                // The second number is preferred when it is nonzero and within ±1e32: "-1.0 -1.5"
                // gives -1.5, while "-12.5 0.0" gives -12.5.
                const bool second = got == 2 && values[1] != 0.0 && values[1] > -1e32 && values[1] < 1e32;
                newEnergy = (second ? values[1] : values[0]) * factor;
                haveEnergy = true;
            }
        } else if (hessian && std::strncmp(line, "HESSIAN", 7) == 0) {
            if (!reader.readHessian(order, triangle)) return kPrevArcHessianMismatch;
        }
    }

    // Nothing can be rejected from here on, so the caller's arrays are first touched at this
    // point. Without an ENERGY section *energy keeps its old value, and the result is still
    // kPrevArcRead.
    std::copy(newCoords.begin(), newCoords.end(), coords);
    if (haveEnergy) *energy = newEnergy;
    if (hessian) {
        const size_t full = 3 * static_cast<size_t>(n);
        std::fill(hessian, hessian + full * full, 0.0);
        // The unit diagonal remains for atoms that are not in the archive. If there was no HESSIAN
        // section, the caller receives the whole identity matrix.
        for (size_t i = 0; i < full; ++i) hessian[i * full + i] = 1.0;
        size_t k = 0;
        // k runs through the triangle in the order writeHessian wrote it, and the same index
        // mapping spreads it over the full matrix. Both halves are filled, so the result is
        // symmetric.
        for (int r = 0; r < order && !triangle.empty(); ++r) {
            const size_t fr = 3 * static_cast<size_t>(atoms[r / 3]) + r % 3;
            for (int c = 0; c <= r; ++c, ++k) {
                const size_t fc = 3 * static_cast<size_t>(atoms[c / 3]) + c % 3;
                hessian[fr * full + fc] = triangle[k];
                hessian[fc * full + fr] = triangle[k];
            }
        }
    }
    if (echo) printMsg("------------------------------ \n");
    return kPrevArcRead;
}

// Gives the coordinates the values they would have after being written and read back, without a
// file. It must use the same widths, decimals and conversions as writeAtomLine and readGeometry.
// Finished jobs take the fine format, since GEOMETRY2 is what a reader ends up with; entries
// without a positive atomic number stay as they are.
void archiveRoundTrip(int nAtoms, const int32_t* atomicNumber, double* coords, bool finished) {
    const int width = finished ? kFineWidth : kCoarseWidth;
    const int precision = finished ? kFinePrecision : kCoarsePrecision;
    for (int i : realAtoms(nAtoms, atomicNumber)) {
        for (int k = 0; k < 3; ++k) {
            double& x = coords[3 * static_cast<size_t>(i) + k];
            char text[400];
            fmtReal(text, sizeof text, x * kBohrPerAngstrom, width, precision, 'f');
            double read = 0.0;
            // A coordinate whose text does not read back as a finite number is left unchanged.
            if (readReals(text, &read, 1) == 1) x = read * kAngstromPerBohr;
        }
    }
}

}  // namespace zq::molecule_io
