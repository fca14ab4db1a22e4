// Reader of the isotope mass file: standard, alternative and requested isotope masses per element.
#include "mechanics/molecule_io/mass_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::molecule_io {

namespace {

// Turns the MASS job file into one table entry per element, then looks up each atom's mass there.
// A caller's isotope requests have to be entered in the table before the file is read, because the
// reader keeps an isotope's mass only where a slot already waits for it. Standard and alternative
// masses are kept without a request. The entry points share no state: each call opens the file and
// builds a table of its own.
constexpr int kMaxElement = kMassMaxElement;
constexpr int kIsotopeSlots = 4;
constexpr int kLineSize = 256;  // lines of up to 254 characters
constexpr int kPairsPerLine = 8;

// The has and found flags tell a mass the file gave from the 0.0 an entry starts with. The three
// isotope arrays run in parallel, and only their first isotopeCount slots are in use.
struct ElementMasses {
    bool hasStandard = false, hasAlternative = false;
    double standard = 0.0, alternative = 0.0;
    int isotopeCount = 0;
    int isotope[kIsotopeSlots] = {};
    bool isotopeFound[kIsotopeSlots] = {};
    double isotopeMass[kIsotopeSlots] = {};

    int slotOf(int massNumber) const {
        for (int k = 0; k < isotopeCount; ++k)
            if (isotope[k] == massNumber) return k;
        return -1;
    }
};

using MassTable = std::array<ElementMasses, kMaxElement + 1>;

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no special case.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

bool readInt(const char** p, int* value) {
    char* end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(*p, &end, 10);
    // The text pointer and the value change only on success, so a caller can stop at the failed
    // field.
    if (end == *p || errno == ERANGE || v < -2147483647L || v > 2147483647L) return false;
    *value = static_cast<int>(v);
    *p = end;
    return true;
}

bool readReal(const char** p, double* value) {
    char* end = nullptr;
    const double v = std::strtod(*p, &end);
    // strtod also accepts "nan" and "inf" and overflows to infinity; none of these may become a
    // mass.
    if (end == *p || !std::isfinite(v)) return false;
    *value = v;
    *p = end;
    return true;
}

const char* skipWord(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Reads the file into the table; false on a bad atomic number, which goes to badNumber.
bool readTable(FILE* file, MassTable& table, int* badNumber) {
    char line[kLineSize];
    int current = -1;  // element of the latest kind-0 line; isotope lines before the first one are ignored
    while (readLine(line, kLineSize, file)) {
        if (line[0] == '#' || line[0] == '!') continue;
        const char* p = line;
        int kind = 0;
        // Blank lines and lines that start with text end here, as they hold no leading integer.
        if (!readInt(&p, &kind)) continue;
        if (kind == 0) {
            int z = 0;
            if (!readInt(&p, &z)) continue;
            if (z < 0 || z > kMaxElement) {
                *badNumber = z;
                return false;
            }
            current = z;
            double mass = 0.0;
            // Steps over the symbol between number and mass: in "0 6 C 12.011" the pointer moves
            // from after the 6 to after the C. The word is skipped whatever it holds.
            p = skipWord(p);
            if (readReal(&p, &mass)) {
                table[z].standard = mass;
                table[z].hasStandard = true;
            }
        } else if (kind == 1 && current >= 0) {
            ElementMasses& e = table[current];
            // With isotope 13 requested, "1 0 12.0 13 13.00335" sets the alternative mass to 12.0
            // and fills the slot of 13; without the request the second pair is read and dropped.
            // The first incomplete pair ends the line.
            for (int pair = 0; pair < kPairsPerLine; ++pair) {
                int a = 0;
                double mass = 0.0;
                if (!readInt(&p, &a) || !readReal(&p, &mass)) break;
                if (a == 0) {
                    e.alternative = mass;
                    e.hasAlternative = true;
                } else if (const int k = e.slotOf(a); k >= 0) {
                    e.isotopeMass[k] = mass;
                    e.isotopeFound[k] = true;
                }
            }
        }
    }
    return true;
}

std::unique_ptr<FILE, FileCloser> openMassFile() {
    char path[kJobPathSize];
    getJobFilePathN("MASS", path, nullptr, kJobPathSize);
    return std::unique_ptr<FILE, FileCloser>(std::fopen(path, "r"));
}

}  // namespace

// The array needs room for kMaxElement + 1 values, as index 0 is written too. On a fault it is
// left untouched.
int readStandardWeights(double* weights) {
    std::unique_ptr<FILE, FileCloser> file = openMassFile();
    MassTable table;
    int badNumber = 0;
    if (!file || !readTable(file.get(), table, &badNumber)) return kMassFileFault;
    for (int z = 0; z <= kMaxElement; ++z) weights[z] = table[z].hasStandard ? table[z].standard : 0.0;
    return kMassOk;
}

int readMassFile(int nAtoms, const int32_t* atomicNumber, const int32_t* isotopeRequest, double* masses) {
    // Without usable arrays no atom is handled, but the file is still opened and checked.
    const int n = nAtoms > 0 && atomicNumber && masses ? nAtoms : 0;
    std::unique_ptr<FILE, FileCloser> file = openMassFile();
    if (!file) {
        printMsg("Unable to find mass file\n");
        return kMassFileFault;
    }

    MassTable table;
    for (int i = 0; i < n && isotopeRequest; ++i) {
        const int z = atomicNumber[i], a = isotopeRequest[i];
        if (a <= 0 || z < 0 || z > kMaxElement) continue;
        ElementMasses& e = table[z];
        // Atoms that ask for the same isotope of an element share one slot, so the limit counts
        // distinct mass numbers, not atoms.
        if (e.slotOf(a) >= 0) continue;
        if (e.isotopeCount == kIsotopeSlots) {
            char symbol[8];
            printMsg("Too many isotopes values for atom %s (%d)\n", atomNumToSymbol(z, symbol), z);
            return kMassTooManyIsotopes;
        }
        e.isotope[e.isotopeCount++] = a;
    }
    int badNumber = 0;
    if (!readTable(file.get(), table, &badNumber)) {
        printMsg("Bad atomic number %d in mass file\n", badNumber);
        return kMassFileFault;
    }
    file.reset();

    int status = kMassOk;
    std::set<std::pair<int, int>> reported;  // (element, request): one message each
    for (int i = 0; i < n; ++i) {
        const int z = atomicNumber[i];
        // A dummy atom gets its fixed mass whatever its request, and does not affect the status.
        if (z < 1 || z > kMaxElement) {
            masses[i] = kDummyAtomMass;
            continue;
        }
        const ElementMasses& e = table[z];
        const int a = isotopeRequest ? isotopeRequest[i] : 0;
        bool found = false;
        if (a > 0) {
            const int k = e.slotOf(a);
            // The slot exists because of the request; only isotopeFound shows that the file had a
            // mass for it.
            found = k >= 0 && e.isotopeFound[k];
            masses[i] = found ? e.isotopeMass[k] : 0.0;
        } else if (a == -1) {
            found = e.hasAlternative;
            masses[i] = found ? e.alternative : 0.0;
        } else {
            found = e.hasStandard;
            masses[i] = found ? e.standard : 0.0;
        }
        if (found) continue;
        status = kMassFileFault;
        // Folds requests such as -2 into 0, as they also took the standard mass. The status is set
        // before the duplicate check, so a repeated failure is silent but still counts.
        const int kind = a > 0 ? a : a == -1 ? -1 : 0;
        if (!reported.insert({z, kind}).second) continue;
        char symbol[8];
        atomNumToSymbol(z, symbol);
        if (kind > 0) {
            printMsg("Mass file gives no mass for isotope %d of %s (%d)\n", kind, symbol, z);
        } else {
            printMsg("Mass file gives no %s mass for %s (%d)\n", kind == -1 ? "alternative" : "standard",
                     symbol, z);
        }
    }
    return status;
}

int readRunMasses(int nAtoms, const int32_t* atomicNumber, double* masses) {
    constexpr int32_t kAlternativeMass = -1;
    std::vector<int32_t> requests;
    try {
        // A negative count is raised to 0, since as a size_t it would become a huge length.
        requests.assign(static_cast<size_t>(std::max(nAtoms, 0)), kAlternativeMass);
    } catch (const std::bad_alloc&) {
        return kMassNoMemory;
    }
    return readMassFile(nAtoms, atomicNumber, requests.data(), masses);
}

}  // namespace zq::molecule_io
