// MMFF94 parameter file: readers of the term sections, run after the pass has recorded where they start.
#include "mechanics/forcefield/mmff_terms.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "mechanics/forcefield/field_scan.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::forcefield {

namespace {

constexpr int kLineBuffer = 132;  // a line keeps at most 130 characters
constexpr int64_t kDim = kMmffTypeDimension;

// kSkip drops a blank line before the reader sees it. kParse hands it on as an empty string, and
// the reader's own field count then decides whether it fails the read or is passed over.
enum class EmptyLines { kSkip, kParse };

// Calls onLine for every data line of the sections starting at the given offsets, with the section's number.
int forEachDataLineAt(const MmffParamFile& state, const int64_t* starts, int count, EmptyLines empty,
                      const std::function<int(const char*, int)>& onLine) {
    // The cap is the one addStartArrays uses, so each section number handed to onLine has its
    // start array. Sections beyond the cap are not read.
    const int sections = std::min(count, kMmffSectionsPerKind);
    // Lines come straight from the file's text when it was read whole, else from the stream.
    const std::string_view* text = state.text.get();
    for (int s = 0; s < sections; ++s) {
        size_t pos = static_cast<size_t>(std::max<int64_t>(starts[s], 0));
        // An offset beyond the text, a missing stream or a failed seek gives the bad-line status
        // without a message, as there is no line to show. An offset equal to the text's size is
        // accepted and yields no lines.
        if (text ? pos > text->size()
                 : (!state.file || std::fseek(state.file, static_cast<long>(starts[s]), SEEK_SET) != 0))
            return kMmffTermBadLine;
        char buf[kLineBuffer];
        while (text ? readLineFrom(buf, kLineBuffer, text->data(), text->size(), &pos)
                    : readLine(buf, kLineBuffer, state.file)) {
            // The end mark has to be tested before the skip of '$' lines below, which would
            // swallow it and let the read run on into the next section. Running out of input ends
            // a section just as "$END" does.
            if (strnicmpNoCase(buf, "$END", 4) == 0) break;
            if (buf[0] == '#' || buf[0] == '*' || buf[0] == '$') continue;
            const size_t len = std::strlen(buf);
            if (len > 0 && buf[len - 1] == '\n')
                buf[len - 1] = '\0';  // messages show the line without its end
            // The line end is already cut off, so a blank line shows as an empty string. A line
            // holding only spaces is not blank by this test and goes to the reader.
            if (buf[0] == '\0' && empty == EmptyLines::kSkip) continue;
            const int status = onLine(buf, s);
            // The first failing line ends the read of all remaining sections. Rows appended before
            // it stay in the table, so a caller that gets a non-zero status must discard the
            // table, as readMmffTermTables does by filling a temporary one.
            if (status != kMmffTermOk) return status;
        }
    }
    return kMmffTermOk;
}

// The same for the recorded sections of one kind.
int forEachDataLine(const MmffParamFile& state, int kind, EmptyLines empty,
                    const std::function<int(const char*, int)>& onLine) {
    return forEachDataLineAt(state, state.sectionStart[kind], state.sectionCount[kind], empty, onLine);
}

// Prints and returns the failing status in one expression, so that a line callback can return it
// directly. The format must hold exactly one %s, which takes the line.
int badLine(const char* format, const char* line) {
    printMsg(format, line);
    return kMmffTermBadLine;
}

// Gives every recorded section its start-index array, all slots -1.
void addStartArrays(const MmffParamFile& state, int kind, int slots, MmffStartIndex& start) {
    const int sections = std::min(state.sectionCount[kind], kMmffSectionsPerKind);
    // The assignment discards earlier indexes while the readers only append rows, so reading twice
    // into one table would leave the first rows without a start index. Each read should be given
    // an empty table.
    start.assign(static_cast<size_t>(sections), std::vector<int32_t>(static_cast<size_t>(slots), -1));
}

// Rows arrive in file order, so the first row to claim a slot has the lowest index and later ones
// leave it alone: rows 12, 13 and 14 falling into one slot leave 12. The slot must already be
// known not to be -1, because the cast would turn that into a huge index.
void markFirst(std::vector<int32_t>& slots, int slot, size_t row) {
    if (slots[static_cast<size_t>(slot)] < 0) slots[static_cast<size_t>(slot)] = static_cast<int32_t>(row);
}

// Copies a word cut to limit characters.
std::string cutWord(const char* word, int limit) {
    return std::string(word, std::min(std::strlen(word), static_cast<size_t>(limit)));
}

// BOND and CHG share their layout, order rule and start indexes.
int readBondLike(const MmffParamFile& state, int kind, bool charges, MmffBondTable& t) {
    const char* parseMsg = charges ? "Couldn't parse line in CHG section.\n>> %s\n"
                                   : "Couldn't parse line in BOND section.\n>> %s\n";
    const char* orderMsg = charges ? "Charge entries in paramater file must be in order.\n>> %s\n"
                                   : "Bond entries in paramater file must be in order.\n>> %s\n";
    // Row indexes run on through all sections of a kind, while each section has its own start
    // array pointing into those shared columns.
    addStartArrays(state, kind, kMmffBondSlots, t.start);
    int lastSection = -1;
    int64_t lastKey = 0;
    return forEachDataLine(
        state, kind, charges ? EmptyLines::kParse : EmptyLines::kSkip, [&](const char* line, int s) {
            int cls = 0, i = 0, j = 0;
            double a = 0.0, b = 0.0;
            // A charge line has no second real, so b keeps its 0 and value1 stays as long as the
            // other columns.
            const int n = charges ? scanFields(line, "%d %d %d %lf", &cls, &i, &j, &a)
                                  : scanFields(line, "%d %d %d %lf %lf", &cls, &i, &j, &a, &b);
            // The slot may be computed before the field count is judged: fields that were not read
            // are still 0, and type 0 simply gives slot -1.
            const int slot = mmffBondSlot(i, j);
            if (n < (charges ? 4 : 5) || slot < 0) return badLine(parseMsg, line);
            // Sorts by i, then j. With a dimension of 100 the pair 1-6 has key 106 and 2-3 has
            // 203. Only a falling key within one section is refused; equal keys pass, so one pair
            // can have several rows, for example with different classes.
            const int64_t key = j + kDim * i;
            if (s == lastSection && key < lastKey) return badLine(orderMsg, line);
            lastSection = s;
            lastKey = key;
            // Must come before the push_backs, while the size of the column is still the index of
            // the row about to be added.
            markFirst(t.start[static_cast<size_t>(s)], slot, t.i.size());
            t.bondClass.push_back(cls);
            t.i.push_back(i);
            t.j.push_back(j);
            t.value0.push_back(a);
            t.value1.push_back(b);
            return kMmffTermOk;
        });
}

// ANG and STBN share their layout, order rule and start indexes.
int readAngleLike(const MmffParamFile& state, int kind, bool stretchBend, MmffAngleTable& t) {
    const char* parseMsg = stretchBend ? "Couldn't parse line in STBN section.\n>> %s\n"
                                       : "Couldn't parse line in ANG section.\n>> %s\n";
    addStartArrays(state, kind, kMmffAngleSlots, t.start);
    int lastSection = -1;
    int64_t lastKey = 0;
    return forEachDataLine(state, kind, EmptyLines::kParse, [&](const char* line, int s) {
        int cls = 0, i = 0, j = 0, k = 0;
        double a = 0.0, b = 0.0;
        const int n = scanFields(line, "%d %d %d %d %lf %lf", &cls, &i, &j, &k, &a, &b);
        if (n == 0 && !stretchBend) return kMmffTermOk;  // not even a class: a note line
        const int slot = mmffAngleSlot(j, i);
        if (n < 6 || slot < 0) return badLine(parseMsg, line);
        // Sorts by the centre j, then the outer type i. The other outer type k takes no part, so
        // rows that differ only in k may come in either order. A negative i counts as 0, as it
        // does in mmffAngleSlot.
        const int64_t key = kDim * kDim * j + kDim * std::max(i, 0);
        if (s == lastSection && key < lastKey)
            return badLine("Angle types must be in ascending order.\n>> %s\n", line);
        lastSection = s;
        lastKey = key;
        markFirst(t.start[static_cast<size_t>(s)], slot, t.i.size());
        t.termClass.push_back(cls);
        t.i.push_back(i);
        t.j.push_back(j);
        t.k.push_back(k);
        t.value0.push_back(a);
        t.value1.push_back(b);
        return kMmffTermOk;
    });
}

}  // namespace

