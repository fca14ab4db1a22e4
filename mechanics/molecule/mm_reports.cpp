// Fixed-layout reports of the mechanics engine and the energy-unit conversion they share.
#include "mechanics/molecule/mm_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"
#include "runtime/timers.h"

namespace zq::molecule {
namespace {

constexpr int kLastSymbolElement = 112;  // highest element with a symbol in the runtime's table
// Type names sit in fixed slots of this width. A name of 8 characters fills its slot and has no
// terminator, so readers must bound their length.
constexpr int kTypeNameWidth = 8;
// Digits passed to the number formatter for the energy column of a cycle line; a separator line
// asks for 8 instead.
constexpr int kCyclePrecisionEnergy = 5;
constexpr int kCyclePrecision = 2;

// Factors that multiply values held in kcal/mol, kcal/mol/Å and Å to give the reported unit.
struct UnitRow {
    const char* label;
    double energy, gradient, length;
};

// DEFUNITS=MKS reports in kJ/mol with the kJ/mol factors, so that its label tells the truth about the
// numbers printed beside it.
constexpr UnitRow kUnits[4] = {
    {"kcal/mol", 1.0, 1.0, 1.0},
    {"kJ/mol", 4.184, 4.184, 1.0},
    {"au/mol", 0.0015936012188902426, 0.0008432975090153853, 1.8897259885789233},
    {"kJ/mol", 4.184, 4.184, 1.0},
};

const UnitRow& unitOf(uint32_t flags2) {
    // The two unit bits become the row number: 0x10000000 gives 1, 0x20000000 gives 2 and
    // 0x30000000 gives 3. The mask keeps the index inside the four rows whatever the other flags
    // are.
    return kUnits[(flags2 >> 28) & 3];
}

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The attribute lets the compiler check the arguments against the format string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Longer results are cut to 511 characters, so long output has to be put together from several
    // calls, as the reports below do.
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

}  // namespace

void getEnergyUnitLabel(uint32_t flags2, double* energyFactor, double* gradientFactor, double* lengthFactor,
                        char* label) {
    const UnitRow& u = unitOf(flags2);
    // Each output is optional; a caller passes null for what it does not need.
    if (energyFactor) *energyFactor = u.energy;
    if (gradientFactor) *gradientFactor = u.gradient;
    if (lengthFactor) *lengthFactor = u.length;
    if (label) std::snprintf(label, kEnergyUnitLabelSize, "%s", u.label);
}

// Writes the display label and, as a side effect, stores its first word in the molecule's ffName.
// An unknown code also writes both, and is told apart by the return value 1.
int getFFLabel(MmMolecule* mol, char* buffer) {
    if (!mol || !buffer) return 1;
    const int code = mol->options.forceFieldCode;
    int result = 0;
    switch (code) {
        case 0:
            std::snprintf(buffer, kFfLabelSize, "X ForceField");
            break;
        case 10:
            std::snprintf(buffer, kFfLabelSize, "%s", (mol->flags2 & kMm2FfVariant) ? "MMFF94s" : "MMFF94");
            break;
        case 11:
            std::snprintf(buffer, kFfLabelSize, "MMFFUB");
            break;
        case 12:
            std::snprintf(buffer, kFfLabelSize, "MMFFUB+");
            break;
        case 20:
            std::snprintf(buffer, kFfLabelSize, "Sybyl");
            break;
        case 40:
            std::snprintf(buffer, kFfLabelSize, "CHARMM");
            break;
        case 50:
        case 51:
        case 52:
        case 53:
        case 55: {
            // One byte more than the field, zero filled, so a variant that uses all 32 characters
            // is still terminated when printed.
            char variant[sizeof mol->options.ffVariant + 1] = {};
            std::memcpy(variant, mol->options.ffVariant, sizeof mol->options.ffVariant);
            std::snprintf(buffer, kFfLabelSize, "Amber%s", variant);
            break;
        }
        case 128:
            // The name is right-aligned in 15 columns, so the label begins with 12 blanks; the
            // search for the first word below has to skip them.
            std::snprintf(buffer, kFfLabelSize, "%15s [external]", "MM4");
            break;
        case 129:
        case 130:
        case 131:
            // The number in brackets counts from 128: code 129 shows [1] and code 131 shows [3].
            std::snprintf(buffer, kFfLabelSize, "%15s [%d]", "MM4", code - 128);
            break;
        default:
            std::snprintf(buffer, kFfLabelSize, "X???");
            result = 1;
            break;
    }
    const char* p = buffer;
    while (*p == ' ') ++p;
    // Cuts at the first blank after any leading ones: "X ForceField" gives "X", and the padded
    // "MM4 [2]" gives "MM4". The cap leaves room for the terminator in ffName.
    size_t len = std::strcspn(p, " ");
    len = std::min<size_t>(len, kMmFfNameSize - 1);
    std::memcpy(mol->ffName, p, len);
    mol->ffName[len] = '\0';
    return result;
}

// Counts the atoms by element, then writes carbon, hydrogen and the rest by symbol. Hydrogen leads
// when there is no carbon, so water reads "H2 O". Numbers below 1 are not counted, and a null
// element array gives an empty text.
void makeFormulaText(int atomCount, const int32_t* elements, char* buffer, int size, int* length) {
    if (length) *length = 0;
    if (!buffer || size <= 0) return;
    buffer[0] = '\0';
    // By atomic number; an input's number far beyond the table (up to INT_MAX) once sized an array.
    std::map<int, int> count;
    for (int i = 0; i < atomCount && elements; ++i)
        if (elements[i] >= 1) ++count[elements[i]];
    // Looks up with find because operator[] would insert a zero count for a missing element, and
    // the loop over the map would then list it.
    auto n = [&](int z) {
        const auto it = count.find(z);
        return it == count.end() ? 0 : it->second;
    };
    std::string t;
    if (n(6)) t += n(6) == 1 ? std::string("C") : fmt("C%d", n(6));
    if (n(6) && n(1)) t += " ";
    if (n(1)) t += n(1) == 1 ? std::string("H") : fmt("H%d", n(1));
    // Every other element with a symbol, by symbol; numbers beyond the symbol table follow by number.
    std::vector<std::pair<std::string, int>> others;
    for (const auto& [z, k] : count) {
        if (z < 2 || z == 6) continue;
        const char* sym = z <= kLastSymbolElement ? atomNumToSymbol(z, nullptr) : "";
        // An element without a symbol is written as its number in brackets, such as (115). The
        // bracket also marks it for the sort below.
        others.emplace_back(sym && *sym ? std::string(sym) : fmt("(%d)", z), z);
    }
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
        const bool an = a.first[0] == '(', bn = b.first[0] == '(';
        // Where just one of the two is a bracketed number, the symbol goes first. Two numbers
        // compare by value, since as text (1000) would come before (113).
        if (an != bn) return bn;
        return an ? a.second < b.second : a.first < b.first;
    });
    for (const auto& [sym, z] : others)
        t += count[z] == 1 ? fmt(" %s", sym.c_str()) : fmt(" %s%d", sym.c_str(), count[z]);
    // The other elements bring their own leading blank, so a formula without carbon and hydrogen
    // starts with one. It is left out of the reported length and removed after the cut.
    const bool leadingBlank = !t.empty() && t[0] == ' ';
    const int full = static_cast<int>(t.size()) - (leadingBlank ? 1 : 0);
    // With size 20, a text of more than 17 characters is cut to 15 and gets three dots, 18 in all.
    // One of exactly 17 stays whole.
    if (static_cast<int>(t.size()) > size - 3)
        t = t.substr(0, static_cast<size_t>(std::max(size - 5, 0))) + "...";
    if (leadingBlank) t.erase(0, 1);
    const size_t kept = std::min(t.size(), static_cast<size_t>(std::max(size - 2, 0)));
    std::memcpy(buffer, t.data(), kept);
    buffer[std::min<size_t>(kept, static_cast<size_t>(size - 1))] = '\0';
    // Reports the length of the uncut formula, limited to size - 1, not that of the text written.
    // With size 20 and a 30-character formula the text has at most 18 characters and the length
    // says 19.
    if (length) *length = std::min(full, size - 1);
}

