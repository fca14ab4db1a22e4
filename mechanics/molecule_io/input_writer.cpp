// The molecule input writer: one molecule as molecule input text that the input reader takes back.
#include "mechanics/molecule_io/input_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/cfd_types.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/run_defaults.h"
#include "runtime/decimal_number.h"

using zq::molecule::cfdTypeName;
using zq::molecule::kCfdTypeNameSize;
using zq::molecule::runDefaults;
using zq::molecule::RunDefaults;

namespace zq::molecule_io {

namespace {

constexpr int kFfWordMax = 16;      // characters of the force-field word on a made-up keyword line
constexpr int kCodesPerLine = 12;   // HESSIAN codes per line
constexpr int kFrozenPerLine = 10;  // atom numbers per FROZEN line
constexpr int kTargetDecimals = 8;  // decimals of a constraint's target

// HESSIAN codes the reader takes as atom hints.
constexpr int kCodeMethylHydrogen = 13;  // hydrogen with one neighbour
constexpr int kCodeSp3Carbon = 1;        // carbon with four neighbours

enum ConstraintKind : int {
    kConsDistance = 1,
    kConsAngle = 2,
    kConsDihedral = 3,
    kConsPlanar = 4,
    kConsShake = 5,
    kConsNoe = 6,
    kConsNoe2 = 7,
    kConsOutOfPlane = 8,
    kConsOutOfPlaneUnsigned = 9,
};

// Which atoms are written and under which numbers.
struct AtomSelection {
    int nAtoms = 0;
    const int32_t* entries = nullptr;  // null: every atom under its own index