// Low types get two slots each, split by whether the larger type is above 19; from 11 on there is
// one slot per smaller type. Pair 6-1 gives 0, 1-20 gives 1, 10-37 gives 19 and 11-37 gives 20, so
// the ranges join without a gap. Types at or above the dimension share the last slot, and the
// order of the two arguments does not matter.
int mmffBondSlot(int typeI, int typeJ) {
    const int t1 = std::min(typeI, typeJ);
    const int t2 = std::max(typeI, typeJ);
    if (t1 < 1) return -1;  // also keeps the arithmetic below in range
    int slot = -1;
    if (t1 <= 10)
        slot = 2 * t1 - 2 + (t2 > 19 ? 1 : 0);
    else if (t1 < kMmffTypeDimension)
        slot = t1 + 9;
    else
        slot = kMmffTypeDimension + 20;
    return slot >= 0 && slot < kMmffBondSlots ? slot : -1;
}

// Centres 1 to 3 get seven slots each, six for the outer types 0 to 5 and one for all higher ones.
// Centre 1 with outer 5 gives 5, centre 1 with outer 6 or more gives 6, centre 2 with outer 0
// gives 7 and centre 3 ends at 20. Centre 4 follows at 21, with one slot per centre from there.
int mmffAngleSlot(int centre, int outerI) {
    const int i = std::max(outerI, 0);
    if (centre < 1) return -1;  // every such key falls below slot 0
    int slot = -1;
    if (centre < 4)
        slot = i < 6 ? 7 * centre + i - 7 : 7 * centre - 1;
    else if (centre < kMmffTypeDimension)
        slot = centre + 17;
    else
        slot = kMmffTypeDimension + 19;
    return slot >= 0 && slot < kMmffAngleSlots ? slot : -1;
}

