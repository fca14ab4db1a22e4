// MMFF94 ring aromaticity: aromatic type descriptors, the AROM reader, ring perception and nitrogen clean-up.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mechanics/forcefield/field_scan.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/geometry/rotations.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::forcefield {

namespace {

// Must equal the number of rows in kBuiltIn, because the DescriptorTable constructor copies
// exactly this many and passes each name to snprintf; a missing row would hand it a null name. It
// is also the index of the first slot that file rows can take.
constexpr int kBuiltInDescriptors = 64;
constexpr int kAromLineBuffer = 134;  // keeps lines of up to 132 characters
constexpr int kAromNameLimit = kMmffDescriptorNameWidth - 1;
constexpr int kNameCompareLimit = 5;  // characters of a descriptor name compared with a rule name
constexpr int kDetailRingLimit = 11;  // rings detailed at detail level 1
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kAromaticBond = 5;

// Literal form of one descriptor. The DescriptorTable constructor turns it into an
// AromaticTypeDescriptor; there is no column for extra, so that field stays zero in the built-in
// rows and sets no further condition.
struct BuiltInRow {
    const char* name;
    const char* typeName;
    int32_t typeNumber;
    int32_t element;
    int32_t ringSize;
    // Place in a five-ring relative to the lone-pair atom: 1 is that atom, 2 its neighbours, 3 the
    // two atoms beyond, 4 a ring without such an atom. Zero fits any place.
    int32_t l5;
    // Compared for equality with the ring's imidazolium flag, so a row with 0 is refused in an
    // imidazolium ring just as a row with 1 is refused elsewhere. n5Anion works the same way with
    // the anion flag.
    int32_t imCat;
    int32_t n5Anion;
    // Weighed against the priority of the atom's present rule after a row has been chosen; it
    // plays no part in choosing among rows.
    int32_t priority;
};

// The built-in descriptors, in table order (later rows win a tie).
const BuiltInRow kBuiltIn[kBuiltInDescriptors] = {
    {"C*", "CB", 37, 6, 6, 0, 0, 0, 0},     {"N*", "NPYD", 38, 7, 6, 0, 0, 0, 0},
    {"NCN+", "NPD+", 58, 7, 6, 0, 0, 0, 4}, {"N+=C", "NPD+", 58, 7, 6, 0, 0, 0, 0},
    {"N=+N", "NPD+", 58, 7, 6, 0, 0, 0, 0}, {"NGD+", "NPD+", 58, 7, 6, 0, 0, 0, 0},
    {"N2OX", "NPOX", 69, 7, 6, 0, 0, 0, 0}, {"CNN+", "CB+", 37, 6, 6, 0, 0, 0, 7},
    {"C*", "C5", 78, 6, 5, 4, 0, 0, 5},     {"C*", "C5A", 63, 6, 5, 2, 0, 0, 5},
    {"C*", "C5B", 64, 6, 5, 3, 0, 0, 5},    {"C5B", "C5", 78, 6, 5, 2, 0, 0, 9},
    {"C5A", "C5", 78, 6, 5, 3, 0, 0, 9},    {"N*", "NPYD", 38, 7, 5, 0, 0, 0, 0},
    {"N*", "NPYL", 39, 7, 5, 1, 0, 0, 6},   {"N*", "N5A", 65, 7, 5, 2, 0, 0, 5},
    {"N*", "N5B", 66, 7, 5, 3, 0, 0, 5},    {"N*", "N5A", 65, 7, 5, 2, 1, 0, 5},
    {"N*", "N5B", 66, 7, 5, 3, 1, 0, 5},    {"N*", "N5", 79, 7, 5, 4, 1, 0, 5},
    {"N*", "N5", 79, 7, 5, 4, 0, 0, 5},     {"C*", "C5A", 63, 6, 5, 2, 1, 0, 6},
    {"C*", "C5B", 64, 6, 5, 3, 1, 0, 6},    {"CNN+", "CIM+", 80, 6, 5, 0, 1, 0, 7},
    {"CGD+", "CIM+", 80, 6, 5, 0, 1, 0, 7}, {"C=*", "C5", 78, 6, 5, 4, 1, 0, 5},
    {"CCNa", "C5", 78, 6, 5, 4, 1, 0, 5},   {"CB", "C5", 78, 6, 5, 4, 1, 0, 5},
    {"CB*", "C5", 78, 6, 5, 4, 1, 0, 5},    {"CSP2", "C5", 78, 6, 5, 4, 1, 0, 5},
    {"N5A", "N5", 79, 7, 5, 3, 0, 0, 5},    {"N5B", "N5", 79, 7, 5, 2, 0, 0, 5},
    {"N2OX", "N5AX", 82, 7, 5, 2, 0, 0, 7}, {"N2OX", "N5BX", 82, 7, 5, 3, 0, 0, 7},
    {"N2OX", "N5OX", 82, 7, 5, 4, 0, 0, 7}, {"NCN+", "NIM+", 81, 7, 5, 0, 1, 0, 5},
    {"NC=*", "NIM+", 81, 7, 5, 0, 1, 0, 5}, {"NGD+", "NIG+", 81, 7, 5, 0, 1, 0, 5},
    {"NPD+", "NIM+", 81, 7, 5, 0, 1, 0, 5}, {"N+=*", "N5A+", 81, 7, 5, 2, 0, 0, 5},
    {"N+=*", "N5B+", 81, 7, 5, 3, 0, 0, 5}, {"N+=*", "N5+", 81, 7, 5, 4, 0, 0, 5},
    {"NPD+", "N5A+", 81, 7, 5, 2, 0, 0, 5}, {"NPD+", "N5B+", 81, 7, 5, 3, 0, 0, 5},
    {"NPD+", "N5+", 81, 7, 5, 4, 0, 0, 5},  {"NCN+", "N5A+", 81, 7, 5, 2, 0, 0, 5},
    {"NCN+", "N5B+", 81, 7, 5, 3, 0, 0, 5}, {"NCN+", "N5+", 81, 7, 5, 4, 0, 0, 5},
    {"NM", "N5M", 76, 7, 5, 1, 0, 1, 5},    {"NM", "N5M", 76, 7, 5, 2, 0, 1, 5},
    {"NM", "N5M", 76, 7, 5, 3, 0, 1, 5},    {"NM", "N5M", 76, 7, 5, 4, 0, 1, 5},
    {"N=*", "N5M", 76, 7, 5, 1, 0, 1, 5},   {"N=*", "N5M", 76, 7, 5, 2, 0, 1, 5},
    {"N=*", "N5M", 76, 7, 5, 3, 0, 1, 5},   {"N=*", "N5M", 76, 7, 5, 4, 0, 1, 5},
    {"NP*", "N5M", 76, 7, 5, 0, 0, 1, 5},   {"C*", "C5", 78, 6, 5, 0, 0, 1, 5},
    {"C*", "C5", 78, 6, 5, 2, 0, 1, 5},     {"C*", "C5", 78, 6, 5, 3, 0, 1, 5},
    {"O*", "OFUR", 59, 8, 5, 0, 0, 0, 0},   {"O*", "OFUR", 59, 8, 5, 0, 1, 0, 0},
    {"S*", "STHI", 44, 16, 5, 0, 0, 0, 0},  {"S*", "STHI", 44, 16, 5, 0, 1, 0, 0},
};

// A negative ring size is the end mark of the table: presentDescriptors and bestDescriptor both
// stop at the first one, so a real row must never carry a negative ring size.
AromaticTypeDescriptor endRecord() {
    AromaticTypeDescriptor d{};
    d.ringSize = -1;
    return d;
}

// The process-wide descriptor table. The file's rows are appended under the unique lock; the perception
// reads under the shared lock, so job-slot threads typing at once never see a half-written row.
struct DescriptorTable {
    // Typed atoms hold pointers to the rule inside these rows (see assignAromaticTypes), so the
    // array must keep its address; a container that moves its elements when it grows would leave
    // those pointers dangling.
    AromaticTypeDescriptor rows[kMmffDescriptorSlots];
    std::shared_mutex lock;
    // The loading whose AROM rows are in the table (none after a reset).
    bool appended = false;
    // Kept only to be compared with the next caller's file object and FILE; neither pointer is
    // followed through this table.
    const MmffParamFile* appendedState = nullptr;
    const FILE* appendedFile = nullptr;

