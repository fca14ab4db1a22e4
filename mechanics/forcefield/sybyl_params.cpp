// Reading the SYBYL parameter file section by section.
#include "mechanics/forcefield/sybyl_params.h"

#include <cstring>

#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::forcefield {

namespace {

constexpr int kLineSize = 134;  // lines of at most 132 characters
constexpr int kFailed = 6;

// Compares only the start of the line, so a search for "STRETCH" runs past "ENDSTRETCH".
bool startsWith(const char* line, const char* head) {
    return std::strncmp(line, head, std::strlen(head)) == 0;
}

// Skips to the line that begins with head; false at the end of the file.
bool skipTo(FILE* f, const char* head, char* line) {
    // The head line itself is consumed, so the next read gives the first row of the section. A
    // failed search leaves the file at its end.
    while (readLine(line, kLineSize, f))
        if (startsWith(line, head)) return true;
    return false;
}

int badRow(const char* section, const char* line) {
    printMsg("Unable to parse a line of the %s section of the SYBYL parameter file:\n>> %s\n", section, line);
    return kFailed;
}

// Reads the rows of a section up to its end head (or the end of the file); parse returns false for a row
// that does not hold all fields. Lines beginning with "#" are comments.
template <typename Parse>
int readRows(FILE* f, const char* section, const char* endHead, Parse parse) {
    char line[kLineSize];
    while (readLine(line, kLineSize, f)) {
        if (startsWith(line, endHead)) return 0;
        if (line[0] == '#') continue;
        if (!parse(line)) return badRow(section, line);
    }
    return 0;
}

}  // namespace

bool SybylParamFile::open() {
    // The reset also closes a file that an earlier call left open.
    file_.reset(openParamFile("SYBYL"));
    return file_ != nullptr;
}

// Searches from the current position, so the sections must be asked for in file order: STRETCH,
// then VDW, then BEND. Rows are appended to what the caller passes, and those read before a bad
// row stay there.
int readSybylStretch(FILE* f, std::vector<SybylStretchRow>& rows, int verbosity) {
    char line[kLineSize];
    if (!skipTo(f, "STRETCH", line)) {
        printMsg("No bond-stretch information was found\n");
        return kFailed;
    }
    const int s = readRows(f, "STRETCH", "ENDSTRETCH", [&](const char* text) {
        SybylStretchRow r{};
        // sscanf returns the number of fields it converted, so anything but 5 means a row that is
        // short or not numeric. Text behind the fifth field is ignored.
        if (std::sscanf(text, "%d %d %d %lf %lf", &r.type1, &r.type2, &r.bondValue, &r.r0, &r.k) != 5)
            return false;
        rows.push_back(r);
        return true;
    });
    if (s != 0) return s;
    if (verbosity > 5) {
        printMsg("Sybyl Stretch Parameters:\n");
        for (const auto& r : rows)
            printMsg("%4d %4d %4d %10.4f %10.4f\n", r.type1, r.type2, r.bondValue, r.r0, r.k);
    }
    return 0;
}

int readSybylVdw(FILE* f, SybylVdwTable& rows) {
    char line[kLineSize];
    if (!skipTo(f, "VDW", line)) {
        printMsg("No VdW information is present\n");
        return kFailed;
    }
    // This section is read by count and not up to an end head: 32 rows that must be numbered 1 to
    // 32 without a gap. Comment lines are not skipped here, so one between the rows is an error.
    for (int expected = 1; expected <= kSybylVdwRows; ++expected) {
        if (!readLine(line, kLineSize, f)) {
            printMsg("Insufficient VdW information is present\n");
            return kFailed;
        }
        int type = 0;
        SybylVdwRow r{};
        if (std::sscanf(line, "%d %lf %lf", &type, &r.radius, &r.eps) != 3 || type != expected)
            return badRow("VDW", line);
        // The check above keeps type within 1 to 32, which the table can index.
        rows[static_cast<size_t>(type)] = r;
    }
    return 0;
}

int readSybylBendAndOop(FILE* f, std::vector<SybylBendRow>& bends, std::vector<SybylOopRow>& oops,
                        int verbosity) {
    char line[kLineSize];
    if (!skipTo(f, "BEND", line)) {
        printMsg("No angle-bending information was found\n");
        return kFailed;
    }
    int s = readRows(f, "BEND", "ENDBEND", [&](const char* text) {
        SybylBendRow r{};
        // Here the force constant stands before the angle, the other way round than in a stretch
        // row, where the length comes first.
        if (std::sscanf(text, "%d %d %d %lf %lf", &r.end1, &r.centre, &r.end2, &r.k, &r.theta0) != 5)
            return false;
        bends.push_back(r);
        return true;
    });
    if (s != 0) return s;
    // The out-of-plane section is optional.
    if (skipTo(f, "OOPLANE", line)) {
        s = readRows(f, "OOPLANE", "END-OOPLANE", [&](const char* text) {
            SybylOopRow r{};
            if (std::sscanf(text, "%d %lf", &r.centre, &r.k) != 2) return false;
            oops.push_back(r);
            return true;
        });
        if (s != 0) return s;
    }
    if (verbosity > 5) {
        printMsg("\nSybyl Bend Parameters:\n");
        for (const auto& r : bends)
            printMsg("%4d %4d %4d %10.4f %10.4f\n", r.end1, r.centre, r.end2, r.k, r.theta0);
        printMsg("\nSybyl Out-of-Plane Bending Parameters:\n");
        for (const auto& r : oops) printMsg("%4d %10.4f\n", r.centre, r.k);
    }
    return 0;
}

int readSybylTorsions(FILE* f, std::vector<SybylTorsionRow>& rows, int verbosity) {
    // The search for the optional out-of-plane section may have read to the end of the file, so
    // the torsion search has to start over; rewind also clears the end-of-file state.
    std::rewind(f);
    char line[kLineSize];
    if (!skipTo(f, "TORSION", line)) {
        printMsg("No torsional information was found\n");
        return kFailed;
    }
    const int s = readRows(f, "TORSION", "ENDTORSION", [&](const char* text) {
        SybylTorsionRow r{};
        // The order is four types, bond value, barrier, periodicity. All seven are required, since
        // a short row would otherwise pass with a periodicity of 0.
        if (std::sscanf(text, "%d %d %d %d %d %lf %d", &r.type1, &r.type2, &r.type3, &r.type4, &r.bondValue,
                        &r.barrier, &r.periodicity) != 7)
            return false;
        rows.push_back(r);
        return true;
    });
    if (s != 0) return s;
    if (verbosity > 5) {
        printMsg("\nSybyl Torsion Parameters:\n");
        for (const auto& r : rows)
            printMsg("%4d %4d %4d %4d %4d %10.4f %4d\n", r.type1, r.type2, r.type3, r.type4, r.bondValue,
                     r.barrier, r.periodicity);
    }
    return 0;
}

}  // namespace zq::forcefield