// The centre is its own slot, and 0 is a valid one. Anything outside the array gives -1, which the
// reader refuses.
int mmffOopSlot(int centre) {
    return centre >= 0 && centre < kMmffOopSlots ? centre : -1;
}

// Expects the middle pair with the smaller type first. Central pair 1-1 gives 0, 1-4 and 1-37 both
// give 3, 2-2 gives 4, 2-37 gives 6, 3-3 gives 7, 3-37 gives 8 and 4-4 gives 9. From there each
// typeJ has one slot, until the highest types share a single one.
int mmffTorsionSlot(int typeJ, int typeK) {
    int slot = -1;
    if (typeJ >= kMmffTypeDimension - 5)
        slot = kMmffTypeDimension + 10;
    else if (typeJ >= 4)
        slot = typeJ + 5;
    else if (typeJ == 3)
        slot = typeK < 4 ? 7 : 8;
    else if (typeJ == 2)
        slot = std::min(typeK, 4) + 2;
    else
        slot = typeK < 1 ? -1 : std::min(typeK, 4) - 1;
    return slot >= 0 && slot < kMmffTorSlots ? slot : -1;
}

int readMmffBonds(const MmffParamFile& state, MmffBondTable& table) {
    return readBondLike(state, kMmffSecBond, false, table);
}

int readMmffCharges(const MmffParamFile& state, MmffBondTable& table) {
    return readBondLike(state, kMmffSecChg, true, table);
}