    DescriptorTable() {
        for (int i = 0; i < kBuiltInDescriptors; ++i) {
            const BuiltInRow& b = kBuiltIn[i];
            AromaticTypeDescriptor& d = rows[i];
            d = AromaticTypeDescriptor{};
            // snprintf cuts an over-long name and still terminates it, which descriptorNameFits
            // relies on when it looks for the final zero.
            std::snprintf(d.name, sizeof d.name, "%s", b.name);
            setRuleName(d.rule, b.typeName);
            d.rule.typeNumber = b.typeNumber;
            d.rule.element = b.element;
            d.rule.priority = b.priority;
            d.element = b.element;
            d.ringSize = b.ringSize;
            d.l5 = b.l5;
            d.imCat = b.imCat;
            d.n5Anion = b.n5Anion;
        }
        // Every free slot is an end record from the start, so a scan stops correctly whether or
        // not file rows have been added.
        for (int i = kBuiltInDescriptors; i < kMmffDescriptorSlots; ++i) rows[i] = endRecord();
    }
};

DescriptorTable& descriptorTable() {
    // Built once, thread-safe; in the heap, as the rule tables (mmff_params.cpp).
    static const std::unique_ptr<DescriptorTable> table(new DescriptorTable);
    return *table;
}

// The result is also the index where the next row goes. A completely filled table has no end
// record, and then the slot count itself is returned. The caller must hold the table's lock.
int presentDescriptors(const AromaticTypeDescriptor* rows) {
    for (int i = 0; i < kMmffDescriptorSlots; ++i) {
        if (rows[i].ringSize < 0) return i;
    }
    return kMmffDescriptorSlots;
}

// Takes off every trailing line-end character, so a line ending in both carriage return and
// newline loses both and prints properly in the error messages.
void stripLineEnd(char* line) {
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
}

// The rule after the END3 marker of the general table named by the first 8 characters of symbol.
const TypeRule* findGeneralRule(const char* symbol) {
    const TypeRule* general = generalTypeRules();
    // Stays -1 when no marker is found. The search then returns null, which the reader reports as
    // an unknown type.
    int end3 = -1;
    for (int i = 0; i < kMmffGeneralRuleSlots; ++i) {
        if (general[i].element == kRuleBuiltInEnd) {
            end3 = i;
            break;
        }
    }
    if (end3 < 0) return nullptr;
    for (int i = end3 + 1; i < kMmffGeneralRuleSlots; ++i) {
        // A bounded comparison, since only kRuleNameWidth characters count: a longer symbol
        // matches on its beginning. With duplicate names the first one after the marker wins.
        if (std::strncmp(general[i].name, symbol, kRuleNameWidth) == 0) return &general[i];
    }
    return nullptr;
}

// Returns the failure code itself, so callers can print the message and leave in one statement.
// The other failures of stageAromRows use the same 6.
int parseFailure(const char* line) {
    printMsg("Couldn't parse line in AROM section.\n>> %s\n", line);
    return 6;
}

// Reads every recorded AROM section into staged rows; 0, or 6 after the message.
int stageAromRows(MmffParamFile& file, int present, std::vector<AromaticTypeDescriptor>& staged) {
    // The recorded count may be larger than the number of stored start positions, so it is capped
    // before it indexes sectionStart.
    const int sections = std::min(file.sectionCount[kMmffSecArom], kMmffSectionsPerKind);
    for (int s = 0; s < sections; ++s) {
        if (std::fseek(file.file, static_cast<long>(file.sectionStart[kMmffSecArom][s]), SEEK_SET) != 0)
            continue;
        char line[kAromLineBuffer];
        while (readLine(line, kAromLineBuffer, file.file)) {
            if (strnicmpNoCase(line, "$END", 4) == 0) break;
            // Besides comments this passes over the section's own heading, which starts with a
            // dollar sign; $END has to be tested before it, or the reading would run on into the
            // next section.
            if (line[0] == '#' || line[0] == '*' || line[0] == '$') continue;
            stripLineEnd(line);
            char name[kAromLineBuffer] = "";
            char symbol[kAromLineBuffer] = "";
            // The zeros stand for columns left out at the end of a line: name, symbol, element,
            // ring size and l5 are required, while imCat, n5Anion and extra default to 0.
            int32_t v[6] = {};
            // The width 133 leaves one byte for the final zero in buffers of kAromLineBuffer,
            // which is 134; the two numbers have to change together.
            const int fields = scanFields(line, "%133s %133s %d %d %d %d %d %d", name, symbol, &v[0], &v[1],
                                          &v[2], &v[3], &v[4], &v[5]);
            // A name that does not fit the descriptor would match other types once cut: refuse it.
            if (fields < 5 || std::strlen(name) > static_cast<size_t>(kAromNameLimit))
                return parseFailure(line);
            const TypeRule* rule = findGeneralRule(symbol);
            if (!rule) {
                printMsg("Couldn't find type \"%s\" in SYMB section.  ", symbol);
                printMsg("Parsing line in AROM section.\n>> %s\n", line);
                return 6;
            }
            // Tested before the row is added, counting the rows already in the table and those
            // staged so far. The very last slot may be filled, in which case no end record remains
            // and scans stop at the slot count.
            if (present + static_cast<int>(staged.size()) >= kMmffDescriptorSlots) {
                printMsg("Too many aromatic type descriptors\n");
                printMsg("  %d built in, now have %d.\n>> %s\n", present,
                         present + static_cast<int>(staged.size()) + 1, line);
                return 6;
            }
            AromaticTypeDescriptor d{};
            std::memcpy(d.name, name, std::strlen(name));  // fits: checked above, the rest stays zero
            // The rule is copied whole, so the type number and priority of a file row come from
            // the general table; the AROM line supplies only the name and the ring conditions.
            d.rule = *rule;
            d.element = v[0];
            d.ringSize = v[1];
            d.l5 = v[2];
            d.imCat = v[3];
            d.n5Anion = v[4];
            d.extra = v[5];
            staged.push_back(d);
        }
    }
    return 0;
}

// ---- perception --------------------------------------------------------------------------------------

bool inRing(const std::vector<int32_t>& ring, int atom) {
    // Bonding slots are 1-based, so an empty slot holding 0 becomes -1 after the callers'
    // subtraction; that is never found, because perceiveRing has already refused rings with
    // negative atoms.
    return std::find(ring.begin(), ring.end(), atom) != ring.end();
}

// The buffer has one character more than the rule name's width because a full-width name needs
// room for the final zero. An atom without a rule gives an empty string.
std::string nameOf(const TypeRule* rule) {
    if (!rule) return std::string();
    char text[kRuleNameWidth + 1];
    ruleNameText(*rule, text);
    return text;
}

// A descriptor name against a rule name over at most five characters; '*' takes any rest.
bool descriptorNameFits(const char* pattern, const TypeRule* rule) {
    // "C*" fits "CB" because the star ends the comparison at the second character. "CB" does not
    // fit "CB+", since the pattern ends while the rule name still has a plus. If five characters
    // agree, whatever follows is ignored.
    const std::string name = nameOf(rule);
    for (int k = 0; k < kNameCompareLimit; ++k) {
        const char d = pattern[k];
        const char r = k < static_cast<int>(name.size()) ? name[static_cast<size_t>(k)] : '\0';
        if (d == '*') return true;
        if (d == '\0') return r == '\0';
        if (d != r) return false;
    }
    return true;
}

// Ring lists number atoms from 0 while the bond table numbers them from 1, so both indices are
// shifted here and callers pass plain ring atoms.
void setBondValue(MmffTyping& t, int a, int b, int value) {
    const int i = a + 1, j = b + 1;
    zq::molecule::addIcBond(t.ic, &i, &j, &value);
}

// An atom without a rule ranks as 0, so threeRingTypes can give it a type whose priority is above
// zero.
int priorityOf(const TypeRule* rule) {
    return rule ? rule->priority : 0;
}

// The first ligand point among the atom's quad/ligand slots (1-based), or 0.
int firstLigandPartner(const MmffTyping& t, const AtomBonding& b) {
    const int used = std::min(b.quadCount + b.ligandCount, kQuadSlots);
    for (int s = 0; s < used; ++s) {
        const int p = b.quadPartners[s];
        if (p >= 1 && p <= t.n && t.element[p - 1] == 0) return p;
    }
    return 0;
}

// Sum of the three angles between the partners that have an element, degrees; -1 unless there are three.
double angleSumAround(const MmffTyping& t, int atom) {
    int list[zq::molecule::kIcMaxListed];
    int count = 0;
    const int a1 = atom + 1;
    // This list is 1-based as well. A failed lookup gives -1, which the caller treats as not
    // planar.
    if (zq::molecule::getIcNeighbours(t.ic, &a1, &count, list) != 0) return -1.0;
    int partners[3];
    int found = 0;
    for (int k = 0; k < count; ++k) {
        const int p = list[k];
        if (p < 1 || p > t.n || t.element[p - 1] == 0) continue;
        // A fourth partner with an element means the centre is not three-coordinate; ligand points
        // were skipped just above and do not count towards this limit.
        if (found == 3) return -1.0;
        partners[found++] = p - 1;
    }
    if (found != 3) return -1.0;
    const double* c = t.coords;
    const double* centre = c + 3 * atom;
    using zq::geometry::getAngle;
    // Three bonds in one plane add up to 360 degrees. A pyramidal centre gives less, for example
    // about 328 with three tetrahedral angles of 109.5.
    const double sum = getAngle(c + 3 * partners[0], centre, c + 3 * partners[1]) +
                       getAngle(c + 3 * partners[1], centre, c + 3 * partners[2]) +
                       getAngle(c + 3 * partners[2], centre, c + 3 * partners[0]);
    return sum * kDegreesPerRadian;
}

// What one walk over a ring finds. countRing fills it, perceiveRing decides from it whether to
// test the ring, and assignAromaticTypes may still move lpAtom. Positions are indices into the
// ring list, not atom numbers.
struct RingCounters {
    // contin must reach the ring size before the electron count is tried, and delocA counts atoms
    // with at least two aromatic bonds inside the ring. nc3, nn2 and nn3 count carbons and
    // nitrogens by coordination; nLps counts lone pairs, not electrons.
    int contin = 0, delocA = 0, nc3 = 0, nCnn = 0, nn2 = 0, nn3 = 0, nLps = 0, nPiEs = 0;
    double fcharg = 0.0;
    bool carbocation = false;
    int lpAtom = -1;  // ring position
    int lastN3 = -1;  // ring position of the last counted crd-3 nitrogen
    bool usedN3 = false;
    // Length of the latest run of neighbouring ring atoms bound to the same ligand point. It
    // equals the ring size only when all ring atoms share one point, which is what descriptors
    // with extra equal to 2 ask for.
    int ligandRun = 0;
    int starRing = 0;
};

// Reads the atoms' current types, so the result can differ between rounds or after a fused ring
// has been typed. It changes nothing in t; the counters must be taken afresh for each ring and
// round.
RingCounters countRing(const MmffTyping& t, const std::vector<int32_t>& ring) {
    RingCounters c;
    int previousLigand = 0;
    const int n = static_cast<int>(ring.size());
    for (int k = 0; k < n; ++k) {
        const int a = ring[static_cast<size_t>(k)];
        const AtomBonding& b = t.bonding[static_cast<size_t>(a)];
        const int type = typeOf(t, a);
        const TypeProperty& p = typeProps(t, type);
        const int el = t.element[a];

        if (b.ligandCount > 0) {
            const int lig = firstLigandPartner(t, b);
            c.ligandRun = (lig != 0 && lig == previousLigand) ? c.ligandRun + 1 : 1;
            previousLigand = lig;
        } else {
            previousLigand = 0;
        }
        if (p.chargeMark == -33) ++c.starRing;
        // These two types raise the flag instead of adding charge; counting both would let one
        // cation act twice in the electron test.
        if (type == 57 || type == 80) {
            c.carbocation = true;
        } else if (p.formalCharge >= 100.0) {
            // A formal charge of 100 or more is a mark, not an amount, and must not be summed.
            // Each marked atom adds half a unit, so two of them give a charge of 1, or -1 for type
            // 76.
            c.fcharg += type == 76 ? -0.5 : 0.5;  // a shared charge
        } else {
            c.fcharg += p.formalCharge;
        }

        // An atom with exactly one double bond and a non-aromatic type is held back for the next
        // branch, because its electron belongs to the ring only if the double bond does too.
        if (p.mltb >= 3 || (p.mltb == 2 && (p.arom || b.doubleCount != 1))) {
            ++c.nPiEs;
        } else if (p.mltb == 2) {
            const int partner = b.doublePartners[0] - 1;
            if (!inRing(ring, partner)) {
                // A double bond leaving the ring cancels the point this atom can earn for contin
                // further down. Such an atom adds at most 0, so a six-ring with one ends at 5 or
                // less and fails the test for 6.
                --c.contin;
            } else if (t.planarTolerance == 0.0 || b.totalBonds == 2 || !t.coords) {
                ++c.nPiEs;
            } else {
                const double sum = angleSumAround(t, a);
                // The -1 from angleSumAround has to be excluded explicitly, since a very large
                // tolerance would otherwise accept it.
                if (sum >= 0.0 && std::fabs(sum - 360.0) <= t.planarTolerance)
                    ++c.nPiEs;
                else
                    --c.contin;
            }
        } else if (p.arom || p.val == 34) {
            ++c.nPiEs;
        }
        // Every atom reaching this has already counted once above, so an aromatic type with both
        // pilp and mltb set contributes two electrons in total.
        if (p.pilp && p.mltb && p.arom) ++c.nPiEs;

        const bool oxygenOrSulfur = el == 8 || el == 16;
        if ((p.crd == 2 && (oxygenOrSulfur || type == 62)) || (el == 7 && p.crd == 3 && b.sigmaCount == 3)) {
            ++c.nLps;
            // The first lone-pair atom is kept unless an oxygen or sulfur follows, which takes its
            // place. In a ring with both a nitrogen and an oxygen the positions are thus counted
            // from the oxygen.
            if (c.lpAtom < 0 || oxygenOrSulfur) c.lpAtom = k;
        } else if (p.chargeMark == 1) {
            c.lpAtom = k;
        }
        if (el == 7 && p.crd == 3 && p.chargeMark == 0 && type != 67) {
            ++c.nn3;
            c.lastN3 = k;
        }

        // Fewer bonds than the valence shows unsaturation, as with a three-bonded atom of valence
        // four; aromatic types and types with pilp pass regardless of their bonds.
        if (b.totalBonds < p.val || p.arom || p.pilp) ++c.contin;

        if (el == 6 && p.crd == 3) {
            ++c.nc3;
            if (ruleNamed(ruleOf(t, a), "CNN+")) ++c.nCnn;
        }
        if (el == 7 && p.crd == 2) ++c.nn2;
        // Note of a three-coordinate nitrogen already carrying an aromatic type; perceiveRing
        // keeps six-rings containing one out of the electron test.
        if (el == 7 && p.crd == 3 && p.arom && (b.sigmaCount == 3 || b.aromaticCount == 2)) c.usedN3 = true;

        if (b.aromaticCount >= 2) {
            const int looked = std::min(b.aromaticCount, 3);
            int inside = 0;
            for (int s = 0; s < looked; ++s) {
                if (inRing(ring, b.aromaticPartners[s] - 1)) ++inside;
            }
            // Both aromatic bonds must lead to members of this ring. At a fusion atom one of them
            // may belong to the neighbouring ring, so the bond count alone would not do.
            if (inside >= 2) ++c.delocA;
        }
    }

    // With one candidate nitrogen the lone pair is placed there. In a carbocation ring with
    // several nitrogens no single one owns it, so the position is cleared and every atom gets the
    // no-lone-pair place.
    if (c.lpAtom < 0 && c.lastN3 >= 0 && c.nn3 == 1) {
        c.lpAtom = c.lastN3;
    } else if (c.carbocation && c.nn3 > 1) {
        c.lpAtom = -1;
    }

    if (n == 5 && c.delocA == n) {
        // Continues in aromaticTest: 4 electrons and one lone pair give 6, which makes the ring
        // aromatic, and the charge of -1 with at least three two-coordinate nitrogens sets the
        // anion flag.
        if (((c.nc3 == 1 && c.nn2 == 4) || (c.nc3 == 2 && c.nn2 == 3)) && c.nPiEs == 5) {
            // A tetrazole- or triazole-like anion: its charge sits in the ring's lone pair.
            c.fcharg = -1.0;
            c.nLps = 1;
            c.lpAtom = -1;
            c.nPiEs = 4;
            c.carbocation = false;
        } else if (!(c.nc3 == 3 && c.nn3 == 2)) {
            c.carbocation = false;
        }
    }
    return c;
}

enum class Aromaticity { kNone, kAromatic, kAntiaromatic };

// aromaticTest fills these for five-rings only; for other sizes, and for rings that skip the test,
// they start out false. assignAromaticTypes can still raise imidazolium before descriptors are
// compared.
struct RingFlags {
    bool imidazolium = false, anion = false, pyrrole = false;
};

// Looks for 6, 10, 14 and so on electrons, the 4n+2 rule, trying each number of lone pairs. Six
// electrons and no lone pair fit 6 at once. A pyrrole-like ring has 4 electrons and one lone pair:
// 4 fails, 4 + 2 fits. With 8 electrons, no lone pairs, no charge and no two-coordinate nitrogen,
// 6 is missed by two, which means antiaromatic.
Aromaticity aromaticTest(int n, const RingCounters& c, RingFlags& f) {
    // std::round takes halves away from zero, so one shared charge of -0.5 already counts as -1.
    int q = static_cast<int>(std::round(c.fcharg));
    if (n == 5) {
        f.imidazolium = (c.nc3 == 3 && c.nn3 == 2 && c.nCnn == 1) || c.carbocation;
        f.anion = q <= -1 && c.nn2 >= 2;
        f.pyrrole = c.nc3 == 4 && c.nn3 == 1;
    }
    // Only negative charge adds electrons. A positive one is handled by lessOne instead, which
    // accepts one electron more than the target, so 7 passes for 6.
    if (q > 0) q = 0;
    // The largest count the ring could offer, with every lone pair and negative charge used; below
    // 6 there is no target to try.
    const int total = c.nPiEs + 2 * c.nLps - q;
    Aromaticity result = Aromaticity::kNone;
    if (total >= 6) {
        const bool lessOne = c.fcharg > 0.0 || f.imidazolium;
        for (int target = 6; target <= total && result == Aromaticity::kNone; target += 4) {
            for (int j = 0; j <= c.nLps; ++j) {
                const int pi = c.nPiEs + 2 * j;
                if (target == pi || target == pi - q || target == pi - c.nn2 ||
                    (lessOne && target == pi - 1)) {
                    result = Aromaticity::kAromatic;
                    break;
                }
                // Checked after the aromatic matches, so a count that fits the target through its
                // charge or nitrogens is not called antiaromatic.
                if (pi == target + 2) {
                    result = Aromaticity::kAntiaromatic;
                    break;
                }
            }
        }
    }
    // A match in an eight-ring is discarded here; such a ring can still be typed by perceiveRing
    // when all its atoms are already delocalised.
    if (n == 8 && result == Aromaticity::kAromatic) result = Aromaticity::kNone;
    // Comes last so that the imidazolium pattern settles the matter even when the electron count
    // found nothing or an antiaromatic ring.
    if (n == 5 && f.imidazolium) result = Aromaticity::kAromatic;
    return result;
}

// One object serves both rounds of a perception, so the limit message appears once and stopped_
// silences the second round too.
class RingDetail {
  public:
    explicit RingDetail(const MmffTyping& t) : level_(t.ringDetail) {}
    // Whether ring index (0-based) is detailed; at level 1 the twelfth ring ends the details for good.
    bool on(int ring) {
        if (level_ <= 0 || stopped_) return false;
        if (level_ == 1 && ring >= kDetailRingLimit) {
            printMsg("Ring ***: Too many rings to print\n");
            printMsg("          increase PRINTLEV for all\n");
            printMsg(" \n\n");
            stopped_ = true;
            return false;
        }
        return true;
    }