// Collects the columns of the table from the force field and hands them to printAtomLines. A
// column that does not apply to the force-field family, or whose array is too short for the atom
// count, is passed as null and left out.
void printAtomTable(const MmForceField* ff, const double* coords) {
    if (!ff || !coords) return;
    const int n = ff->nAtoms;
    // Without a molecule the code falls back to 10, the one getFFLabel names MMFF94.
    const int code = ff->molecule ? ff->molecule->options.forceFieldCode : 10;
    const FfTyping typing = ffFamily(code).typing;
    const bool full = typing == FfTyping::kMmff || typing == FfTyping::kAmber;
    const size_t un = static_cast<size_t>(n);
    const double* formal = full && ff->atomFormalCharge.size() >= un ? ff->atomFormalCharge.data() : nullptr;
    const double* charges = (full || typing == FfTyping::kCharmm) && ff->atomCharge.size() >= un
                                ? ff->atomCharge.data()
                                : nullptr;
    // Three components per atom, hence the threefold size test.
    const double* vectors = full && ff->inducedDipoles.size() >= 3 * un ? ff->inducedDipoles.data() : nullptr;
    const int32_t* groups =
        full && ff->atomGroup.size() >= un && ff->nAtomGroups > 0 ? ff->atomGroup.data() : nullptr;
    // Every force field numbers and orders its rows as the input does.
    const int32_t* numbering = ff->molecule && ff->molecule->atomMapInverse.size() >= un
                                   ? ff->molecule->atomMapInverse.data()
                                   : nullptr;
    // Mobility starts at 1, so atoms count as movable when the force field has no mobility array.
    // Types and elements start at 0.
    std::vector<int32_t> types(un, 0), elements(un, 0), mobility(un, 1);
    // XONLY shows the generic field's own list (the geometry classes it leaves in the input types).
    const bool secondList = code == kFfXOnly && ff->inputType;
    for (int i = 0; i < n; ++i) {
        if (secondList)
            types[i] = ff->inputType[i];
        else if (static_cast<size_t>(i) < ff->atomType.size())
            types[i] = ff->atomType[i];
        if (ff->element) elements[i] = ff->element[i];
        if (ff->atomFree) mobility[i] = ff->atomFree[i];
    }
    std::vector<char> typeNames(un * kTypeNameWidth, '\0');
    for (int i = 0; i < n; ++i) {
        const std::string t = typeLabelOf(*ff, i);
        // Copies at most 8 bytes and no terminator; the zero fill ends the shorter names.
        std::memcpy(typeNames.data() + static_cast<size_t>(i) * kTypeNameWidth, t.data(),
                    std::min<size_t>(t.size(), kTypeNameWidth));
    }
    printAtomLines(n, ff->atomLabel, ff->labelStride, types.data(), elements.data(), coords, ff->molFlags,
                   mobility.data(), typeNames.data(), formal, charges, vectors, groups, numbering);
}