int readMmffBondRefs(const MmffParamFile& state, MmffBondRefTable& t) {
    return forEachDataLine(state, kMmffSecBndk, EmptyLines::kParse, [&](const char* line, int) {
        int zi = 0, zj = 0;
        double r = 0.0, kb = 0.0;
        // All four fields are required. No order is asked of these rows, as their table has no
        // start index.
        if (scanFields(line, "%d %d %lf %lf", &zi, &zj, &r, &kb) < 4)
            return badLine("Couldn't parse line in BNDK section.\n>> %s\n", line);
        t.elementI.push_back(zi);
        t.elementJ.push_back(zj);
        t.r.push_back(r);
        t.kb.push_back(kb);
        return kMmffTermOk;
    });
}

int readMmffAngles(const MmffParamFile& state, MmffAngleTable& table) {
    return readAngleLike(state, kMmffSecAng, false, table);
}

int readMmffStretchBends(const MmffParamFile& state, MmffAngleTable& table) {
    return readAngleLike(state, kMmffSecStbn, true, table);
}

int readMmffDefaultStretchBends(const MmffParamFile& state, MmffDefaultStretchBendTable& t) {
    return forEachDataLine(state, kMmffSecDfsb, EmptyLines::kParse, [&](const char* line, int) {
        int ri = 0, rj = 0, rk = 0;
        double f1 = 0.0, f2 = 0.0;
        // The second factor may be missing and is then stored as 0; the three rows and the first
        // factor are required.
        if (scanFields(line, "%d %d %d %lf %lf", &ri, &rj, &rk, &f1, &f2) < 4)
            return badLine("Couldn't parse line in DFSB section.\n>> %s\n", line);
        t.rowI.push_back(ri);
        t.rowJ.push_back(rj);
        t.rowK.push_back(rk);
        t.fIJK.push_back(f1);
        t.fKJI.push_back(f2);
        return kMmffTermOk;
    });
}