  private:
    int level_;
    bool stopped_ = false;
};

void printCounters(const MmffTyping& t, const std::vector<int32_t>& ring, int index, const RingCounters& c) {
    printMsg("Ring %3d: rsize = %d\n", index + 1, static_cast<int>(ring.size()));
    printMsg("          contin= %d\n", c.contin);
    printMsg("          delocA= %d\n", c.delocA);
    printMsg("          nc3   = %d\n", c.nc3);
    printMsg("          nn2   = %d\n", c.nn2);
    printMsg("          nn3   = %d\n", c.nn3);
    printMsg("          nLps  = %d\n", c.nLps);
    printMsg("          nPiEs = %d\n", c.nPiEs);
    printMsg("          fcharg= %f\n", c.fcharg);
    printMsg("    carbocation?= %d\n", c.carbocation ? 1 : 0);
    if (c.lpAtom >= 0)
        printMsg("          LPatom= %4s\n", typingAtomLabel(t, ring[static_cast<size_t>(c.lpAtom)]).c_str());
    if (c.usedN3) printMsg("          usedN3\n");
}

// There is no early exit, so the last fitting row wins and file rows, which follow the built-in
// ones, take precedence. A carbon already named C5B that is next to the lone pair of a second ring
// fits "C*" for C5A, but the later C5B row turns it into C5. The caller must hold the table's
// lock.
const AromaticTypeDescriptor* bestDescriptor(const MmffTyping& t, int atom, int n, int l5, const RingFlags& f,
                                             const RingCounters& c) {
    const AromaticTypeDescriptor* rows = descriptorTable().rows;
    const TypeRule* rule = ruleOf(t, atom);
    const int crd = typeProps(t, typeOf(t, atom)).crd;
    const AromaticTypeDescriptor* best = nullptr;
    for (int i = 0; i < kMmffDescriptorSlots && rows[i].ringSize >= 0; ++i) {
        const AromaticTypeDescriptor& d = rows[i];
        if (d.ringSize != n || d.element != t.element[atom]) continue;
        if (d.l5 != 0 && d.l5 != l5) continue;
        // A change of type must keep the coordination number, so a three-coordinate nitrogen
        // cannot get a two-coordinate type through a wide pattern such as "N*".
        if (typeProps(t, d.rule.typeNumber).crd != crd) continue;
        if (d.imCat != (f.imidazolium ? 1 : 0) || d.n5Anion != (f.anion ? 1 : 0)) continue;
        if (d.extra == 1 && c.nc3 != 5) continue;
        if (d.extra == 2 && c.ligandRun != n) continue;
        if (!descriptorNameFits(d.name, rule)) continue;
        best = &d;
    }
    return best;
}

// Gives the atoms of an aromatic ring their types and marks the ring bonds; true when a type changed.
bool assignAromaticTypes(MmffTyping& t, const std::vector<int32_t>& ring, RingCounters& c, RingFlags& f,
                         bool detail) {
    const int n = static_cast<int>(ring.size());
    // Settles the lone-pair position before any place in the ring is worked out from it. A
    // nitrogen with three bonds in a ring with two such nitrogens means imidazolium; any other
    // nitrogen gives way to the last counted three-coordinate one, while oxygen and sulfur stay.
    if (c.lastN3 >= 0) {
        if (c.lpAtom < 0) {
            if (c.nn3 == 1) c.lpAtom = c.lastN3;
        } else {
            const int lp = ring[static_cast<size_t>(c.lpAtom)];
            if (t.element[lp] == 7) {
                if (t.bonding[static_cast<size_t>(lp)].totalBonds == 3 && c.nn3 == 2)
                    f.imidazolium = true;
                else
                    c.lpAtom = c.lastN3;
            }
        }
    }
    bool changed = false;
    for (int k = 0; k < n; ++k) {
        const int a = ring[static_cast<size_t>(k)];
        const TypeRule* rule = ruleOf(t, a);
        if (!rule) continue;
        const int before = ring[static_cast<size_t>((k + n - 1) % n)];
        const int after = ring[static_cast<size_t>((k + 1) % n)];
        int l5 = 0;
        if (n == 5) {
            if (c.lpAtom >= 0) {
                // Distance the short way round. With the lone pair at position 0, position 4 is 4
                // steps away one way and 5 - 4 = 1 the other, so it gets place 2 like any
                // neighbour.
                int d = std::abs(k - c.lpAtom);
                if (d > 2) d = 5 - d;
                l5 = d + 1;
            } else {
                // Without a lone-pair atom all members share place 4, except that a nitrogen in a
                // pyrrole-like ring takes the lone-pair place itself.
                l5 = (t.element[a] == 7 && f.pyrrole) ? 1 : 4;
            }
        }
        const int type = rule->typeNumber;
        // These two types are kept as they are; only the bonds to both ring neighbours are marked.
        if (type == 65 || type == 66) {
            setBondValue(t, a, before, kAromaticBond);
            setBondValue(t, a, after, kAromaticBond);
            continue;
        }
        const AromaticTypeDescriptor* d = bestDescriptor(t, a, n, l5, f, c);
        if (!d) continue;
        setBondValue(t, a, before, kAromaticBond);
        setBondValue(t, a, after, kAromaticBond);
        // Equal priority suffices, so giving an atom the type it already has also counts as a
        // change and can cause a further round. The bonds are marked even when the type is refused
        // here.
        if (d->rule.priority >= rule->priority) {
            if (detail)
                printMsg(" aromatic atom %4s from %4s to %4s\n", typingAtomLabel(t, a).c_str(),
                         nameOf(rule).c_str(), nameOf(&d->rule).c_str());
            // Points into the descriptor table itself, not to a copy.
            t.bonding[static_cast<size_t>(a)].rule = &d->rule;
            changed = true;
        }
    }
    return changed;
}

void assign(MmffTyping& t, int atom, const TypeRule* rule) {
    t.bonding[static_cast<size_t>(atom)].rule = rule;
}

// CR4R and CE4R on a four-ring that is not aromatic; true when a CE4R was given.
bool fourRingTypes(MmffTyping& t, const std::vector<int32_t>& ring, const RingCounters& c) {
    const TypeRule* cr4r = mmffNamedType("CR4R");
    const TypeRule* ce4r = mmffNamedType("CE4R");
    bool changed = false;
    for (const int a : ring) {
        const TypeRule* rule = ruleOf(t, a);
        if (!rule) continue;
        const AtomBonding& b = t.bonding[static_cast<size_t>(a)];
        if (rule->typeNumber == 1) {
            // Not reported as a change, so CR4R alone does not start another round; only CE4R
            // does.
            if (cr4r && rule->priority <= cr4r->priority) assign(t, a, cr4r);
        } else if ((rule->typeNumber == 2 || rule->typeNumber == 3) && b.doubleCount > 0) {
            const int partner = b.doublePartners[0] - 1;
            // The first double-bond partner must be carbon but need not be in this ring. contin
            // below 4 leaves out a ring conjugated all the way round.
            if (ce4r && partner >= 0 && partner < t.n && t.element[partner] == 6 && c.contin < 4) {
                assign(t, a, ce4r);
                changed = true;
            }
        }
    }
    return changed;
}

// CR3R, the three-ring carbocations C3c+ and C3d+, and H3r+; true when a carbocation type was given.
bool threeRingTypes(MmffTyping& t, const std::vector<int32_t>& ring, bool detail) {
    const TypeRule* cr3r = mmffNamedType("CR3R");
    const TypeRule* c3c = mmffNamedType("C3c+");
    const TypeRule* c3d = mmffNamedType("C3d+");
    const TypeRule* h3r = mmffNamedType("H3r+");
    // Done before the counting below, which reads the types again and must see the new ones.
    for (const int a : ring) {
        const TypeRule* rule = ruleOf(t, a);
        if (rule && (rule->typeNumber == 1 || rule->typeNumber == 20) && cr3r &&
            rule->priority <= cr3r->priority)
            assign(t, a, cr3r);
    }
    int cationCarbons = 0, otherCarbons = 0, bridges = 0;
    for (const int a : ring) {
        const int type = typeOf(t, a);
        if (t.element[a] == 6) {
            if (type >= 170 && type <= 172)
                ++cationCarbons;
            else
                ++otherCarbons;
        } else if (type == 143 || type == 173) {
            ++bridges;
        }
    }
    bool changed = false;
    // All three members must be accounted for and at least one must already be a cation carbon;
    // one atom of another kind stops the carbocation types.
    if (cationCarbons >= 1 && cationCarbons + otherCarbons + bridges == 3) {
        for (const int a : ring) {
            const TypeRule* rule = ruleOf(t, a);
            if (!rule || typeProps(t, rule->typeNumber).element != 6) continue;
            const TypeRule* to = nullptr;
            if (rule->typeNumber == 22 && c3c && rule->priority <= c3c->priority)
                to = c3c;
            else if (rule->typeNumber == 2 && c3d && rule->priority <= c3d->priority)
                to = c3d;
            if (!to) continue;
            if (detail)
                printMsg(" carbocation atom %4s from %4s to %4s\n", typingAtomLabel(t, a).c_str(),
                         nameOf(rule).c_str(), nameOf(to).c_str());
            assign(t, a, to);
            changed = true;
        }
    }
    int allBridges = 0;
    for (const int a : ring) {
        const int type = typeOf(t, a);
        if (type == 143 || type == 173) ++allBridges;
    }
    if (allBridges == 3 && h3r) {
        for (const int a : ring) {
            // The strict comparison leaves atoms that already have the priority of H3r+ alone.
            // This step is not reported as a change either.
            if (priorityOf(ruleOf(t, a)) < h3r->priority) assign(t, a, h3r);
        }
    }
    return changed;
}

// One ring of one round; true when it gave an aromatic type, CE4R, C3c+ or C3d+.
bool perceiveRing(MmffTyping& t, const std::vector<int32_t>& ring, int index, RingDetail& details) {
    const int n = static_cast<int>(ring.size());
    if (n < 3) return false;
    for (const int a : ring) {
        if (a < 0 || a >= t.n) return false;  // a damaged ring list is left alone
    }
    // Done before the decisions below, and also passed on to the typing steps, so all of them work
    // from the same picture of the ring even while types are being replaced.
    RingCounters c = countRing(t, ring);
    const bool detail = details.on(index);
    if (detail) printCounters(t, ring, index, c);

    bool tested = false;
    bool toSmallRing = false;
    if (n == 5) {
        if (c.nPiEs >= 3)
            tested = c.contin == 5;
        else if (c.usedN3)
            c.contin = 1;
    } else if (n == 6) {
        // Turns away rings that are short of electrons and have four three-coordinate carbons or
        // two lone pairs, as in a six-ring with two oxygens, which the lone pairs could otherwise
        // lift to a matching count.
        if (!(c.nPiEs < 5 && (c.nc3 == 4 || c.nLps == 2))) tested = !c.usedN3 && c.contin == 6;
    } else if (n == 3) {
        if (c.starRing == 3) {
            // The remainder closes the ring: pairs 0-1, 1-2 and 2-0.
            for (int k = 0; k < 3; ++k)
                setBondValue(t, ring[static_cast<size_t>(k)], ring[static_cast<size_t>((k + 1) % 3)], -1);
            toSmallRing = true;
        } else {
            tested = c.contin == 3;
        }
    } else {
        tested = c.contin == n;
    }

    RingFlags f;
    Aromaticity result = Aromaticity::kNone;
    if (tested) result = aromaticTest(n, c, f);
    // A pyrrole-like ring counts whatever the electron test said. So does a ring of five or more
    // whose atoms all have aromatic bonds inside it already; such a ring may not even have been
    // tested.
    const bool processed = result == Aromaticity::kAromatic || f.pyrrole || (c.delocA == n && n > 4);
    if (detail && (processed || result == Aromaticity::kAntiaromatic)) {
        printMsg(processed ? "    Ring %2d is aromatic: (" : "    Ring %2d is antiaromatic: (", index + 1);
        for (const int a : ring) printMsg(" %4s ", typingAtomLabel(t, a).c_str());
        printMsg(")\n");
    }
    if (processed) return assignAromaticTypes(t, ring, c, f, detail);
    if (n == 4) return fourRingTypes(t, ring, c);
    // A three-ring that took the electron test without becoming aromatic keeps its types; one that
    // failed the contin condition or had three starRing members goes on to the small-ring types.
    if (n == 3 && (!tested || toSmallRing)) return threeRingTypes(t, ring, detail);
    return false;
}

// ---- nitrogen clean-up ------------------------------------------------------------------------------

const TypeRule* partnerRule(const MmffTyping& t, int partner1) {
    // Partner numbers are 1-based and an empty slot is out of range, so the helpers here answer
    // null or 0 and the clean-up can ask about any slot without checking first.
    if (partner1 < 1 || partner1 > t.n) return nullptr;
    return t.bonding[static_cast<size_t>(partner1 - 1)].rule;
}

int partnerType(const MmffTyping& t, int partner1) {
    const TypeRule* r = partnerRule(t, partner1);
    return r ? r->typeNumber : 0;
}

int partnerElement(const MmffTyping& t, int partner1) {
    return (partner1 >= 1 && partner1 <= t.n) ? t.element[partner1 - 1] : 0;
}

// One pass of the clean-up; true when a carbon became C=N+.
bool cleanUpPass(MmffTyping& t) {
    const TypeRule* ncn = mmffNamedType("NC=N");
    const TypeRule* npc = mmffNamedType("N+=C");
    const TypeRule* npox = mmffNamedType("NPOX");
    const TypeRule* ncc = mmffNamedType("NC=C");
    const TypeRule* nnc = mmffNamedType("NN=C");
    const TypeRule* cnp = mmffNamedType("C=N+");
    bool carbonChanged = false;
    for (int a = 0; a < t.n; ++a) {
        const TypeRule* rule = ruleOf(t, a);
        if (!rule) continue;
        const AtomBonding& b = t.bonding[static_cast<size_t>(a)];
        const int type = rule->typeNumber;
        const int el = t.element[a];
        const int nSigma = std::min(b.sigmaCount, 3);
        if (el == 7 && type == 55 && ruleNamed(rule, "NCN+")) {
            if (b.sigmaCount == 3) {
                for (int s = 0; s < 3; ++s) {
                    if (ruleNamed(partnerRule(t, b.sigmaPartners[s]), "CB+")) {
                        if (ncn) assign(t, a, ncn);
                        break;
                    }
                }
            } else if (b.sigmaCount == 2 && b.doubleCount == 1) {
                const int d = b.doublePartners[0];
                // The nitrogen keeps its cation type while any partner is a type 57 carbon. If
                // that carbon is later turned into C=N+, the second pass can give the nitrogen
                // N+=C.
                const bool cation = partnerType(t, b.sigmaPartners[0]) == 57 ||
                                    partnerType(t, b.sigmaPartners[1]) == 57 || partnerType(t, d) == 57;
                if (!cation && partnerElement(t, d) == 6 && npc) assign(t, a, npc);
            }
        } else if (el == 7 && type == 56 && ruleNamed(rule, "NGD+") && b.sigmaCount == 3) {
            bool guanidinium = false;
            for (int s = 0; s < 3; ++s) guanidinium |= ruleNamed(partnerRule(t, b.sigmaPartners[s]), "CGD+");
            if (!guanidinium && ncn && rule->priority <= ncn->priority) assign(t, a, ncn);
        } else if (el == 7 && type == 58) {
            bool oxide = false;
            for (int s = 0; s < std::min(b.doubleCount, 2); ++s)
                oxide |= partnerType(t, b.doublePartners[s]) == 32;
            for (int s = 0; s < nSigma; ++s) oxide |= partnerType(t, b.sigmaPartners[s]) == 32;
            // The three aromatic slots are read only when all of them are filled.
            if (b.aromaticCount == 3) {
                for (int s = 0; s < 3; ++s) oxide |= partnerType(t, b.aromaticPartners[s]) == 32;
            }
            // One type 32 partner, by whatever kind of bond, is enough, and the change is made
            // without comparing priorities.
            if (oxide && npox) assign(t, a, npox);
        } else if (el == 7 && type == 10 && b.sigmaCount == 3 && !ruleNamed(rule, "NN", 2) &&
                   !ruleNamed(rule, "NC=O") && !ruleNamed(rule, "NC=S")) {
            bool aromaticPartner = false, carbonyl = false;
            for (int s = 0; s < 3; ++s) {
                const int p = b.sigmaPartners[s];
                if (typeProps(t, partnerType(t, p)).arom) aromaticPartner = true;
                const TypeRule* pr = partnerRule(t, p);
                if (partnerElement(t, p) == 6 &&
                    (ruleNamed(pr, "C=O") || ruleNamed(pr, "C=S") || ruleNamed(pr, "CONN")))
                    carbonyl = true;
            }
            // An aromatic partner gives the nitrogen NC=C, but a C=O, C=S or CONN carbon on any of
            // its bonds prevents it.
            if (aromaticPartner && !carbonyl && ncc && rule->priority <= ncc->priority) assign(t, a, ncc);
        } else if (el == 7 && type == 8 && b.sigmaCount == 3) {
            for (int s = 0; s < 3; ++s) {
                const TypeRule* pr = partnerRule(t, b.sigmaPartners[s]);
                if (pr && pr->element == 7 && pr->typeNumber != 39 && typeProps(t, pr->typeNumber).arom) {
                    if (nnc) assign(t, a, nnc);
                    break;
                }
            }
        } else if (el == 6 && type == 57) {
            auto cationic = [&](int p) {
                const int pt = partnerType(t, p);
                return pt == 55 || pt == 56;
            };
            int count = 0;
            for (int s = 0; s < nSigma; ++s) count += cationic(b.sigmaPartners[s]);
            if (b.doubleCount == 1) count += cationic(b.doublePartners[0]);
            for (int s = 0; s < std::min(b.aromaticCount, 3); ++s) count += cationic(b.aromaticPartners[s]);
            // Two or three cationic nitrogens share the charge and the carbon stays. With one or
            // none it becomes C=N+, and the caller is told, because nitrogens already visited in
            // this pass were judged by the old type.
            if (count < 2 && cnp) {
                assign(t, a, cnp);
                carbonChanged = true;
            }
        }
    }
    return carbonChanged;
}

}  // namespace