// Optional arrays may be null, and their columns are then dropped or blank. Without coordinates,
// or at print level 0, nothing is printed.
void printAtomLines(int atomCount, const char* labels, int labelWidth, const int32_t* types,
                    const int32_t* elements, const double* coords, uint32_t flags, const int32_t* mobility,
                    const char* typeNames, const double* formalCharges, const double* charges,
                    const double* vectors, const int32_t* groups, const int32_t* numbering) {
    const int level = mmPrintLevel(flags);
    if (level == 0 || !coords) return;
    printMsg("\n");
    printMsg("%1s                   FF Atom Type    Cartesian Coordinates (Angstroms)\n", "");
    printMsg("%1s     Atom Label     Symbol  #  %4s     X          Y          Z     %7s\n", "",
             formalCharges ? "chrg" : "", charges ? "Charge" : "");
    printMsg("%1s    ------------ -- ------ --- %4s ---------  ---------  --------- %7s\n", "",
             formalCharges ? "----" : "", charges ? "-------" : "");
    double net = 0.0;
    // Rows in the caller's order, numbered as the caller numbers them (a moved frozen block goes back).
    const std::vector<int> rows = zq::molecule::orderByCallerNumber(
        numbering, static_cast<size_t>(std::max(atomCount, 0)), atomCount);
    // i is the storage index and picks the data from every array; only the order of the rows and
    // the number shown follow the caller's numbering.
    for (const int i : rows) {
        std::string line;
        // The mark appears only when the flags say there are frozen atoms. A mobility of 0 shows
        // f, 1 stays blank, and another value shows itself less one, so 3 prints as 2.
        if ((flags & kMmFrozenAtoms) && mobility && mobility[i] != 1) {
            line += mobility[i] == 0 ? std::string("  f") : fmt("%3d", mobility[i] - 1);
        } else {
            line += "   ";
        }
        // Stored indices start at 0 and the printed numbers at 1.
        line += fmt(" %3d ", (numbering ? numbering[i] : i) + 1);
        std::string label;
        if (labels && labelWidth > 0)
            label = trimRight(std::string(labels + static_cast<size_t>(i) * labelWidth,
                                          strnlen(labels + static_cast<size_t>(i) * labelWidth, labelWidth)));
        const std::string label9 = label.substr(0, 9);
        const std::string type =
            typeNames
                ? std::string(typeNames + static_cast<size_t>(i) * kTypeNameWidth,
                              strnlen(typeNames + static_cast<size_t>(i) * kTypeNameWidth, kTypeNameWidth))
                : std::string();
        const int typeLen = static_cast<int>(type.size());
        if (level >= 3) {
            // A label of more than 6 characters takes the space of the element symbol, which is
            // then left out.
            if (label9.size() > 6) {
                line += fmt("%-9s ", label9.c_str());
            } else {
                const char* sym = elements ? atomNumToSymbol(elements[i], nullptr) : "";
                line += fmt("%-7s %-2s ", label9.c_str(), sym ? sym : "");
            }
            // The three layouts of the type name each fill 8 characters, so its length does not
            // shift the columns that follow.
            if (typeLen == kTypeNameWidth) {
                line += fmt("%-8s", type.c_str());
            } else if (typeLen < 6) {
                line += fmt("  %-5s ", type.c_str());
            } else {
                line += fmt("%-7s ", type.c_str());
            }
        } else if (typeLen == kTypeNameWidth) {
            // Each layout for print levels below 3 comes to 19 characters: 9+1+8+1 here, 12+1+5+1
            // or 9+4+5+1 for a short type name, 9+2+7+1 for one of 6 or 7.
            line += fmt("%-9s %-8s ", label9.c_str(), type.c_str());
        } else if (typeLen < 6) {
            // A short type name leaves space for 12 characters of the label instead of 9.
            const std::string label12 = label.substr(0, 12);
            line += label12.size() > 9 ? fmt("%-12s %-5s ", label12.c_str(), type.c_str())
                                       : fmt("%-9s    %-5s ", label9.c_str(), type.c_str());
        } else {
            line += fmt("%-9s  %-7s ", label9.c_str(), type.c_str());
        }
        line += fmt("%3d ", types ? types[i] : 0);
        if (formalCharges && formalCharges[i] != 0.0) {
            char frac[40] = {};
            line += fmtFraction(formalCharges[i], frac);
        } else {
            // Blanks as wide as the "chrg" heading, used for a formal charge of zero and when
            // there is no such column.
            line += "    ";
        }
        line += fmt(" %9.4f  %9.4f  %9.4f", coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]);
        if (charges) {
            line += fmt("  %7.4f", charges[i]);
            net += charges[i];
        }
        if (vectors) {
            const double* v = vectors + 3 * static_cast<size_t>(i);
            // One number per atom: the length of its vector, not the components.
            line += fmt("  %6.3f", std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
        if (groups) {
            // A group number is shown only when the atom stored just before or after has the same
            // group; an atom alone in its group gets a blank field. The index tests keep both
            // looks inside the array.
            const bool shared =
                (i > 0 && groups[i - 1] == groups[i]) || (i + 1 < atomCount && groups[i + 1] == groups[i]);
            line += shared ? fmt(" %3d", groups[i] + 1) : fmt(" %3s", "");
        }
        printMsg("%s\n", line.c_str());
    }
    // A sum below 0.0001 in size is the rounding left over from adding the charges and is printed
    // as zero.
    if (charges) printMsg("%53s Net Charge : %8.3f e\n", "", printedCharge(std::fabs(net) < 1e-4 ? 0.0 : net));
}

double printedCharge(double charge) {
    // Rounds to three decimals: 0.99996 becomes 1. A charge of -0.0004 rounds to negative zero,
    // which compares equal to 0.0 and is replaced by it below.
    const double rounded = std::round(charge * 1000.0) / 1000.0;
    return rounded == 0.0 ? 0.0 : rounded;  // no negative zero
}

void printTermCounts(const MmForceField* ff) {
    if (!ff || mmPrintLevel(ff) < 2) return;
    const int level = mmPrintLevel(ff);
    printMsg(" %-20s: %15d\n", "Bond Stretch", ff->nBondTerms + ff->nHarmBondTerms);
    printMsg(" %-20s: %15d\n", "Torsions", ff->nTorsionTerms);
    printMsg(" %-20s: %15d\n", "Bend-Stretch", ff->nAngleTerms + ff->nHarmAngleTerms + ff->nAngleB);
    printMsg(" %-20s: %15d\n", "Linear Angles", ff->nLinAngleTerms);
    printMsg(" %-20s: %15d\n", "Out-Of-Plane", ff->nOopTerms);
    // The line is left open, because a note on ignored pairs may follow on it; the branch after it
    // supplies the line end.
    printMsg(" %-20s: %15d", "1-4 Pairs", ff->pairSets[0].count);
    if (ff->pairs14Dropped.count > 0) {
        printMsg("   Ignoring %d 1-4 pairs\n", ff->pairs14Dropped.count);
    } else {
        printMsg("\n");
    }
    if (ff->pairs15x.count > 0 || ff->pairs15xDropped.count > 0) {
        printMsg(" %-20s: %15d", "1-5x Pairs", ff->pairs15x.count);
        if (ff->pairs15xDropped.count > 0) {
            printMsg("   Ignoring %d 1-5x pairs\n", ff->pairs15xDropped.count);
        } else {
            printMsg("\n");
        }
    }
    // Set 0 holds the 1-4 pairs printed above; sets 1 to 3 hold touch, near and mid.
    const int touch = ff->pairSets[1].count, nearPairs = ff->pairSets[2].count, mid = ff->pairSets[3].count;
    if (level >= 4) {
        printMsg(" %-20s: %15d\n", "Touching Pairs", touch);
        printMsg(" %-20s: %15d\n", "Near Pairs", nearPairs);
        printMsg(" %-20s: %15d\n", "Mid Pairs", mid);
        // Far pairs have no set of their own here and are what remains of the total: of 1000 pairs
        // with 50 touching, 200 near and 300 mid, 450 are far.
        printMsg(" %-20s: %15d\n", "Far Pairs", ff->nbPairTotal - touch - nearPairs - mid);
    } else {
        printMsg(" %-20s: %15d\n", "Non-Bonded Pairs", ff->nbPairTotal);
    }
}

// Works out class counts, energies and gradient statistics first and formats them afterwards. The
// component table needs print level 2, while the totals at the end appear from level 1. Level 2
// folds the four non-bonded classes into one column and level 4 adds a total column.
void printEnergyComponents(const MmForceField* ff) {
    if (!ff) return;
    const int level = mmPrintLevel(ff);
    if (level <= 0) return;
    const UnitRow& unit = unitOf(ff->molFlags2);
    const double e = unit.energy, g = unit.gradient;
    const double* en = ff->energy;
    const int code = ff->molecule ? ff->molecule->options.forceFieldCode : 10;

    // Non-bonded classes touch, near, mid, far: pair counts and energies.
    int count[4];
    // With a non-bonded method chosen, the near, mid and far counts come from nbCounts; otherwise
    // from the pair sets, with far as the remainder, held at zero or above.
    if (ff->molFlags2 & kFfNbMethodMask) {
        count[0] = ff->pairSets[1].count;
        for (int c = 1; c < 4; ++c) count[c] = ff->nbCounts[c];
    } else {
        count[0] = ff->pairSets[1].count;
        count[1] = ff->pairSets[2].count;
        count[2] = ff->pairSets[3].count;
        count[3] = std::max(0, ff->nbPairTotal - count[0] - count[1] - count[2]);
    }
    double elec[4], vdw[4];
    for (int c = 0; c < 4; ++c) {
        // The energy array alternates the two kinds by class: electrostatics at 8, 10, 12 and 14,
        // van der Waals at 9, 11, 13 and 15.
        elec[c] = en[8 + 2 * c];
        vdw[c] = en[9 + 2 * c];
    }
    bool shown[4];
    for (int c = 0; c < 3; ++c) shown[c] = count[c] >= 1;
    // The far class also counts as present when it has an energy but no pairs.
    shown[3] = count[3] != 0 || elec[3] != 0.0;
    // With no class present the far column is shown anyway, so the non-bonded heading has a column
    // under it.
    if (!shown[0] && !shown[1] && !shown[2] && !shown[3]) shown[3] = true;

    // Gradient statistics of the nine components, per atom vector lengths.
    const int n = ff->nAtoms;
    // Number of coordinates for the averages; taking at least one atom avoids a division by zero
    // for an empty record.
    const double coordCount = 3.0 * std::max(n, 1);
    double gMax[9] = {}, gAvg[9] = {};
    bool counted[9];
    // Components 0 and 1 are the bonded and 1-4 columns, 2 to 5 the four classes and 6 to 8 the
    // further ones. The first two tests also keep m - 2 within shown.
    for (int m = 0; m < 9; ++m) counted[m] = m < 2 || m > 5 || shown[m - 2];
    // The grouped mode keeps its periodic sums in buffer 2 while its class counts stay empty.
    if (ff->molFlags2 & kMm2SecondPairSet) counted[2] = true;
    double totalMax = 0.0, totalSum = 0.0;
    for (int i = 0; i < n; ++i) {
        double sum[3] = {};
        for (int m = 0; m < 9; ++m) {
            // A component whose buffer is not sized for all atoms is passed over and leaves its
            // statistics at zero.
            if (!counted[m] || ff->gradParts[m].size() < 3 * static_cast<size_t>(n)) continue;
            const double* v = ff->gradParts[m].data() + 3 * static_cast<size_t>(i);
            const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            gMax[m] = std::max(gMax[m], std::sqrt(len2));
            gAvg[m] += len2;
            // The components are added as vectors before the length is taken, so opposite forces
            // cancel. With (1,0,0) and (-1,0,0) on an atom each component reports 1 and the total
            // 0; the totals can't be had from the columns.
            for (int c = 0; c < 3; ++c) sum[c] += v[c];
        }
        const double len2 = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
        totalMax = std::max(totalMax, std::sqrt(len2));
        totalSum += len2;
    }
    // Root mean square per coordinate, not per atom: a single atom with a gradient of length 3
    // gives sqrt(9 / 3) = 1.73.
    for (double& a : gAvg) a = std::sqrt(a / coordCount);
    const double totalAvg = std::sqrt(totalSum / coordCount);

    // Folds the classes into slot 3: energies add, the largest gradient wins and the averages
    // combine as the root of their summed squares, which leaves out cross terms between classes.
    // The loop reads shown, so the flags change only after it.
    if (level == 2) {
        double se = 0.0, sv = 0.0, gm = 0.0, ga = 0.0;
        for (int c = 0; c < 4; ++c) {
            se += elec[c];
            sv += vdw[c];
            if (shown[c]) {
                gm = std::max(gm, gMax[2 + c]);
                ga += gAvg[2 + c] * gAvg[2 + c];
            }
        }
        elec[3] = se;
        vdw[3] = sv;
        gMax[5] = gm;
        gAvg[5] = std::sqrt(ga);
        shown[0] = shown[1] = shown[2] = false;
        shown[3] = true;
    }

    // Taylor corrections of the extrapolated classes 1..5 (cell method between refreshes).
    const double* taylor = en + kFfEnergyTaylorFirst;
    // One non-zero correction is enough to print the approximation rows; without any they are left
    // out.
    bool approx = false;
    for (int k = 0; k < 5; ++k) approx = approx || taylor[k] != 0.0;

    static const char* const kClassNames[4] = {"touch", " near", " mid", " far"};
    if (level >= 2) {
        std::string out = "\n Energy Components: ";
        out += "\n    Bonded                    1-45x interactions   Nonbonded Interactions";
        const int pairs14 = ff->pairSets[0].count, pairs15 = ff->pairs15x.count;
        const std::string pairText =
            pairs15 > 0 ? fmt("   (%5d,%5d)", pairs14, pairs15) : fmt("     (%5d)", pairs14);
        out += fmt("\n  Stretching   %s  %-20s", fmtRealRing(4, en[1] * e), pairText.c_str());
        for (int c = 0; c < 4; ++c)
            if (shown[c]) out += fmt("  %-8s    ", kClassNames[c]);
        if (level >= 4) out += fmt(" %-8s", " Total");
        out += fmt("\n  Bending      %s  Tors.  %s", fmtRealRing(4, en[2] * e), fmtRealRing(4, en[5] * e));
        if (level > 2)
            for (int c = 0; c < 4; ++c)
                if (shown[c]) out += fmt(" (%6d)     ", count[c]);
        if (level >= 4) out += fmt(" %-8s", "   NB");
        out += fmt("\n  Stretch-Bend %s  Elect. %s", fmtRealRing(4, en[3] * e), fmtRealRing(4, en[6] * e));
        // The total column starts from the 1-4 part and then takes in the classes, including those
        // that have no column.
        double elecTotal = en[6], vdwTotal = en[7];
        for (int c = 0; c < 4; ++c) {
            if (shown[c]) out += fmt(" %s ", fmtRealRing(4, elec[c] * e));
            // At level 2 slot 3 already holds the sum of all four. With classes 1, 2, 3 and 4 it
            // is 10, and adding every slot would give 16, so that case takes slot 3 alone.
            if (level != 2) {
                elecTotal += elec[c];
                vdwTotal += vdw[c];
            }
        }
        if (level == 2) {
            elecTotal += elec[3];
            vdwTotal += vdw[3];
        }
        if (level >= 4) out += fmt(" %s", fmtRealRing(4, elecTotal * e));
        out += fmt("\n  Out-Of-Plane %s  VdW    %s", fmtRealRing(4, en[4] * e), fmtRealRing(4, en[7] * e));
        for (int c = 0; c < 4; ++c)
            if (shown[c]) out += fmt(" %s ", fmtRealRing(4, vdw[c] * e));
        if (level >= 4) out += fmt(" %s", fmtRealRing(4, vdwTotal * e));
        const FfFamily family = ffFamily(code);
        if (family.polarStores || (family.mm4() && en[16] != 0.0))
            out += fmt("\n  Dipole/pol E %s", fmtRealRing(4, en[16] * e));
        if (approx) {
            // The bonded column gets a fixed zero, taylor[0] goes under the 1-4 column and the
            // next four entries under touch to far.
            out += fmt("\n  Approx. Exp. %s         %s", fmtRealRing(4, 0.0), fmtRealRing(4, taylor[0] * e));
            double cls[4] = {taylor[1], taylor[2], taylor[3], taylor[4]};
            if (level == 2) cls[3] = taylor[1] + taylor[2] + taylor[3] + taylor[4];  // the collapsed far column
            for (int c = 0; c < 4; ++c)
                if (shown[c]) out += fmt(" %s ", fmtRealRing(4, cls[c] * e));
        }
        const double cons = en[17], wall = en[19], solv = en[18];
        if (cons != 0.0 || wall != 0.0 || solv != 0.0) {
            // Constraint and wall energies share one field. Each has its own caption when alone,
            // and when both are present their sum is printed.
            if (cons != 0.0 && wall == 0.0) {
                out += fmt("\n  Constraint E %s", fmtRealRing(4, cons * e));
            } else if (wall != 0.0 && cons == 0.0) {
                out += fmt("\n  Soft Wall E  %s", fmtRealRing(4, wall * e));
            } else if (wall != 0.0) {
                out += fmt("\n  Const + Wall %s", fmtRealRing(4, (cons + wall) * e));
            } else {
                // Only the solvation energy is present: blanks stand in for the left field so that
                // it stays in its own column.
                out += fmt("\n               %*s", 12, "");
            }
            out += solv != 0.0 ? fmt("  Solv.  %s", fmtRealRing(4, solv * e)) : fmt("         %*s", 12, "");
        }
        out += "\n";
        static const char kFurther[3] = {'a', 'b', 'c'};
        auto gradientRow = [&](const char* head, const double* v) {
            out += fmt(head, fmtRealRing(4, v[0] * g), fmtRealRing(4, v[1] * g));
            for (int c = 0; c < 4; ++c)
                if (shown[c]) out += fmt(" %s ", fmtRealRing(4, v[2 + c] * g));
            // Both rows test the maximum, not their own value, so the average row has the same
            // further columns as the row above it. The letters a to c tell them apart.
            for (int k = 0; k < 3; ++k)
                if (gMax[6 + k] != 0.0) out += fmt(" %s %c", fmtRealRing(4, v[6 + k] * g), kFurther[k]);
        };
        gradientRow("\n    |Gmax|     %s         %s", gMax);
        gradientRow("\n    <|Gi|>     %s         %s", gAvg);
        if (approx) {
            // The extrapolation's statistics by store slot (1..4: touch to far); the bonded and 1-4 columns
            // are never extrapolated.
            auto statisticsRow = [&](const char* head, const double* v, double factor) {
                double cls[4];
                // The store keeps the classes in slots 1 to 4, so they move down by one to match
                // the columns.
                for (int c = 0; c < 4; ++c) cls[c] = v[1 + c];
                if (level == 2) cls[3] = std::max({cls[0], cls[1], cls[2], cls[3]});  // as |Gmax| collapses
                out += fmt(head, fmtRealRing(4, 0.0), fmtRealRing(4, 0.0));
                for (int c = 0; c < 4; ++c)
                    if (shown[c]) out += fmt(" %s ", fmtRealRing(4, cls[c] * factor));
            };
            statisticsRow("\n   G-Mx-unc.   %s         %s", ff->classGradChangeMax, g);
            if (level >= 4) {
                statisticsRow("\n   G-Av-unc.   %s         %s", ff->classGradChangeRms, g);
                statisticsRow("\n   X-Mx-del.   %s         %s", ff->classDriftMax, unit.length);
                statisticsRow("\n   X-Av-del.   %s         %s", ff->classDriftRms, unit.length);
            }
        }
        printMsg("%s", out.c_str());
    }
    printMsg("\n");
    printMsg("               ---- Energy ----       |Gmax| ---   <|Gi|> --- \n");
    // The total energy is read from slot 0 of the energy array, not added up from the rows above.
    printMsg("    Totals     %s     %s %s", fmtRealRing(8, en[0] * e), fmtRealRing(4, totalMax * g),
             fmtRealRing(4, totalAvg * g));
    printMsg("\n\n");
}

// Prints one line of the minimiser's progress. The kind decides what appears: headings alone,
// headings with the starting values, a separator with its summary, or a full cycle line. Only the
// last reaches the tests and the CPU time; the others return earlier.
void printMinimizerCycle(int kind, int printLevel, const MinimizerCycleLine& c, uint32_t flags2) {
    if (printLevel <= 0) return;
    // CPU time at the last full cycle line of this thread, kept between calls. The first such line
    // measures from zero, and a new minimisation on the same thread still counts from the last
    // line of the one before.
    thread_local double lastCpu = 0.0;
    const UnitRow& unit = unitOf(flags2);
    auto en = [&](double v, int digits = kCyclePrecisionEnergy) {
        return fmtRealRing(digits, v * unit.energy);
    };
    auto gr = [&](double v) { return fmtRealRing(kCyclePrecision, v * unit.gradient); };
    auto len = [&](double v) { return fmtRealRing(kCyclePrecision, v * unit.length); };
    auto deg = [&](double v) { return fmtRealRing(kCyclePrecision, v); };
    // Shared column layouts: headings and separators use the same widths so that they line up.
    const char* first = "%-5s %-12s%-10s%-10s%-10s";
    const char* second = " %-6s%-10s%-5s%-3s ";
    std::string out;
    if (kind == kCycleHeader || kind == kCycleHeaderOnly) {
        if (printLevel <= 2) {
            out += fmt(first, "Cycle", "   E", "   Gmax", " maxDist", " MaxTors");
        } else {
            out += fmt(first, "Cycle", "   E", "   Gmax", "   <G>  ", " maxDist");
            if (printLevel == 3) {
                out += fmt("%-10s%-10s", "   <dX>", " maxTors");
            } else {
                out += fmt("%-10s%-10s%-10s%-10s", " <dX>", " maxTors", " maxAng ", " <Ang>");
                out += fmt("%-10ss", " absX");
            }
        }
        out += printLevel >= 2 ? fmt(second, "#CG    M", " |R|n", " %P", "Line") + fmt("   %s\n", "Tests")
                               : fmt("   %s\n", " ");
    } else if (kind == kCycleSeparator) {
        out += fmt(first, " ====", "==========", "", "", "");
        if (printLevel >= 2) {
            out += fmt(second, " ====", "==========", "", "");
            out += fmt("   %s\n", "");
        } else {
            out += "\n";
        }
    }
    if (kind == kCycleHeaderOnly) {
        printMsg("%s", out.c_str());
        return;
    }
    if (kind == kCycleSeparator) {
        // Separator lines show the energy with 8 digits instead of 5, and the gradient as a short
        // plain number.
        out += fmt("%4d %s %6.1g", c.cycle, en(c.energy, 8), c.maxGradient * unit.gradient);
    } else {
        out += fmt("%4d %s%s", c.cycle, en(c.energy), gr(c.maxGradient));
    }
    // Headings go out together with the cycle number, energy and largest gradient of the start;
    // there is no step to report yet.
    if (kind == kCycleHeader) {
        printMsg("%s\n", out.c_str());
        return;
    }
    if (kind == kCycleLine) {
        // Level 2 and below show the largest step and torsion, level 3 adds the mean gradient and
        // mean step, and higher levels the angles and the absolute step as well.
        if (printLevel <= 2) {
            out += fmt("%s%10.6f", len(c.maxStep), c.maxTorsion);
        } else if (printLevel == 3) {
            out += fmt("%s%s%s%s", gr(c.meanGradient), len(c.maxStep), len(c.meanStep), deg(c.maxTorsion));
        } else {
            out += fmt("%s%s%s%s%s%s%s%s", gr(c.meanGradient), len(c.maxStep), len(c.meanStep),
                       deg(c.maxTorsion), deg(c.maxAngle), deg(c.meanAngle), deg(c.angleExtra),
                       len(c.maxAbsStep));
        }
    } else {
        out += fmt("%10s%10s", "", "");
    }
    bool toTests = false;
    // Level 1 has no columns for the inner solver or the line search, so a cycle line goes
    // straight to its end.
    if (printLevel == 1 && kind == kCycleLine) {
        out += "  ";
        toTests = true;
    }
    if (!toTests) {
        // The four layouts are each 10 characters wide, so the columns after them stay put as the
        // second count grows from none to three digits.
        if (c.cgSecond < 1) {
            out += fmt("%5d%2s %2d", c.cgRestarts, " ", c.cgInner);
        } else if (c.cgSecond < 10) {
            out += fmt("%3d+%1d   %2d", c.cgRestarts, c.cgSecond, c.cgInner);
        } else if (c.cgSecond <= 99) {
            out += fmt("%3d+%2d  %2d", c.cgRestarts, c.cgSecond, c.cgInner);
        } else {
            out += fmt("%3d+%3d %2d", c.cgRestarts, c.cgSecond, c.cgInner);
        }
        if (kind == kCycleLine) {
            out += fmt("%s", fmtRealRing(kCyclePrecision, c.residualNorm));
            const double p = c.lineFraction * 100.0;
            // The percentage is kept to six characters: 30000 prints as 3e+4, 250 as a whole
            // number, 42.5 with one decimal and 0.05 as 5e-2.
            if (p >= 999.0) {
                const int ex = static_cast<int>(std::floor(std::log10(p)));
                out += fmt(" %1.0fe+%d ", p / std::pow(10.0, ex), ex);
            } else if (p >= 100.0) {
                out += fmt(" %3.0f  ", p);
            } else if (p >= 1.0) {
                out += fmt(" %4.1f ", p);
            } else if (p >= 1e-30) {
                const int ex = static_cast<int>(std::floor(std::log10(p)));
                out += fmt(" %1.0fe%d ", p / std::pow(10.0, ex), ex);
            } else {
                out += "  0.0 ";
            }
            out += fmt("%2d ", c.lineCount);
            out += c.lineCount2 != 0 ? fmt("%2d ", c.lineCount2) : std::string(" 0 ");
        } else {
            out += fmt("%10s", "");
            // Separator lines end here with the line count and leave the stored CPU time alone.
            out += fmt("%7d\n", c.lineCount);
            printMsg("%s", out.c_str());
            return;
        }
    }
    // Step kinds are shown as letters counted from a: 0 is a, 2 is c.
    if (printLevel > 2) out += fmt("%c", static_cast<char>('a' + c.stepKind));
    if (printLevel >= 2)
        for (int t = 0; t < 6; ++t) out += c.tests[t] ? '+' : '-';
    out += c.extraCount != 0 ? fmt("%1d", c.extraCount) : std::string(" ");
    const double now = getCpuTime();
    if (printLevel >= 2) out += fmt("  %5.1f", now - lastCpu);
    out += "\n";
    // Updated at every print level, even where the time is not shown, so the next line measures
    // one cycle.
    lastCpu = now;
    printMsg("%s", out.c_str());
}

// Lists the seven tests with value, limit and verdict. The two numbers are converted to the
// reporting unit but the comparison uses the raw ones, so the unit can't change a verdict. A value
// equal to its limit fails, and so does a NaN.
void printConvergenceTests(int printLevel, const double values[7], const double limits[7], uint32_t flags2) {
    if (printLevel < 2 || !values || !limits) return;
    const UnitRow& u = unitOf(flags2);
    static const char* const kLines[7] = {
        "Test 1a : %s <? %s ( dE/E < TOLE       )  %s\n", "Test 1b : %s <? %s ( dX/X < TOLE^(1/2) )  %s\n",
        "Test 1c : %s <? %s (|G|/E < TOLE^(1/3) )  %s\n", "Test 2a : %s <? %s ( Gmax < TOLG       )  %s\n",
        "Test 2b : %s <? %s (  |G| < TOLG*0.5   )  %s\n", "Test 3a : %s <? %s (dXmax < TOLB       )  %s\n",
        "Test 3b : %s <? %s ( <dX> < TOLB*0.05  )  %s\n"};
    // One factor per test in the order of the lines. The third stays 1 in any unit, while the
    // fourth and fifth are gradients.
    const double factor[7] = {u.energy, u.length, 1.0, u.gradient, u.gradient, u.length, u.length};
    printMsg("\n");
    for (int t = 0; t < 7; ++t)
        printMsg(kLines[t], fmtRealRing(2, values[t] * factor[t]), fmtRealRing(2, limits[t] * factor[t]),
                 values[t] < limits[t] ? " PASSED " : "*FAILED*");
}

// Prints packed upper-triangle blocks. In each, the first atom's 3 × 3 part keeps only its upper
// triangle, and three values follow per further atom in each row. blockStart needs blocks + 1
// entries, since each block ends where the next begins.
void printBlockTable(int blocks, const double* values, const int32_t* blockStart, const int32_t* atoms) {
    if (blocks <= 0 || !values || !blockStart || !atoms) return;
    size_t offset = 0;
    for (int b = 1; b <= blocks; ++b) {
        const int first = blockStart[b - 1], end = blockStart[b];
        const int count = end - first;
        // An empty block holds no values, so skipping it leaves the offset right for the next one.
        if (count < 1) continue;
        const int further = count - 1;
        const double* rows[3];
        // The rows shorten by one value each: a block of 3 atoms has 2 further ones and rows of 9,
        // 8 and 7 values, 24 in all.
        const size_t rowLen[3] = {3 + 3 * static_cast<size_t>(further), 2 + 3 * static_cast<size_t>(further),
                                  1 + 3 * static_cast<size_t>(further)};
        rows[0] = values + offset;
        rows[1] = rows[0] + rowLen[0];
        rows[2] = rows[1] + rowLen[1];
        // Advanced before printing, so the next block starts right after the third row of this
        // one.
        offset += rowLen[0] + rowLen[1] + rowLen[2];
        int shownAtoms = 0;
        // Blocks wider than three atoms are printed in bands: 5 atoms give a band of 3 and one of
        // 2. The first band alone carries the mark and the first atom's own part.
        for (int band = 0; shownAtoms < count; ++band) {
            const int take = std::min(3, count - shownAtoms);
            std::string head = band == 0 ? fmt("%-*s", 8, "====") : fmt("%*s", 8, " ");
            for (int a = 0; a < take; ++a)
                head += fmt("     %-*d ", 7, atoms[first + shownAtoms + a] + 1) +
                        fmt("%*s %*s ", 12, "   ", 12, "   ");
            printMsg("%s\n", head.c_str());
            for (int r = 0; r < 3; ++r) {
                std::string line = fmt("%4d %c: ", b, "xyz"[r]);
                const double* row = rows[r];
                int a = 0;
                if (band == 0) {
                    // Dots fill the places below the diagonal, none for x, one for y and two for
                    // z, so that the stored values stand under their own column.
                    for (int k = 0; k < r; ++k) line += fmt("%-*s ", 12, "   .....");
                    for (int k = 0; k < 3 - r; ++k) line += fmt(" %s", fmtRealRing(4, row[k]));
                    // The first atom has just been written, so the loop below goes on with the
                    // second. Later bands start at 0, as all their atoms are further ones.
                    a = 1;
                }
                for (; a < take; ++a) {
                    const int atomIndex = shownAtoms + a;  // 1 .. further within the block
                    // Skips the first atom's part of the row, then three values for each further
                    // atom before this one. In the y row, atom 2 of the block starts at 2 + 3 = 5.
                    const double* v = row + (3 - r) + 3 * static_cast<size_t>(atomIndex - 1);
                    for (int k = 0; k < 3; ++k) line += fmt(" %s", fmtRealRing(4, v[k]));
                }
                printMsg("%s\n", line.c_str());
            }
            shownAtoms += take;
        }
    }
}

}  // namespace zq::molecule