    bool written(int i) const { return i >= 0 && i < nAtoms && (!entries || entries[i] >= 0); }
    int newIndex(int i) const { return entries ? entries[i] : i; }
};

void writeKeywordLine(FILE* file, const MmMolecule& mol, const char* keywordLine) {
    if (keywordLine) {
        std::fprintf(file, "%s\n", keywordLine);
        return;
    }
    const size_t nameLength = strnlen(mol.ffName, sizeof(mol.ffName));
    if (nameLength == 0) {
        std::fputs(" SOPT MMFF \n", file);
        return;
    }
    size_t wordLength = 0;
    while (wordLength < nameLength && wordLength < static_cast<size_t>(kFfWordMax) &&
           !std::isspace(static_cast<unsigned char>(mol.ffName[wordLength])))
        ++wordLength;
    std::fprintf(file, " SOPT %.*s \n", static_cast<int>(wordLength), mol.ffName);
}

// A title holding a line end would push the charge line down; only its first line is written.
void writeTitle(FILE* file, const char* title) {
    if (!title) {
        std::fputs(" \n", file);
        return;
    }
    const size_t length = std::strcspn(title, "\r\n");
    std::fprintf(file, "%.*s\n", static_cast<int>(length), title);
}

// "%14.9lf", with a blank in front when the value fills the field: the atom line has no separators, and
// a coordinate of 1000 Å or more would otherwise run into the field before it.
void writeCoordinate(FILE* file, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%14.9lf", value);
    if (text[0] != ' ') std::fputc(' ', file);
    std::fputs(text, file);
}

void writeAtoms(FILE* file, const MmMolecule& mol, const double* xyz, const AtomSelection& sel) {
    for (int i = 0; i < sel.nAtoms; ++i) {
        if (!sel.written(i)) continue;
        std::fprintf(file, "%2d", static_cast<int>(mol.atomicNumber[i]));
        for (int k = 0; k < 3; ++k) writeCoordinate(file, xyz[3 * static_cast<size_t>(i) + k]);
        std::fputc('\n', file);
    }
    std::fputs("ENDCART\n", file);
}

// Quotes and backslashes are escaped so that the reader's backslash rule gives the label back unchanged.
void writeLabels(FILE* file, const MmMolecule& mol, const AtomSelection& sel) {
    const size_t width = static_cast<size_t>(std::max(mol.labelWidth, 0));
    if (mol.atomLabels.empty() || width == 0) return;
    std::fputs("ATOMLABELS\n", file);
    for (int i = 0; i < sel.nAtoms; ++i) {
        if (!sel.written(i)) continue;
        std::fputs("  \"", file);
        const size_t start = static_cast<size_t>(i) * width;
        if (start + width <= mol.atomLabels.size()) {
            const char* label = mol.atomLabels.data() + start;
            for (size_t k = 0; k < width && label[k] != '\0'; ++k) {
                if (label[k] == '"' || label[k] == '\\') std::fputc('\\', file);
                std::fputc(label[k], file);
            }
        }
        std::fputs("\"\n", file);
    }
    std::fputs("ENDATOMLABELS\n", file);
}

int hessianCode(const MmMolecule& mol, int i) {
    int count = 0;
    if (mol.ic) {
        const int atom = i + 1;
        int list[zq::molecule::kIcMaxListed];
        zq::molecule::getIcNeighbours(mol.ic.get(), &atom, &count, list);
    }
    const int z = mol.atomicNumber[i];
    if (z == 1 && count == 1) return kCodeMethylHydrogen;
    if (z == 6 && count == 4) return kCodeSp3Carbon;
    return -count;
}

void writeHessian(FILE* file, const MmMolecule& mol, const AtomSelection& sel) {
    std::fputs("HESSIAN\n", file);
    int written = 0;
    for (int i = 0; i < sel.nAtoms; ++i) {
        if (!sel.written(i)) continue;
        if (written > 0 && written % kCodesPerLine == 0) std::fputc('\n', file);
        std::fprintf(file, " %4d", hessianCode(mol, i));
        ++written;
    }
    if (written > 0) std::fputc('\n', file);

    const int bondCount = std::min(mol.bondCount, static_cast<int>(mol.bonds.size()));
    for (int b = 0; b < bondCount; ++b) {
        const MmBond& bond = mol.bonds[static_cast<size_t>(b)];
        if (bond.atomA < 0 || bond.atomA >= sel.nAtoms || bond.atomB < 0 || bond.atomB >= sel.nAtoms)
            continue;
        if (!sel.written(bond.atomA) || !sel.written(bond.atomB)) continue;
        std::fprintf(file, " %4d %4d %4d\n", sel.newIndex(bond.atomA) + 1, sel.newIndex(bond.atomB) + 1,
                     static_cast<int>(bond.order));
    }
    std::fputs("ENDHESS\n", file);
}

// The reader's numeric form: i j k l value, an unused real, kind. It takes every kind and range as given.
void writeNumericConstraint(FILE* file, const MmConstraint& c) {
    std::fprintf(file, " %3d %3d %3d %3d %14.*f %14.*f %3d\n", c.atoms[0], c.atoms[1], c.atoms[2], c.atoms[3],
                 kTargetDecimals, c.target, kTargetDecimals, 0.0, c.kind);
}

void writeConstraint(FILE* file, const MmConstraint& c) {
    const int* a = c.atoms;
    const double v = c.target;
    switch (c.kind) {
        case kConsDistance:
            std::fprintf(file, " DIST %3d %3d         %14.*f\n", a[0], a[1], kTargetDecimals, v);
            break;
        case kConsAngle:
            std::fprintf(file, " ANGL %3d %3d %3d     %14.*f\n", a[0], a[1], a[2], kTargetDecimals, v);
            break;
        case kConsDihedral:
            std::fprintf(file, " TORS %3d %3d %3d %3d %14.*f\n", a[0], a[1], a[2], a[3], kTargetDecimals, v);
            break;
        case kConsPlanar:
            std::fprintf(file, " PLAN %3d %3d %3d %3d %14.*f\n", a[0], a[1], a[2], a[3], kTargetDecimals, v);
            break;
        case kConsShake:
            std::fprintf(file, " SHAK %3d %3d         %14.*f\n", a[0], a[1], kTargetDecimals, v);
            break;
        case kConsNoe:
            std::fprintf(file, " NOE1 %3d %3d         %14.*f\n", a[0], a[1], kTargetDecimals, v);
            break;
        case kConsNoe2:
            writeNumericConstraint(file, c);  // no word reads back as this kind
            break;
        case kConsOutOfPlane:
        case kConsOutOfPlaneUnsigned: {
            // The word form carries three atoms and a value the reader checks; anything else goes numeric.
            const bool signedKind = c.kind == kConsOutOfPlane;
            const bool inRange = signedKind ? (v >= -90.0 && v <= 90.0) : (v >= 0.0 && v <= 90.0);
            if (a[3] == 0 && inRange)
                std::fprintf(file, " %s %3d %3d %3d     %14.*f\n", signedKind ? "OOPS" : "OOPU", a[0], a[1],
                             a[2], kTargetDecimals, v);
            else
                writeNumericConstraint(file, c);
            break;
        }
        default:
            break;
    }
}

void writeConstraints(FILE* file, const MmMolecule& mol) {
    if (mol.constraintCapacity <= 0) return;
    std::fputs("BEGINCONSTRAINTS\n", file);
    // Records beyond nConstraints may be left over from before a resetMmCons; they are not in force.
    const int count =
        std::min({mol.nConstraints, mol.constraintCapacity, static_cast<int>(mol.constraints.size())});
    for (int k = 0; k < count; ++k) writeConstraint(file, mol.constraints[static_cast<size_t>(k)]);
    std::fputs("ENDCONSTRAINTS\n", file);
}

void writeFrozen(FILE* file, const MmMolecule& mol, const AtomSelection& sel) {
    if ((mol.flags & kMmFrozenAtoms) == 0) return;
    std::fputs("FROZEN\n     ", file);
    const int n = std::min(sel.nAtoms, static_cast<int>(mol.atomMobility.size()));
    int written = 0;
    for (int i = 0; i < n; ++i) {
        if (!sel.written(i) || mol.atomMobility[i] != 0) continue;
        if (written > 0 && written % kFrozenPerLine == 0) std::fputs("\n     ", file);
        std::fprintf(file, " %4d", sel.newIndex(i) + 1);
        ++written;
    }
    std::fputs("\nENDFROZEN\n", file);
}

// Fields in the order the reader takes them: type, x, y, z, group, radius, weight, priority, the atom list
// in braces and then the list value. The reader has no place for the list word, so it is not written.
void writeCentres(FILE* file, const MmMolecule& mol) {
    const CfdCentreTable* table = mol.cfdTable.get();
    if (!table) return;
    const int count = std::min({table->nCentres, static_cast<int>(table->centres.size()),
                                static_cast<int>(table->centreAtoms.size())});
    if (count <= 0) return;
    std::fputs("BEGINCFD\n", file);
    char name[kCfdTypeNameSize];
    for (int k = 0; k < count; ++k) {
        const CfdCentre& c = table->centres[static_cast<size_t>(k)];
        const CfdAtomList& list = table->centreAtoms[static_cast<size_t>(k)];
        std::fprintf(file, "  %-14s %14.8f %14.8f %14.8f %3d", cfdTypeName(c.type, name), c.x, c.y, c.z,
                     c.group + 1);
        if (c.radius >= 0.0) std::fprintf(file, " %6.3f %6.3f %2d", c.radius, c.weight, c.priority);
        const int listed = std::min(list.atomCount, kMmMaxCentreAtoms);
        if (listed > 0 && list.atoms[0] >= 0) {
            std::fputs(" {", file);
            for (int a = 0; a < listed; ++a) std::fprintf(file, " %d", list.atoms[a] + 1);
            std::fputs(" }", file);
            if (list.listValue != 0) std::fprintf(file, " %f", list.listValue);
        }
        std::fputc('\n', file);
    }
    std::fputs("ENDCFD\n", file);
}

// The shortest text that strtod reads back as the same value.
std::string exactNumber(double v) {
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// A kept text whose last line lacks its line end would swallow the END line.
void writeKeptText(FILE* file, const char* begin, const std::string& text, const char* end) {
    if (text.empty()) return;
    std::fputs(begin, file);
    std::fwrite(text.data(), 1, text.size(), file);
    if (text.back() != '\n' && text.back() != '\r') std::fputc('\n', file);
    std::fputs(end, file);
}

}  // namespace

int writeMoleculeInput(FILE* file, const MmMolecule* mol, const char* title, const char* keywordLine,
                       const int32_t* selection, const double* coords, int mode) {
    if (!file || !mol) return 0;
    const double* xyz = coords ? coords : mol->coords.data();
    // Per-atom arrays bound the atoms written, so a record with short arrays never leads outside them.
    int nAtoms = std::min(std::max(mol->nAtoms, 0), static_cast<int>(mol->atomicNumber.size()));
    if (!coords) nAtoms = std::min(nAtoms, static_cast<int>(mol->coords.size() / 3));
    AtomSelection sel;
    sel.nAtoms = nAtoms;
    sel.entries = (mode == 1) ? selection : nullptr;

    writeKeywordLine(file, *mol, keywordLine);
    writeTitle(file, title);
    std::fprintf(file, " %3d %3d\n", mol->totalCharge, mol->multiplicity);
    writeAtoms(file, *mol, xyz, sel);
    writeLabels(file, *mol, sel);
    writeHessian(file, *mol, sel);
    writeConstraints(file, *mol);
    writeFrozen(file, *mol, sel);
    writeCentres(file, *mol);
    writeKeptText(file, "BEGINPROPIN\n", mol->propInText, "ENDPROPIN\n");
    writeKeptText(file, "BEGINPREFERENCES\n", mol->preferencesText, "ENDPREFERENCES\n");
    return 0;
}

std::string forceFieldKeyword(const MmMolecule* mol) {
    if (!mol) return "";
    const int code = mol->options.forceFieldCode;
    // MMFFAQ resets the code and the variant, so the code's own word follows it.
    std::string word = (mol->flags3 & kMm3AqueousMmff) ? "MMFFAQ " : "";
    const std::string variant(mol->options.ffVariant,
                              strnlen(mol->options.ffVariant, sizeof mol->options.ffVariant));
    const std::string name(mol->ffName, strnlen(mol->ffName, sizeof mol->ffName));
    const bool amber = code >= kFfAmber98 && code <= kFfAmber99 + 3;
    if (code == kFfXOnly)
        word += "XONLY";
    else if (code == kFfMmff94)
        word += (mol->flags2 & kMm2FfVariant) ? "MMFF94S" : "MMFF94";
    else if (code == kFfSybyl)
        word += "SYBYL";
    else if (code == kFfCharmm)
        word += "CHARMM";
    else if (code == kFfAmber98 || code == kFfAmber99)
        word += (code == kFfAmber98 ? "AMBER98" : "AMBER99") + (variant.empty() ? "" : "=" + variant);
    else if (code > kFfMmff94 && code < kFfMm4External && !amber)
        word += "MMFFUB=" + std::to_string(code - kFfMmff94);  // MMFFUB=n is code 10 + n, the variant on
    else if (code == kFfMm4External)
        word += "MM4EXT";
    else if (code > kFfMm4External && code <= kFfMm4External + 3)
        word += "MM4INT" + std::to_string(code - kFfMm4External);
    else
        word += name.substr(0, name.find(' '));
    return word;
}

std::string externalFieldKeywords(const MmMolecule* mol) {
    if (!mol || !(mol->flags2 & kMm2ExternalField)) return "";
    const char* kind = mol->options.externalField == kFieldGravity ? "GRAVITY" : "ELECTRIC";
    return std::string(" EXTERNAL_FIELD=") + kind +
           " FIELD_STRENGTH=" + exactNumber(mol->options.fieldStrength);
}

namespace {

const char* unitWord(uint32_t flags2) {
    if (flags2 & kMm2CgsUnit) return " DEFUNITS=CGS";
    switch (flags2 & kMm2EnergyUnitMask) {
        case kUnitKj:
            return " DEFUNITS=KJ";
        case kUnitAu:
            return " DEFUNITS=AU";
        case kUnitMks:
            return " DEFUNITS=MKS";
        default:
            return " DEFUNITS=KCAL";
    }
}

// The solvation model's keyword value by its code (the low bits of flags2 and of postSolventModel); null for
// a code no keyword sets.
const char* solventWord(int code) {
    static const char* const kNames[] = {"NONE", "SASA_FG", "SM50R", "SM50RCHEAP", "EXPLICIT_WATER"};
    return code >= 0 && code < 5 ? kNames[code] : nullptr;
}

}  // namespace

std::string energyModelKeywords(const MmMolecule* mol) {
    if (!mol) return "";
    const MmOptions& o = mol->options;
    std::string keys = unitWord(mol->flags2);
    // The box: its edges first (a box without a kind becomes a walled one), then its kind.
    const uint32_t box = mol->flags2 & kMm2BoxMask;
    if (box != 0 && mol->boxX > 0.0 && mol->boxY > 0.0 && mol->boxZ > 0.0)
        keys += " BOX_XYZ=" + exactNumber(mol->boxX) + "," + exactNumber(mol->boxY) + "," +
                exactNumber(mol->boxZ);
    keys += box == kMm2PeriodicBox ? " PBC" : box == kMm2SoftWall ? " SOFTWALL" : " VACUME";
    keys += " WALL_SIGMA=" + exactNumber(o.wallSigma) + " WALL_EPS=" + exactNumber(o.wallEpsilon);
    // Ranges (VDW= and VDW2= rather than CUT_OFF=, which sets both from one value).
    const std::pair<const char*, double> ranges[] = {
        {" VDW=", o.vdwCutoff},          {" VDW2=", o.vdwCutoff2},          {" BUFFER=", o.bufferPercent},
        {" TOUCH=", o.touchRange},       {" NEAR=", o.nearRange},           {" FAR=", o.farRange},
        {" FARELECT=", o.farElectRange}, {" FARELECT2=", o.farElect2Range}, {" GRID_STEP=", o.gridStep},
        {" GRID_ALPHA=", o.gridAlpha}};
    for (const auto& [word, value] : ranges) keys += word + exactNumber(value);
    keys += (mol->flags2 & kMm2SecondPairSet) ? " USE_MASA_NB" : " USE_SORTED_NB";
    // The far-field words accumulate, so methods 6 and 7, which no one word names, take two.
    if (const uint32_t method = (mol->flags2 & kMm2NonbondedMethodMask) >> 8)
        keys += method == 6   ? " FARMPM=2 FARMPM=4"
                : method == 7 ? " FARMPM=3 FARMPM=4"
                              : " FARMPM=" + std::to_string(method);
    // ADDSOLVENT= clears the final pass's model, so POSTSOLVENT= follows it.
    if (const char* run = solventWord(static_cast<int>(mol->flags2 & kMm2SolventMask)))
        keys += std::string(" ADDSOLVENT=") + run;
    if (const char* post = solventWord(o.postSolventModel & static_cast<int>(kMm2SolventMask)))
        keys += std::string(" POSTSOLVENT=") + post;
    keys += (mol->flags & kMmFfFallback) ? " EXTEND" : " NOEXTEND";
    if (mol->flags & kMmDefZero) keys += " DEFZERO";
    if (mol->flags & kMmFMissing) keys += " FMISSING";
    if (mol->flags2 & kMm2CnTorsionFix) keys += " MMFF_CN_TORSION_FIX";
    keys += o.d0Mode != 0 ? " MAINTAIND0" : " FREED0";
    keys += " AROMOOPSUM=" + exactNumber(o.aromOopSum);
    return keys + externalFieldKeywords(mol);
}

std::string constraintSetupKeywords(const MmMolecule* mol, SetupWords which) {
    if (!mol) return "";
    const bool all = which == SetupWords::kAll;
    const MmOptions& o = mol->options;
    MmOptions fresh;  // a run's settings without any keyword
    initMmOptions(&fresh);
    std::string keys = (mol->flags2 & kMm2HonorNoes) ? " HONOR_NOES" : "";
    if (mol->flags & kMmOptimise) {
        // What a run derives by itself from the base tolerance, the atom count and a plain procedure.
        MmOptions open = o;
        open.energyTolerance = open.gradientTolerance = 0.0;
        const RunDefaults derivedRun = runDefaults(open, mol->nAtoms, 0, 0);
        // The procedure word clears the group first; TSOPT= then adds its bit (0x30000 is THAW with it).
        const uint32_t procedure = mol->flags & kMmOptProcedureMask;
        const std::string thaw = " THAW=" + std::to_string(o.consBase);
        switch (procedure & ~static_cast<uint32_t>(kMmOptTs)) {
            case kMmOptThaw:
                keys += thaw;
                break;
            case kMmOptStepped:
                if (procedure == kMmOptNoHugeHess)
                    keys += " NO_HUGEHESS";
                else if (all || derivedRun.procedure != kMmOptStepped)
                    keys += " STEPPED_MIN";
                break;
            case kMmOptThawNonHs:
                keys += procedure == kMmOptProcedureMask ? " SIMPLE_MIN" : " THAW_NON_HS";
                break;
            default:
                if (all || procedure != 0) keys += " NO_OPT_MACRO";
                break;
        }
        const bool tsBit = (procedure & kMmOptTs) != 0;
        if (tsBit && (procedure == kMmOptTs || procedure == (kMmOptThaw | kMmOptTs)))
            keys += " TSOPT=" + exactNumber(o.tsOptFraction);
        // Without tolerance words a run takes the fresh record's base tolerance and derives the other two.
        const bool derived =
            o.baseTolerance == fresh.baseTolerance &&
            (o.gradientTolerance == 0.0 || o.gradientTolerance == derivedRun.gradientTolerance) &&
            (o.energyTolerance == 0.0 || o.energyTolerance == derivedRun.energyTolerance);
        if (all || !derived)
            keys += " TOLE=" + exactNumber(o.energyTolerance) + " TOLG=" + exactNumber(o.gradientTolerance) +
                    " TOLB=" + exactNumber(o.baseTolerance);
        if (all || o.pcgMethod != fresh.pcgMethod) keys += " PCGMETHOD=" + std::to_string(o.pcgMethod);
        if (o.initialEnergy != 0.0) keys += " INITIALE=" + exactNumber(o.initialEnergy);
    }
    // Above this many atoms the run's check turns a plain procedure into the stepped one.
    if (all || o.maxSymAtoms != fresh.maxSymAtoms) keys += " MAXSYMATOMS=" + std::to_string(o.maxSymAtoms);
    if (mol->flags & kMmTrackNbFrozenE) keys += " TRACK_NB_FROZEN_E";
    return keys;
}

double writtenConstraintTarget(const MmConstraint& c) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", kTargetDecimals, c.target);
    double value = c.target;
    const char* end = nullptr;
    if (!zq::runtime::readDecimalReal(text, &value, &end)) return c.target;
    return c.kind == kConsDihedral ? foldMmDihedral(value) : value;
}

}  // namespace zq::molecule_io