// Hands out the live rows without taking the lock. aromaticDescriptorsInUse returns a copy made
// under it instead.
AromaticTypeDescriptor* aromaticTypeDescriptors() {
    return descriptorTable().rows;
}

int builtInDescriptorCount() {
    return kBuiltInDescriptors;
}

// Waits until running perceptions have released their shared lock. Built-in rows are left alone,
// and clearing the mark lets the same open file be read again.
void resetAromaticDescriptors() {
    DescriptorTable& table = descriptorTable();
    std::unique_lock<std::shared_mutex> lock(table.lock);
    for (int i = kBuiltInDescriptors; i < kMmffDescriptorSlots; ++i) table.rows[i] = endRecord();
    table.appended = false;
    table.appendedState = nullptr;
    table.appendedFile = nullptr;
}

// The copy is made while the lock is held and leaves out the end record, so its size is the number
// of rows in use.
std::vector<AromaticTypeDescriptor> aromaticDescriptorsInUse() {
    DescriptorTable& table = descriptorTable();
    std::shared_lock<std::shared_mutex> lock(table.lock);
    return std::vector<AromaticTypeDescriptor>(table.rows, table.rows + presentDescriptors(table.rows));
}

int readAromSection(MmffParamFile& file) {
    // The mark first: once loading is complete, closing the file writes file.file under the load lock while
    // other threads type their molecules.
    if (file.loadedMark >= 2 || !file.file) return 0;
    DescriptorTable& table = descriptorTable();
    // Held over the read too: the sections are read through the one shared FILE.
    std::unique_lock<std::shared_mutex> lock(table.lock);
    // A thread that waited while another one read the same sections finds them appended and
    // leaves, so rows are not added twice. A different file object or FILE adds its rows after
    // those present unless the table was reset.
    if (table.appended && table.appendedState == &file && table.appendedFile == file.file) return 0;
    const int present = presentDescriptors(table.rows);
    std::vector<AromaticTypeDescriptor> staged;
    const int rc = stageAromRows(file, present, staged);
    if (rc != 0) return rc;  // nothing of a failed read is kept
    int next = present;
    for (const AromaticTypeDescriptor& d : staged) table.rows[next++] = d;
    // Staging guaranteed that all rows fit. The end record is written only if a slot is left, as a
    // full table ends at the slot count.
    if (next < kMmffDescriptorSlots) table.rows[next] = endRecord();
    table.appended = true;
    table.appendedState = &file;
    table.appendedFile = file.file;
    return 0;
}

