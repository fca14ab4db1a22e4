// Run property records: the force-field record's results as named records of the molecule's property list,
// the net charge and dipole, the TEST_MM_* self-tests and the DUMP_XTRA debugging files.
#include "mechanics/driver/run_properties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/int_coord_change.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/properties/logp_model.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

using zq::forcefield::TypeProperty;
using zq::forcefield::getMaxExtendedType;
using zq::forcefield::kMaxTypeNumber;
using zq::forcefield::typePropertyTable;
using zq::molecule::atomLabelOf;
using zq::molecule::ffFamily;
using zq::molecule::FfTyping;
using zq::molecule::mmPrintLevel;
using zq::molecule::typeLabelOf;
using zq::properties::calcCLogP;
using zq::properties::kLogPNotComputed;

namespace zq::driver {

namespace {

// MM_ENERGY is written straight from ff->energy, so that array must hold at least this many
// values.
constexpr int kMmEnergyRecords = 20;
// Converts charge times distance to debye: charges of +0.5 and -0.5 held 2 Angstrom apart give 1 e
// Angstrom, or about 4.80 debye.
constexpr double kDebyePerEAngstrom = 4.80256555632;
using zq::units::kDegPerRadShort;
// A logP result counts as computed only below this bound, which avoids an exact comparison with
// the not-computed marker.
constexpr double kLogPComputedBelow = 1e99;
// The logP calculation takes a path for its scratch output; this run keeps none.
constexpr const char* kLogPScratchPath = "logp_scratch";
constexpr int kMaxDumpLabel = 30;

bool isMmffCode(int code) {
    return ffFamily(code).typing == FfTyping::kMmff;
}

// Thin front for the property list, which it does not own. Callers rely on the list taking the
// values during the call: real() passes the address of its own parameter, and the work buffer is
// overwritten between records.
struct Writer {
    MmPropList* list;
    void reals(const char* name, int rows, int cols, int propClass, const double* v) {
        addPropToList(list, name, rows, cols, propClass, v, nullptr);
    }
    void real(const char* name, double v) { reals(name, 1, 1, PROP_REAL, &v); }
};

double distanceOf(const double* x, int a, int b) {
    return zq::geometry::getDistance(x + 3 * a, x + 3 * b);
}

// Converted to degrees, the unit in which the self-test references and tolerances are compared.
double angleOf(const double* x, int a, int b, int c) {
    return zq::geometry::getAngle(x + 3 * a, x + 3 * b, x + 3 * c) * kDegPerRadShort;
}

double dihedralOf(const double* x, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(x + 3 * a, x + 3 * b, x + 3 * c, x + 3 * d) * kDegPerRadShort;
}

std::string labelOf(const MmForceField& ff, int atom) {
    return atomLabelOf(ff, atom);
}

// TEST_MM_ENERGY and TEST_MM_GEOM self-tests against the list's reference values.
void runSelfTests(const MmForceField& ff, const MmMolecule& mol, const double* x, const char* testName,
                  const MmPropList* list) {
    // The test name is padded to 11 characters to keep the report columns aligned; the buffer cuts
    // longer names at 15.
    char name[16] = "";
    if (testName) std::snprintf(name, sizeof name, "%-11s", testName);
    // A reference of 0 means no energy test, so an expected energy of exactly 0 cannot be tested.
    const double eRef = getPropReal("TEST_MM_ENERGY", 1, 1, 0, list);
    if (eRef != 0.0) {
        double tol = getPropReal("TEST_MM_ETOL", 1, 1, 0, list);
        // Written as a negated comparison so that a NaN tolerance also falls back to the default.
        if (!(tol > 0.0)) tol = 5e-5;
        // Negated for the same reason: a NaN energy fails instead of passing. With the default
        // tolerance a difference of 0.00003 passes and 0.00006 fails.
        const bool failed = !(tol > std::fabs(eRef - mol.energy));
        printMsg("  # TESTING ENERGY  : %s%s                     E  =%10.4f vs %10.4f\n", name,
                 failed ? " FAILED " : " PASSED ", mol.energy, eRef);
    }
    // Each row of TEST_MM_GEOM holds up to four 1-based atom numbers and, in column 5, the
    // reference value. Without a positive first cell, or without coordinates, no geometry test
    // runs.
    if (!(getPropReal("TEST_MM_GEOM", 1, 1, 0, list) > 0.0) || !x) return;
    auto tolOf = [&](const char* key, double fallback) {
        const double t = getPropReal(key, 1, 1, 0, list);
        return t > 0.0 ? t : fallback;
    };
    const double distTol = tolOf("TEST_MM_DISTOL", 5e-5), angTol = tolOf("TEST_MM_ANGTOL", 0.0005);
    const double torTol = tolOf("TEST_MM_TORTOL", 0.005);
    const int n = ff.nAtoms;
    auto lab = [&](int a) {
        char b[8];
        std::snprintf(b, sizeof b, "%-4s", labelOf(ff, a).substr(0, 4).c_str());
        return std::string(b);
    };
    // The table carries no row count; the first row whose first cell is 0 ends it. A negative
    // first cell does not end it, but is reported as not run.
    for (int r = 1; getPropReal("TEST_MM_GEOM", r, 1, 0, list) != 0.0; ++r) {
        int at[4];
        for (int c = 0; c < 4; ++c)
            at[c] = static_cast<int>(std::lround(getPropReal("TEST_MM_GEOM", r, c + 1, 0, list))) - 1;
        const double ref = getPropReal("TEST_MM_GEOM", r, 5, 0, list);
        // After the shift to 0-based numbers an unused cell is -1, and the first unused one of
        // columns 3 and 4 picks the kind of test. The row 5 6 0 0 1.54 gives atoms 4 and 5 and a
        // distance; 5 6 7 0 gives an angle; four atoms give a torsion.
        const int used = at[2] < 0 ? 2 : (at[3] < 0 ? 3 : 4);
        bool valid = true;
        // Only the atoms the test uses are checked, since the unused cells are legitimately
        // negative.
        for (int c = 0; c < used; ++c) valid = valid && at[c] >= 0 && at[c] < n;
        if (!valid) {
            printMsg("  # TESTING GEOMETRY: %s NOT RUN  row %d names an atom outside the molecule\n", name,
                     r);
            continue;
        }
        if (used == 2) {
            const double v = distanceOf(x, at[0], at[1]);
            printMsg("  # TESTING DISTANCE: %s%s%s %s            r  = %9.4f vs  %9.4f\n", name,
                     distTol > std::fabs(v - ref) ? " PASSED " : " FAILED ", lab(at[0]).c_str(),
                     lab(at[1]).c_str(), v, ref);
        } else if (used == 3) {
            const double v = angleOf(x, at[0], at[1], at[2]);
            printMsg("  # TESTING ANGLE   : %s%s%s %s %s       a  =%9.3f  vs  %9.3f\n", name,
                     angTol > std::fabs(v - ref) ? " PASSED " : " FAILED ", lab(at[0]).c_str(),
                     lab(at[1]).c_str(), lab(at[2]).c_str(), v, ref);
        } else {
            // Torsion rows carry their own tolerance; compared on the circle.
            const double v = dihedralOf(x, at[0], at[1], at[2], at[3]);
            // remainder brings the difference into -180 to 180. For 179.998 against -179.999 the
            // plain difference is 359.997, but the result is 0.003, which passes the default
            // tolerance of 0.005.
            double diff = std::fabs(std::remainder(v - ref, 360.0));
            printMsg("  # TESTING TORSION : %s%s%s %s %s %s  t  =%9.3f  vs  %9.3f\n", name,
                     torTol > diff ? " PASSED " : " FAILED ", lab(at[0]).c_str(), lab(at[1]).c_str(),
                     lab(at[2]).c_str(), lab(at[3]).c_str(), v, ref);
        }
    }
}

// The five DUMP_XTRA files, in the job folder.
void writeDebugFiles(const MmForceField& ff, const double* x) {
    printMsg("DEUBG: XTRA_INPUTS NOT fully IMPLEMENTED\n");
    const int n = ff.nAtoms;
    if (!x || !ff.element) return;
    // New numbers: heavy atoms first, then hydrogens; dummies get none and their bonds are left out.
    std::vector<int> order, newNumber(static_cast<size_t>(n), 0);
    // Atoms C H O H give the order 0, 2, 1, 3 and the new numbers 1, 3, 2, 4.
    for (int i = 0; i < n; ++i)
        if (ff.element[i] > 1) order.push_back(i);
    // With the heavy atoms in front, the first heavy entries of order are the hydrogen-free
    // molecule, and both kinds of file can share one numbering.
    const size_t heavy = order.size();
    for (int i = 0; i < n; ++i)
        if (ff.element[i] == 1) order.push_back(i);
    for (size_t k = 0; k < order.size(); ++k) newNumber[order[k]] = static_cast<int>(k) + 1;
    const std::string folder = jobSettings().workDir;
    auto pathOf = [&](const char* name) { return folder.empty() ? std::string(name) : folder + "/" + name; };
    struct Variant {
        const char* file;
        const char* title;
        bool hydrogens;
        int bondMode;  // 0 values, 1 all 0, 2 all 1, 3 none
    };
    // Only the first variant writes hydrogens; the others use the heavy-atom prefix and differ in
    // how they write bonds.
    const Variant variants[4] = {{"input.all", "All Atoms", true, 0},
                                 {"input.noH", "No Hydrogens", false, 1},
                                 {"input.sing", "All bonds single", false, 2},
                                 {"input.nbnd", "No Bonds", false, 3}};
    // Two less than the label stride, held between 0 and the cap: a stride of 12 allows 10
    // characters, a stride of 1 none.
    const int labelCut = std::clamp(ff.labelStride - 2, 0, kMaxDumpLabel);
    for (const Variant& v : variants) {
        // The file closes at the end of each pass; a null handle is never passed to fclose.
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pathOf(v.file).c_str(), "w"), &std::fclose);
        // One file that cannot be opened abandons all that follow, the types file included.
        if (!f) return;
        std::fprintf(f.get(), "MMFF94 SOPT LONGVDW printcoords nosymtry\n%s\n0 1\n", v.title);
        const size_t count = v.hydrogens ? order.size() : heavy;
        for (size_t k = 0; k < count; ++k) {
            const int i = order[k];
            const std::string label = labelOf(ff, i).substr(0, static_cast<size_t>(labelCut));
            std::fprintf(f.get(), " %3d   %14.7f %14.7f %14.7f      \"%s\"  \n", ff.element[i], x[3 * i],
                         x[3 * i + 1], x[3 * i + 2], label.c_str());
        }
        std::fprintf(f.get(), "ENDCART\nBONDS\n");
        if (v.bondMode != 3 && ff.icTable) {
            for (size_t k = 0; k < count; ++k) {
                const int i = order[k];
                // The neighbour lookup works with 1-based atom numbers, both for the atom asked
                // about and for the list it fills.
                int one = i + 1, nb = 0;
                int list[zq::molecule::kIcMaxListed + 1] = {};
                zq::molecule::getIcNeighbours(ff.icTable, &one, &nb, list);
                // The count is also bounded by the list's capacity, so a larger nb cannot lead to
                // a read past the filled part.
                for (int q = 0; q < nb && q < zq::molecule::kIcMaxListed; ++q) {
                    const int j = list[q] - 1;
                    // A bond turns up from both of its ends and is written only from the end with
                    // the higher new number: 3 2 is written, 2 3 is skipped. A new number of 0
                    // marks a dummy, whose bonds are dropped here.
                    if (j < 0 || j >= n || newNumber[j] == 0 || newNumber[j] >= newNumber[i]) continue;
                    if (static_cast<size_t>(newNumber[j]) > count) continue;
                    const int value = zq::molecule::getIcBondValue(ff.icTable, i, j);
                    if (value <= 0) continue;
                    std::fprintf(f.get(), " %4d %4d   ", newNumber[i], newNumber[j]);
                    if (v.bondMode == 0) {
                        std::fprintf(f.get(), " %d\n", value);
                    } else {
                        std::fprintf(f.get(), v.bondMode == 1 ? " 0\n" : " 1\n");
                    }
                }
            }
        }
        std::fprintf(f.get(), "ENDBONDS\n");
    }
    std::unique_ptr<FILE, int (*)(FILE*)> types(std::fopen(pathOf("types").c_str(), "w"), &std::fclose);
    if (!types) return;
    // Heavy atoms only, under the same new numbers as in the input files; an atom beyond the type
    // array gets type 0.
    for (size_t k = 0; k < heavy; ++k) {
        const int i = order[k];
        const int type = static_cast<size_t>(i) < ff.atomType.size() ? ff.atomType[i] : 0;
        std::fprintf(types.get(), "%4d %10s   %3d\n", newNumber[i], typeLabelOf(ff, i).c_str(), type);
    }
}