namespace {

// One pass fills the MMFF94 table, the MMFF94s table or both (either may be null): their rows differ only in
// the values a "C94S" line behind a row gives the MMFF94s table.
int readOutOfPlaneInto(const MmffParamFile& state, MmffOopTable* plain, MmffOopTable* variantS) {
    MmffOopTable* const tables[2] = {plain, variantS};
    // At least one of the two pointers must be set. The checks compare types only, so it makes no
    // difference which table they read, even after a "C94S" line has changed a constant in one of
    // them.
    MmffOopTable& t = plain ? *plain : *variantS;  // the rows (the same in both) the checks read
    for (MmffOopTable* table : tables)
        if (table) addStartArrays(state, kMmffSecOop, kMmffOopSlots, table->start);
    int lastSection = -1;
    return forEachDataLine(state, kMmffSecOop, EmptyLines::kParse, [&](const char* line, int s) {
        int i = 0, j = 0, k = 0, l = 0;
        double koop = 0.0;
        char source[kLineBuffer] = "";
        // The source word is optional and stays empty when absent, so a repeated row without it is
        // taken for a duplicate.
        const int n = scanFields(line, "%d %d %d %d %lf %131s", &i, &j, &k, &l, &koop, source);
        // A centre without a slot is refused rather than indexed somewhere else.
        const int slot = mmffOopSlot(j);
        if (n < 5 || slot < 0) return badLine("Couldn't parse line in OOP section.\n>> %s\n", line);
        const bool sameSection = s == lastSection && !t.j.empty();
        // Only the centre j has to ascend. A repeated row is therefore recognised only when it
        // directly follows the row it repeats.
        if (sameSection && j < t.j.back())
            return badLine("OOP types must be in ascending order.\n>> %s\n", line);
        if (sameSection && i == t.i.back() && j == t.j.back() && k == t.k.back() && l == t.l.back()) {
            if (std::strcmp(source, "C94S") != 0)
                return badLine("Duplicate Entry In MMFF94 Torsion Section.\n>> %s\n", line);
            // The MMFF94 table keeps the first constant and only the MMFF94s one takes the new
            // value. No row is added, so the two tables stay aligned row by row.
            if (variantS) variantS->koop.back() = koop;
            return kMmffTermOk;
        }
        lastSection = s;
        for (MmffOopTable* table : tables) {
            if (!table) continue;
            table->start[static_cast<size_t>(s)][static_cast<size_t>(slot)] = static_cast<int32_t>(table->j.size());
            table->i.push_back(i);
            table->j.push_back(j);
            table->k.push_back(k);
            table->l.push_back(l);
            table->koop.push_back(koop);
        }
        return kMmffTermOk;
    });
}

int readTorsionsInto(const MmffParamFile& state, MmffTorsionTable* plain, MmffTorsionTable* variantS) {
    MmffTorsionTable* const tables[2] = {plain, variantS};
    MmffTorsionTable& t = plain ? *plain : *variantS;
    for (MmffTorsionTable* table : tables)
        if (table) addStartArrays(state, kMmffSecTor, kMmffTorSlots, table->start);
    int lastSection = -1;
    double lastKey = 0.0;
    return forEachDataLine(state, kMmffSecTor, EmptyLines::kSkip, [&](const char* line, int s) {
        int cls = 0, i = 0, j = 0, k = 0, l = 0;
        double v1 = 0.0, v2 = 0.0, v3 = 0.0;
        char source[kMmffSourceWordLimit + 1] = "";
        const int n =
            scanFields(line, "%d %d %d %d %d %lf %lf %lf %32s", &cls, &i, &j, &k, &l, &v1, &v2, &v3, source);
        if (n < 8) return badLine("Couldn't parse line in TOR section.\n>> %s\n", line);
        // Each section starts its order check afresh, so a later section may go back to lower
        // types.
        if (s != lastSection) lastKey = 0.0;
        lastSection = s;
        const double d = static_cast<double>(kDim);
        // Sorts by j, k, i, l and last the class, which has the factor 8 to itself: classes 0 to 7
        // of one type set stay below the next set's key. The sum is built in double because four
        // powers of the dimension could overflow an int.
        const double key = cls + 8.0 * (j * d * d * d + k * d * d + i * d + l);
        if (k == 0 || key < lastKey) return badLine("Torsions must be in ascending order.\n>> %s\n", line);
        // An equal key means the same class and types as the row before. With source word "C94S"
        // it replaces the three barriers in the MMFF94s table alone: a row 0.2 / 0.5 / 0.1
        // followed by such a line of 0.0 / 0.4 / 0.3 leaves the first set in MMFF94 and the second
        // in MMFF94s.
        if (key == lastKey) {
            if (std::strcmp(source, "C94S") != 0 || t.v1.empty())
                return badLine("Duplicate Entry In MMFF94 Torsion Section.\n>> %s\n", line);
            if (variantS) {
                variantS->v1.back() = v1;
                variantS->v2.back() = v2;
                variantS->v3.back() = v3;
            }
            return kMmffTermOk;
        }
        const int slot = mmffTorsionSlot(j, k);
        if (slot < 0) return badLine("Couldn't parse line in TOR section.\n>> %s\n", line);
        // Set only for a row that is really added, so a further repeat is still compared with that
        // row.
        lastKey = key;
        for (MmffTorsionTable* table : tables) {
            if (!table) continue;
            markFirst(table->start[static_cast<size_t>(s)], slot, table->v1.size());
            table->torClass.push_back(cls);
            table->i.push_back(i);
            table->j.push_back(j);
            table->k.push_back(k);
            table->l.push_back(l);
            table->v1.push_back(v1);
            table->v2.push_back(v2);
            table->v3.push_back(v3);
        }
        return kMmffTermOk;
    });
}

}  // namespace

int readMmffOutOfPlane(const MmffParamFile& state, uint32_t molFlags2, MmffOopTable& t) {
    const bool mmff94s = (molFlags2 & kMmff94sFlag) != 0;
    // The null pointer selects the variant: with only the MMFF94s table given, "C94S" lines
    // overwrite its values; with only the MMFF94 table given, they are checked and dropped.
    return readOutOfPlaneInto(state, mmff94s ? nullptr : &t, mmff94s ? &t : nullptr);
}

int readMmffOutOfPlaneBoth(const MmffParamFile& state, MmffOopTable (&tables)[2]) {
    return readOutOfPlaneInto(state, &tables[0], &tables[1]);
}