// Works in place: each ring is counted, tested and typed before the next one. The shared lock
// covers the whole run because bestDescriptor takes none itself, so nothing called from here may
// take the table's unique lock, or the thread would wait for itself.
void perceiveAromaticRings(MmffTyping& t) {
    if (!t.ic || !t.element || t.bonding.size() < static_cast<size_t>(t.n)) return;
    std::shared_lock<std::shared_mutex> lock(descriptorTable().lock);
    RingDetail details(t);
    // Types given to a later ring can alter the counters of an earlier fused one, hence a second
    // round when something changed. The fixed limit matters because reassigning the same type also
    // reports a change.
    for (int round = 0; round < 2; ++round) {
        bool changed = false;
        // Every ring is visited even after a change has been found, as the combined assignment
        // does not cut the call short.
        for (size_t r = 0; r < t.rings.size(); ++r)
            changed |= perceiveRing(t, t.rings[r].ringAtoms, static_cast<int>(r), details);
        if (!changed) break;
    }
}

// Expects the ring types to be in place, since it looks for type 58 nitrogens and CB+ carbons,
// which the aromatic descriptors assign. A second pass runs only if a carbon changed, for the
// nitrogens that depend on it.
void cleanUpNitrogens(MmffTyping& t) {
    if (!t.element || t.bonding.size() < static_cast<size_t>(t.n)) return;
    for (int round = 0; round < 2; ++round) {
        if (!cleanUpPass(t)) break;
    }
}

}  // namespace zq::forcefield