// 1-based number of atom i in the input's order; 0 for no atom.
int inputNumber(const std::vector<int>& inputOrder, int i) {
    // Searches for the position that holds atom i, not the entry at i: with the order 2, 0, 1,
    // atom 0 has input number 2. The -1 used for no worst atom is not found and gives 0.
    const auto at = std::find(inputOrder.begin(), inputOrder.end(), i);
    return at == inputOrder.end() ? 0 : static_cast<int>(at - inputOrder.begin()) + 1;
}

}  // namespace

// Does nothing unless the record asks for property output. Records are added to the molecule's
// existing list, which is created only when absent. The debugging files and self-tests come last;
// the self-tests take their references from that same list. coords and fingerprint may be null,
// and parts that depend on them check first.
void writeMmProperties(MmForceField* ff, const double* coords, const int32_t* fingerprint,
                       const char* testName) {
    if (!ff || !ff->molecule) return;
    MmMolecule& mol = *ff->molecule;
    if (!(mol.flags & kMmDoPropArc)) return;
    if (!mol.propList) mol.propList = std::make_unique<MmPropList>();
    Writer w{mol.propList.get()};
    const int n = ff->nAtoms;
    const int code = mol.options.forceFieldCode;
    const uint32_t flags2 = mol.flags2;
    // Per-atom rows go out in the input's order, as the builder numbers the atoms (a frozen block moved to
    // the end comes back).
    const std::vector<int> inputOrder = zq::molecule::atomsInInputOrder(mol, n);
    // Row r of the per-atom records belongs to atom real[r]: the atoms in input order without
    // dummies. When there is no element table, all atoms count as real.
    std::vector<int> real;
    for (const int i : inputOrder)
        if (!ff->element || ff->element[i] > 0) real.push_back(i);
    const int k = static_cast<int>(real.size());
    // Shared scratch for the per-atom records. It is sized for three values per atom, the most a
    // record needs, and is filled again before each use.
    std::vector<double> work(3 * static_cast<size_t>(std::max(n, 1)), 0.0);

    // Energies and solvation.
    w.reals("MM_ENERGY", kMmEnergyRecords, 1, PROP_REALS, ff->energy);
    const int runModel = static_cast<int>(flags2 & kMm2SolventMask);
    // The model the run itself used takes precedence over the one chosen for the post-calculation.
    const int model = runModel != 0 ? runModel : mol.options.postSolventModel;
    // The post-calculation energy, which the final solvation splits off the record's energies, when that
    // pass computed one for this run; else the run's own model's energy. No records when neither model
    // computed an energy (no data, a skipped final pass): a zero would read as a result.
    const bool postComputed = (mol.options.postSolventModel & kMm2SolventMask) && ff->solvEnergyKeptValid;
    if (model != 0 && !ff->solvationMissing && (postComputed || runModel != 0)) {
        const double s = postComputed ? ff->solvEnergyKept : ff->energy[kESolvation];
        static const char* const kSolvNames[4] = {nullptr, "SOLV_FG", "SOLV_SM50R", "SOLV_SM50Rc"};
        // Models 1 to 3 also get a record under their own name; a higher model number gets just
        // the two general records below, which carry the same value.
        if (model >= 1 && model <= 3) w.real(kSolvNames[model], s);
        w.real("MM_SOLVATION", s);
        w.real("SOLV_CORRECTION", s);
    }

    // Gradient of the real atoms: the sum of the record's gradient buffers.
    double sum2 = 0.0, worst2 = -1.0, worstComponent = 0.0;
    int worstAtom = -1;
    for (int r = 0; r < k; ++r) {
        const int i = real[r];
        double g[3] = {};
        // The total gradient is spread over several buffers; one too short for all n atoms is left
        // out of the sum rather than read past its end.
        for (const auto& part : ff->gradParts)
            if (part.size() >= 3 * static_cast<size_t>(n))
                for (int c = 0; c < 3; ++c) g[c] += part[3 * static_cast<size_t>(i) + c];
        const double len2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        sum2 += len2;
        if (len2 > worst2) {
            worst2 = len2;
            worstAtom = i;
        }
        for (int c = 0; c < 3; ++c) {
            work[3 * r + c] = g[c];
            // Compared by size but kept with its sign: a gradient of -3, 2, 0 gives -3.
            if (std::fabs(g[c]) > std::fabs(worstComponent)) worstComponent = g[c];
        }
    }
    const double gnorm = std::sqrt(sum2);
    if (!(mol.flags & kMmOnlyPropIn)) {
        w.reals("GRADIENT", k, 3, PROP_ATOM_REALS, work.data());
        // In order: norm, largest atom gradient, RMS per atom, largest component, RMS per
        // component, input number of the worst atom, the three call counts and a constant 0. For
        // two atoms with gradients 3, 0, 0 and 0, 4, 0 the squared sum is 25, so the first five
        // are 5, 4, 3.536, 4 and 2.041.
        const double info[10] = {gnorm,
                                 worst2 > 0.0 ? std::sqrt(worst2) : 0.0,
                                 k > 0 ? std::sqrt(sum2 / k) : 0.0,
                                 worstComponent,
                                 k > 0 ? std::sqrt(sum2 / (3.0 * k)) : 0.0,
                                 static_cast<double>(inputNumber(inputOrder, worstAtom)),
                                 static_cast<double>(ff->nEnergyCalls),
                                 static_cast<double>(ff->nGradCalls),
                                 static_cast<double>(ff->nHessCalls),
                                 0.0};
        w.reals("GRAD_INFO", 10, 1, PROP_REALS, info);
    }
    // Written even when the flag above suppresses the full gradient records.
    w.real("GNORM", gnorm);

    // Per-atom records.
    const TypeProperty* typeTable = typePropertyTable();
    auto typeOf = [&](int i) { return static_cast<size_t>(i) < ff->atomType.size() ? ff->atomType[i] : 0; };
    if (code != kFfSybyl && typeTable) {
        for (int r = 0; r < k; ++r) {
            const int t = typeOf(real[r]);
            // A type outside the table uses row 0 instead of reading out of bounds.
            const TypeProperty& p = typeTable[t >= 0 && t <= kMaxTypeNumber ? t : 0];
            // Half of A times the fourth root of the polarisability: A = 3 and alpha = 16 give 0.5
            // * 3 * 2 = 3. Raising a negative alpha to 0.25 would give NaN, so it is held at 0.
            work[r] = 0.5 * p.vdwA * std::pow(std::max(p.vdwAlpha, 0.0), 0.25);
        }
        w.reals("MM_VDWRAD", k, 1, PROP_ATOM_REALS, work.data());
    }
    if (!ff->atomType.empty()) {
        int highest = 0;
        for (int r = 0; r < k; ++r) {
            work[r] = typeOf(real[r]);
            highest = std::max(highest, typeOf(real[r]));
        }
        w.reals("MM_ATOM_TYPES", k, 1, PROP_ATOM_REALS, work.data());
        if (isMmffCode(code)) {
            // The single highest type decides for the whole molecule: 99 is still BASE, and 100 or
            // more is EXTENDED until it passes the largest extended type, where XTYPES begins.
            const char* cls =
                highest < 100 ? "BASE" : (highest > getMaxExtendedType() ? "XTYPES" : "EXTENDED");
            addPropToList(w.list, "MMFF94_CLASS", 1, 1, PROP_TEXT, nullptr, cls);
        }
    }
    bool anyDescription = false;
    // One block of fixed-width fields, padded with blanks and without separators; the extra
    // character holds the final terminator.
    std::vector<char> descriptions(static_cast<size_t>(std::max(k, 1)) * kFfTypeLabelWidth + 1, ' ');
    for (int r = 0; r < k; ++r) {
        const std::string t = typeLabelOf(*ff, real[r]);
        anyDescription = anyDescription || !t.empty();
        // Each label must fit its field. A longer one would run into the next atom's field or, for
        // the last atom, past the end of the buffer.
        std::memcpy(descriptions.data() + static_cast<size_t>(r) * kFfTypeLabelWidth, t.data(), t.size());
    }
    descriptions.back() = '\0';
    // When no atom has a description the record is left out instead of being written blank.
    if (anyDescription)
        addPropToList(w.list, "MM_ATOM_TDESC", k, kFfTypeLabelWidth, PROP_ATOM_TEXTS_FIXED, nullptr,
                      descriptions.data());
    // An empty array passes the size check when n is 0, hence the separate test on n.
    if (ff->atomFormalCharge.size() >= static_cast<size_t>(n) && n > 0) {
        for (int r = 0; r < k; ++r) work[r] = ff->atomFormalCharge[real[r]];
        w.reals("MM_FORMAL_CHARGE", k, 1, PROP_ATOM_REALS, work.data());
    }
    if (ff->atomCharge.size() >= static_cast<size_t>(n) && n > 0) {
        for (int r = 0; r < k; ++r) work[r] = ff->atomCharge[real[r]];
        w.reals("MM_CHARGE", k, 1, PROP_ATOM_REALS, work.data());
        // Dipole over every atom, dummies included.
        double dip[4] = {}, net = 0.0;
        // For a molecule with a net charge the dipole depends on the origin of coords, so it must
        // be compared in the same frame.
        for (int i = 0; i < n && coords; ++i) {
            for (int c = 0; c < 3; ++c) dip[c] += ff->atomCharge[i] * coords[3 * i + c];
            net += ff->atomCharge[i];
        }
        // Converted before the length is taken, so all four values are in debye. Charges of +0.4
        // at x = 1 and -0.4 at the origin give 0.4 * 4.8026, about 1.921.
        for (int c = 0; c < 3; ++c) dip[c] *= kDebyePerEAngstrom;
        dip[3] = std::sqrt(dip[0] * dip[0] + dip[1] * dip[1] + dip[2] * dip[2]);
        w.reals("MM_DIPOLE", 4, 1, PROP_REALS, dip);
        // Takes the first three values of the same array; the fourth, the length, goes out
        // separately as DIPOLE_MAG.
        w.reals("DIPOLE_VEC", 3, 1, PROP_REALS, dip);
        w.real("DIPOLE_MAG", dip[3]);
        if (mmPrintLevel(&mol) != 0) {
            printMsg("          Net Charge : %8.3f\n", zq::molecule::printedCharge(net));
            printMsg("       Dipole Moment : %8.3f Debye\n", dip[3]);
            printMsg("          components : %9.4f %9.4f %9.4f\n", dip[0], dip[1], dip[2]);
        }
    }
    if (isMmffCode(code)) {
        for (int r = 0; r < k; ++r) {
            int lp = 0;
            zq::molecule::getMmffLonePairs(&mol, real[r], &lp);
            work[r] = lp;
        }
        w.reals("MM_LP_COUNT", k, 1, PROP_ATOM_REALS, work.data());
    }
    if (fingerprint) {
        std::vector<double> fp(static_cast<size_t>(std::max(n, 1)));
        // Unlike the per-atom records above, this one has n rows, dummies included. The
        // fingerprint is indexed by record atom and must hold n entries; the rows go out in input
        // order.
        for (int k = 0; k < n; ++k) fp[k] = fingerprint[inputOrder[static_cast<size_t>(k)]];
        w.reals("MM_CHIRAL_FINGERPRINT", n, 1, PROP_REALS, fp.data());
    }
    if ((flags2 & kMm2BoxMask) == kMm2PeriodicBox) w.real("PBC_CUBE_SIZE:STATIC", mol.boxX);
    if (ff->geomStep >= 0 && coords) {
        double change[6] = {};
        // Of the six results, those at 0, 2 and 4 are recorded; QT repeats the torsion value.
        zq::molecule::calcIntCoordChangeFromStart(coords, &change[0], &change[1], &change[2], &change[3],
                                                  &change[4], &change[5], nullptr, ff);
        w.real("MAX_BOND_CHANGE", change[0]);
        w.real("MAX_ANGLE_CHANGE", change[2]);
        w.real("MAX_TORSION_CHANGE", change[4]);
        w.real("QT", change[4]);
    }
    if ((flags2 & kMm2Thermo) && !mol.hessian.empty())
        printMsg("WARNING: INTERNAL FREQUENCIES NOT IMPLEMENTED\n");

    // logP.
    if (flags2 & kMm2LogPTest) {
        // All four start as not computed, so a value the calculation leaves alone is not taken for
        // a result.
        double logP[4] = {kLogPNotComputed, kLogPNotComputed, kLogPNotComputed, kLogPNotComputed};
        calcCLogP(&mol, kLogPScratchPath, 0, mmPrintLevel(&mol), &logP[0], &logP[1], &logP[2], &logP[3]);
        // The results come in pairs, plain in 0 and 1, extended in 2 and 3, and the first of each
        // pair decides whether that pair was computed.
        const bool plain = logP[0] < kLogPComputedBelow, extended = logP[2] < kLogPComputedBelow;
        if (plain) w.reals("LOGP_MMFF94", 2, 1, PROP_REALS, logP);
        if (plain && extended) w.reals("LOGP_MMFF94_EXT", 2, 1, PROP_REALS, logP + 2);
        // The extended value is preferred when present. Without a plain value nothing is recorded,
        // even if an extended one exists.
        if (plain) w.real("LOGP_MMFF94_PRED", extended ? logP[2] : logP[0]);
    }

    if (flags2 & kMm2DumpXtra) writeDebugFiles(*ff, coords);
    // The self-tests only print, so they are skipped at print levels of 1 and below.
    if (mmPrintLevel(&mol) > 1 && !mol.propList->empty())
        runSelfTests(*ff, mol, coords, testName, mol.propList.get());
}

}  // namespace zq::driver