int readMmffTorsions(const MmffParamFile& state, uint32_t molFlags2, MmffTorsionTable& t) {
    const bool mmff94s = (molFlags2 & kMmff94sFlag) != 0;
    return readTorsionsInto(state, mmff94s ? nullptr : &t, mmff94s ? &t : nullptr);
}

int readMmffTorsionsBoth(const MmffParamFile& state, MmffTorsionTable (&tables)[2]) {
    return readTorsionsInto(state, &tables[0], &tables[1]);
}

int readMmffDipoles(const MmffParamFile& state, MmffDipoleTable& t) {
    return forEachDataLine(state, kMmffSecDipx, EmptyLines::kParse, [&](const char* line, int) {
        int i = 0, j = 0, cls = 0;
        double dipole = 0.0, second = 0.0;
        // A line with fewer than four fields is passed over silently, not refused as in the other
        // sections. A missing fifth field leaves second at 0.
        if (scanFields(line, "%d %d %d %lf %lf", &i, &j, &cls, &dipole, &second) <= 3) return kMmffTermOk;
        t.i.push_back(i);
        t.j.push_back(j);
        t.bondClass.push_back(cls);
        t.dipole.push_back(dipole);
        t.second.push_back(second);
        return kMmffTermOk;
    });
}

namespace {

// One solvation row: type, label and up to nine reals.
int readSolventLines(const MmffParamFile& state, const int64_t* starts, int count, MmffSolventTable& t) {
    return forEachDataLineAt(state, starts, count, EmptyLines::kParse, [&](const char* line, int) {
        int type = 0;
        char label[kLineBuffer] = "";
        std::vector<double> v(9, 0.0);
        const int n = scanFields(line, "%d %131s %lf %lf %lf %lf %lf %lf %lf %lf %lf", &type, label, &v[0],
                                 &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
        // Type, label and three reals are the minimum. The value vector has nine entries in any
        // case, so its users can index it without asking how many the line held.
        if (n < 5) return badLine("Couldn't parse line in SOLVENT section.\n>> %s\n", line);
        t.type.push_back(type);
        t.label.push_back(cutWord(label, kMmffSolventLabelLimit));
        t.values.push_back(std::move(v));
        return kMmffTermOk;
    });
}

}  // namespace

int readMmffSolvation(const MmffParamFile& state, MmffSolventTable& t) {
    return readSolventLines(state, state.sectionStart[kMmffSecSolvent], state.sectionCount[kMmffSecSolvent],
                            t);
}

int readMmffSolventSection(const MmffParamFile& state, int section, MmffSolventTable& t) {
    // Keeps the index into solventStart and solventCount within the two known models. Another
    // number, such as the 0 of mmffSolventSection, is no error and adds no rows.
    if (section < 1 || section > 2) return kMmffTermOk;
    return readSolventLines(state, state.solventStart[section], state.solventCount[section], t);
}

int readMmffAromatic(const MmffParamFile& state, MmffAromaticTable& t) {
    return forEachDataLine(state, kMmffSecArom, EmptyLines::kParse, [&](const char* line, int) {
        char symbol[kLineBuffer] = "", rule[kLineBuffer] = "";
        std::vector<int32_t> v(6, 0);
        const int n = scanFields(line, "%131s %131s %d %d %d %d %d %d", symbol, rule, &v[0], &v[1], &v[2],
                                 &v[3], &v[4], &v[5]);
        // Beyond the descriptor limit there is nowhere to put the line.
        if (n < 5 || t.symbol.size() >= static_cast<size_t>(kMmffAromDescriptorLimit))
            return badLine("Couldn't parse line in AROM section.\n>> %s\n", line);
        t.symbol.push_back(cutWord(symbol, kMmffWordLimit));
        t.ruleSymbol.push_back(cutWord(rule, kMmffWordLimit));
        t.values.push_back(std::move(v));
        return kMmffTermOk;
    });
}

}  // namespace zq::forcefield
