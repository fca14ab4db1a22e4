// Molecule input sections on motion: velocities, constraints, FROZEN, groups, RIGID_GROUPS and the periodic
// box.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_sections.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::usableCoordinate;

namespace zq::molecule_io::input {
namespace {

constexpr int kMembersPerLine = 20;
constexpr int kWordBuffer = 64;

bool isEndLine(const char* line) {
    return startsWithNoCase(line, "END");
}

// Fields of a constraint line read in order, each as "%d" (i) or "%lf" (f); the number read. end (may be
// null): where the scan stopped.
int scanMixed(const char* text, const char* kinds, int* ints, double* reals, const char** end = nullptr) {
    int count = 0, ni = 0, nr = 0;
    const char* p = text;
    if (end) *end = p;
    for (const char* k = kinds; *k; ++k) {
        const char* after = p;
        const bool ok =
            *k == 'i' ? scanInts(p, &ints[ni++], 1, &after) == 1 : scanReals(p, &reals[nr++], 1, &after) == 1;
        if (!ok) break;
        p = after;
        if (end) *end = p;
        ++count;
    }
    return count;
}

struct WordForm {
    const char* word;
    int atoms;
    int kind;
};
constexpr WordForm kWordForms[] = {
    {"DIST", 2, 1}, {"BOND", 2, 1}, {"ANGL", 3, 2}, {"TORS", 4, 3}, {"PLAN", 4, 4},
    {"SHAK", 2, 5}, {"NOE1", 2, 6}, {"NOE2", 2, 6}, {"OOPS", 3, 8}, {"OOPU", 3, 9},
};
constexpr int kOopSigned = 8, kOopUnsigned = 9;

struct ConstraintLine {
    int atoms[4] = {0, 0, 0, 0};
    int kind = 0;
    double value = 0.0;
    bool dynamic = false;
    double endValue = 0.0;
    int steps = 0;
};

// Words at text that are numbers or look like them ("1x", a Unicode minus), up to max, before the first that
// does not.
int countNumberWords(const char* text, int max) {
    int count = 0;
    for (const char* p = skipBlanks(text); count < max; p = skipBlanks(skipWord(p)), ++count) {
        double value = 0.0;
        if (!looksLikeNumber(p) && scanReals(p, &value, 1) != 1) break;
    }
    return count;
}

// 0 when the line gives a constraint, -1 when it is ignored, else the status that ends the read (its message
// printed). Every field a form needs must be there as a number: a target left out, written with a Unicode
// minus or as text used to be a target of 0.
int parseConstraint(const Cursor& cursor, const char* line, bool dynconSection, ConstraintLine* c) {
    char word[kWordBuffer];
    const char* rest = plainWord(line, word, sizeof word);
    if (!rest || word[0] == '#') return -1;
    for (const WordForm& form : kWordForms) {
        if (std::strcmp(word, form.word) != 0) continue;
        // A plane dihedral needs four atoms: a line that gives them (five numbers) is read as such; the
        // three-atom form reads as it always has, but builds no term, and says so.
        int atoms = form.atoms;
        if ((form.kind == kOopSigned || form.kind == kOopUnsigned) && countNumberWords(rest, 5) == 5) atoms = 4;
        char what[kWordBuffer];
        std::snprintf(what, sizeof what, "%s %s constraint", std::strchr("AEIOU", form.word[0]) ? "an" : "a",
                      form.word);
        const char* after = rest;
        int given = scanInts(rest, c->atoms, atoms, &after);
        if (given == atoms) given += scanReals(after, &c->value, 1, &after);
        if (given < atoms + 1) return refuseShortLine(cursor, after, given, atoms + 1, what);
        if (refuseExtraNumber(cursor, after, what)) return kInputFailed;
        c->kind = form.kind;
        return 0;
    }
    // A word that is neither a form nor a number ("tors" in lower case) used to make a constraint of kind 0
    // without atoms.
    if (!looksLikeNumber(skipBlanks(line))) {
        printMsg("Error in input file.  '%s' in line %d is no constraint (DIST, BOND, ANGL, TORS, PLAN, SHAK, NOE1, "
                 "NOE2, OOPS, OOPU, or the numeric form)\n",
                 word, cursor.line);
        return kInputFailed;
    }
    const char* stop = nullptr;
    // A line of eight numbers or more in a DYNCON section is a dynamic constraint; numbers are counted as
    // words, whatever their form (its seventh, the end value, is no integer of the fixed form).
    if (dynconSection && countNumberWords(line, 8) == 8) {
        int dyn[5] = {0, 0, 0, 0, 0};
        double values[3] = {0, 0, 0};
        const int fields = scanMixed(line, "iiiifffi", dyn, values, &stop);
        if (fields < 8) return refuseShortLine(cursor, stop, fields, 8, "a dynamic constraint");
        std::copy(dyn, dyn + 4, c->atoms);
        c->value = values[0];
        c->endValue = values[2];
        c->steps = dyn[4];
        c->kind = 0;
        c->dynamic = true;
        return 0;
    }
    // Atoms, target, an unused real, the kind and three unused fields; the kind is derived below seven.
    constexpr int kNeeded = 5, kKindField = 7, kAllFields = 10;
    int ints[6] = {0, 0, 0, 0, 0, 0};
    double reals[4] = {0, 0, 0, 0};
    const int fields = scanMixed(line, "iiiiffiffi", ints, reals, &stop);
    if (fields < kNeeded) return refuseShortLine(cursor, stop, fields, kNeeded, "a constraint");
    if (fields < kAllFields ? refuseBadNumber(cursor, stop) : refuseExtraNumber(cursor, stop, "a constraint"))
        return kInputFailed;
    std::copy(ints, ints + 4, c->atoms);
    c->value = reals[0];
    c->kind = fields < kKindField ? 0 : ints[4];
    return 0;
}

constexpr int kDistance = 1, kAngle = 2, kDihedral = 3, kShakeDistance = 5, kNoeBound = 6;
constexpr double kDihedralReach = 360.0;  // degrees either way: a target folds once into (-180, 180]

// The kind a line means: the numeric form's kind 0 or below is taken from the atoms it names.
int meantKind(const ConstraintLine& c) {
    return zq::molecule::meantConstraintKind(c.dynamic ? 0 : c.kind, c.atoms);
}

// The word form of a kind, for the messages both forms share (empty for a kind without one).
const char* kindWord(int kind) {
    for (const WordForm& form : kWordForms)
        if (form.kind == kind) return form.word;
    return "";
}

// Why a value cannot be a target of its kind, or null; one rule per kind, for the word and the numeric form
// alike. A distance or bound of 0 or less, an angle outside 0 to 180 degrees, or a plane dihedral outside its
// range used to run to the cycle limit at a geometry the user never asked for. A planar centre's value is
// only reported and kind 7 is never measured; kinds above the known ones are refused with the atoms.
const char* targetFault(int kind, double value) {
    switch (kind) {
        case kDistance:
        case kShakeDistance:
            return value > 0.0 ? nullptr : "a distance not above 0";
        case kNoeBound:
            return value > 0.0 ? nullptr : "a distance bound not above 0";
        case kAngle:
            return value >= 0.0 && value <= 180.0 ? nullptr : "an angle outside 0 to 180 degrees";
        case kDihedral:
            return std::fabs(value) <= kDihedralReach ? nullptr : "a dihedral outside -360 to 360 degrees";
        case kOopSigned:
            return value >= -90.0 && value <= 90.0 ? nullptr : "a plane dihedral outside -90 to 90 degrees";
        case kOopUnsigned:
            return value >= 0.0 && value <= 90.0 ? nullptr : "a plane dihedral outside 0 to 90 degrees";
        default:
            return nullptr;
    }
}

// Three reals that are whole words and finite: a velocity that is not finite would carry the atom to NaN
// coordinates at the first step.
bool readVelocity(const char* line, double* v) {
    return scanReals(line, v, 3) == 3 && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

int readVelocities(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    const int n = cursor.atomCount;
    mol->atomExtra.assign(3 * (static_cast<size_t>(n) + 1), 0.0);
    char line[kSectionBuffer];
    for (int k = 1; k <= n; ++k) {
        if (!cursor.read(line, sizeof line) || isEndLine(line)) return 0;
        double v[3];
        if (!readVelocity(line, v)) {
            printMsg(" Bad Velocity line \n>> %s\n", line);
            return kInputFailed;
        }
        const int index = cursor.atomOfLine(k);
        if (index >= 0) std::copy(v, v + 3, &mol->atomExtra[3 * static_cast<size_t>(index)]);
    }
    // After a velocity for every atom: the END line, or a line the section loop reads (a section header, put
    // back). A further velocity line is refused: twelve lines for nine atoms used to pass without a word.
    const long back = std::ftell(cursor.file);
    const int lineBefore = cursor.line;
    char next[kWideBuffer];  // as wide as the section loop's
    if (!cursor.read(next, sizeof next) || isEndLine(next)) return 0;
    double v[3];
    if (readVelocity(next, v)) {
        printMsg("Error in input file.  More velocity lines than atoms (%d) at line %d\n", n, cursor.line);
        return kInputFailed;
    }
    if (back < 0 || std::fseek(cursor.file, back, SEEK_SET) != 0) return 0;
    cursor.line = lineBefore;
    return 0;
}

int readConstraints(Cursor& cursor, const char* header) {
    MmMolecule* mol = cursor.mol;
    const bool dyncon = startsWithNoCase(header, "DYNCON");
    char line[kSectionBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        ConstraintLine c;
        const int parsed = parseConstraint(cursor, line, dyncon, &c);
        if (parsed > 0) return parsed;
        if (parsed < 0) continue;
        // A target, start or end that is not a number would drive the atoms to NaN coordinates.
        if (!std::isfinite(c.value) || !std::isfinite(c.endValue)) {
            printMsg("Bad constraint in input line %d: a value that is not finite\n", cursor.line);
            return kInputFailed;
        }
        // A dynamic constraint's start and end values are targets of its kind alike.
        const int kind = meantKind(c);
        for (const double value : {c.value, c.dynamic ? c.endValue : c.value}) {
            if (const char* fault = targetFault(kind, value)) {
                if (kind == kOopSigned || kind == kOopUnsigned)
                    printMsg(" Bad value for unsigned Out-of-plane constraint %f\n", value);
                printMsg("Bad constraint in input line %d: %g is %s\n", cursor.line, value, fault);
                return kInputFailed;
            }
        }
        // Atoms as written (a 0 stays 0 through the map): what the kind needs, each once.
        const std::string atomFault = zq::molecule::constraintAtomFault(kind, c.atoms);
        if (!atomFault.empty()) {
            printMsg("Bad constraint in input line %d: %s\n", cursor.line, atomFault.c_str());
            return kInputFailed;
        }
        // Only a plane dihedral's fourth atom is optional; without it the line builds no term.
        if ((kind == kOopSigned || kind == kOopUnsigned) && c.atoms[3] == 0)
            printMsg(" Warning: %s constraint %d %d %d names no fourth atom and is ignored\n", kindWord(kind),
                     c.atoms[0], c.atoms[1], c.atoms[2]);
        bool dropped = false;
        for (int& atom : c.atoms) {
            if (atom <= 0 || dropped) continue;
            const int index = cursor.atomOfLine(atom);
            if (index == -2) {
                reportAtomRange(cursor, atom);
                return kInputFailed;
            }
            if (index < 0) dropped = true;
            atom = index + 1;
        }
        if (dropped) continue;
        const int* a = c.atoms;
        const int err = c.dynamic ? setMmDynCons(mol, a[0], a[1], a[2], a[3], c.value, 0, c.value, c.endValue,
                                                 c.steps > 2 ? c.steps - 1 : c.steps)
                                  : setMmCons(mol, a[0], a[1], a[2], a[3], c.value, c.kind);
        if (err != 0) {
            printMsg("Internal constraint error [%d] (%d,%d,%d,%d %f) %d [%d]\n", err, a[0], a[1], a[2], a[3],
                     c.value, c.kind, c.dynamic ? 1 : 0);
            return err;
        }
    }
    return 0;
}

int readFrozen(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    char line[kSectionBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        const char* p = line;
        int number = 0;
        // A 0 ends the list; a negative number or one beyond the atom lines names no atom and is refused.
        for (int got; (got = nextListedAtom(cursor, &p, &number)) != 0;) {
            if (got < 0) return kInputFailed;
            if (number == 0) break;
            const int index = number > 0 ? cursor.atomOfLine(number) : -2;
            if (index == -2) {
                reportAtomRange(cursor, number);
                return kInputFailed;
            }
            if (index >= 0) mol->atomMobility[static_cast<size_t>(index)] = 0;
        }
    }
    return 0;
}

int readGroups(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    const int maxGroups = mol->maxAtoms + 1;
    int groups = 0;
    char line[kSectionBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        // Header, count and members are whole numbers: one left out or written as text used to make no range
        // group, or end the members early, without a word.
        int head[3] = {0, 0, 0};
        const char* end = line;
        const int heads = scanInts(line, head, 3, &end);
        if (heads < 3) return refuseShortLine(cursor, end, heads, 3, "a group header");
        const bool range = head[0] == 1 && head[1] == 0 && head[2] == 0;
        if (!cursor.read(line, sizeof line) || isEndLine(line)) break;
        int wanted = 0;
        if (scanInts(line, &wanted, 1, &end) < 1) return refuseShortLine(cursor, end, 0, 1, "a group's count");
        int read = 0, first = 0, last = 0;
        bool ended = false;
        while (read < wanted) {
            if (!cursor.read(line, sizeof line) || isEndLine(line)) {
                ended = true;
                break;
            }
            int members[kMembersPerLine];
            const int asked = std::min(kMembersPerLine, wanted - read);
            const int got = scanInts(line, members, asked, &end);
            if (got < asked && *skipBlanks(end) != '\0') {
                reportBadNumber(cursor, end);
                return kInputFailed;
            }
            if (got == 0) break;  // a blank line ends the members early
            for (int m = 0; m < got; ++m) {
                const int member = members[m];
                if (member < 1 || member > cursor.atomCount) {
                    reportAtomRange(cursor, member);
                    return kInputFailed;
                }
                if (read + m == 0) {
                    first = member;
                } else if (range && member != static_cast<int64_t>(last) + 1) {  // last may be INT_MAX
                    printMsg("Expect 1-0-0 groups to be continuous, %d %d\n", 1, member);
                    printMsg(" > %s\n\n", line);
                }
                last = member;
            }
            read += got;
        }
        if (range && read > 0 && groups < maxGroups) {
            const size_t g = static_cast<size_t>(groups);
            if (mol->periodic.groupFirstAtom.size() <= g) mol->periodic.groupFirstAtom.resize(g + 1, 0);
            if (mol->periodic.groupLastAtom.size() <= g) mol->periodic.groupLastAtom.resize(g + 1, 0);
            mol->periodic.groupFirstAtom[g] = first - 1;
            mol->periodic.groupLastAtom[g] = last - 1;
            ++groups;
        }
        if (ended || !cursor.read(line, sizeof line) || isEndLine(line)) break;
    }
    mol->periodic.nGroups = groups;
    return 0;
}

int readRigidGroups(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    int group = 1;
    char line[kSectionBuffer];
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        char name[kLabelTaken + 1];
        const char* p = readLabel(line, name);
        if (p) {
            group = std::strcmp(name, "FROZEN") == 0 ? -group : std::abs(group) + 1;
        } else {
            p = line;  // no name: the atoms join the group of the line before
        }
        const int value = group > 0 ? group : 0;
        int atom = 0;
        for (int got; (got = nextListedAtom(cursor, &p, &atom)) != 0;) {
            if (got < 0) return kInputFailed;
            if (atom == 0) break;
            const long long index =
                atom > 0 ? atom - 1LL : cursor.blockAtoms - static_cast<long long>(atom) - 1;
            if (index < 0 || index >= cursor.atomCount) {
                reportAtomRange(cursor, atom);
                return kInputFailed;
            }
            mol->atomMobility[static_cast<size_t>(index)] = value;
        }
    }
    return 0;
}

int readUnitCell(Cursor& cursor, const char* header) {
    MmMolecule* mol = cursor.mol;
    const bool unitCell = startsWithNoCase(header, "UNITCELL");
    const int rows = unitCell ? 4 : 3;
    double* box[3] = {&mol->boxX, &mol->boxY, &mol->boxZ};
    char line[kWideBuffer];
    for (int r = 0; r < rows; ++r) {
        if (!cursor.read(line, sizeof line) || isEndLine(line)) return 0;
        double v[3];
        const char* stop = line;
        if (scanReals(line, v, 3, &stop) < 3) {
            // "1e5x" or "nan" is no edge to pass over.
            if (refuseBadNumber(cursor, stop)) return kInputFailed;
            printMsg(" badly formed line in UNITCELL section '%s'", line);
            return 0;
        }
        const int axis = unitCell ? r - 1 : r;
        if (axis < 0) continue;  // the origin row
        for (int c = 0; c < 3; ++c) {
            if (c != axis && v[c] != 0.0) {
                printMsg(" Only orthogonal unit cells implemented (%d)\n", axis + 1);
                return kInputFailed;
            }
        }
        // An edge that is not finite, not positive or absurdly long makes no box (a zero edge divides the
        // periodic images by zero).
        if (!(v[axis] > 0.0) || !usableCoordinate(v[axis])) {
            printMsg(" Bad box edge %g in input line %d\n", v[axis], cursor.line);
            return kInputFailed;
        }
        *box[axis] = v[axis];
    }
    cursor.read(line, sizeof line);
    return 0;
}

}  // namespace zq::molecule_io::input
