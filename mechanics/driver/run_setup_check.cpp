// The run set-up check: turns a molecule's keyword settings into a consistent run just before a calculation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/dynamics_limits.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/run_defaults.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

using zq::molecule::activeSearchType;
using zq::molecule::ffFamily;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::molecule::runDefaults;
using zq::molecule::RunDefaults;
using zq::molecule::searchMinimises;
using zq::molecule::FfTyping;

namespace zq::driver {

namespace {

enum : int { kReady = 0, kRefused = 1, kBadRanges = 4 };

constexpr double kMaxVdwRadius = 5.0;  // Å; the largest van der Waals radius the touch region must hold
constexpr double kNoCutoff = 2e32;     // Å; FARELECT at or above it means no electrostatic cut-off
constexpr double kFiniteCutoff = 2e16;
constexpr int kPinLegalLimit = 100;
constexpr int kCheckpointReals = 7;
constexpr int kFrozenTrackReals = 10;
constexpr int64_t kMaxCheckpointSlots = 100000;  // as many as MAX_CHECKPOINT= may ask for
constexpr double kScaleSteps[6] = {1.4, 1.35, 1.3, 1.2, 1.1, 1.0};
constexpr double kGenSteps[3] = {0.01, 1.0, 2.5};

void symmetryOff(uint32_t& f) {
    f |= kMmNoSymmetry;
    f &= ~kMmSecond;
}

// The ten range settings in the order of nbRanges, BUFFER as a fraction.
void rangeSettings(const MmOptions& o, double out[10]) {
    const double v[10] = {o.touchRange, o.nearRange,  o.farRange,      o.bufferPercent * 0.01,
                          o.vdwCutoff,  o.vdwCutoff2, o.farElectRange, o.farElect2Range,
                          o.gridStep,   o.gridAlpha};
    std::copy(v, v + 10, out);
}

// Copies the settings into effect when they differ; true when they did.
bool copyRanges(MmMolecule* mol) {
    double s[10];
    rangeSettings(mol->options, s);
    if (std::equal(s, s + 10, mol->nbRanges)) return false;
    std::copy(s, s + 10, mol->nbRanges);
    if (mol->forceField) std::copy(s, s + 10, mol->forceField->nbRanges);
    return true;
}

int checkRanges(const MmOptions& o) {
    int answer = kReady;
    const double b = o.bufferPercent * 0.01;
    const double widen = 1.0 + 2.0 * b;
    if (o.nearRange < o.touchRange * kMaxVdwRadius * widen) {
        printMsg("\nEnd of 'touch' region (%f VdW) is too large,\n", o.touchRange);
        printMsg("  beginning of 'near' region (%f A) is too small\n", o.nearRange);
        printMsg("  VdW cuttof must occur in near section\n");
        printMsg("  ..%f *5.0*(1+2*%f)\n", o.touchRange, b);
        printMsg("  ..   5.0 = Max. VdW radii\n");
        answer = kBadRanges;
    }
    if (o.nearRange * widen > o.farRange) {
        printMsg("\nEnd of 'near' region (%f VdW) is too large,\n", o.nearRange);
        printMsg("or beginning of 'far' region (%f A) is too small\n", o.farRange);
        answer = kBadRanges;
    }
    if (o.vdwCutoff > o.vdwCutoff2) {
        printMsg("\nVan-der-Wall cuttof region is incorrect [%f..%f]\n", o.vdwCutoff, o.vdwCutoff2);
        answer = kBadRanges;
    }
    if (widen * o.vdwCutoff2 > o.farRange) {
        printMsg("\nEnd of 'VdW-switching region' region (%f VdW) is too large,\n", o.vdwCutoff2);
        printMsg("or beginning of 'far' region (%f A) is too small\n", o.farRange);
        answer = kBadRanges;
    }
    return answer;
}

int settleElectrostaticRange(MmOptions& o) {
    if (o.farElectRange <= 0.0) {
        o.farElectRange = o.vdwCutoff;
        o.farElect2Range = o.vdwCutoff2;
    }
    if (o.farElectRange < kNoCutoff && o.farElect2Range >= kNoCutoff) {
        o.farElect2Range = o.farElectRange + 4.0;
    } else if (o.farElectRange >= kNoCutoff && o.farElect2Range < kNoCutoff) {
        if (o.farElect2Range - 4.0 > o.vdwCutoff2) {
            o.farElectRange = o.farElect2Range - 4.0;
        } else {
            o.farElectRange = o.vdwCutoff2 + 1.0;
            if (o.farElectRange >= o.farElect2Range)
                printMsg("\nElectrostatic cuttoff (%f) range is too close to the VdW (%f)\n",
                         o.farElect2Range, o.vdwCutoff2);
        }
    }
    if (o.farElectRange < 0.0 || o.farElectRange > o.farElect2Range) {
        printMsg("\nBeginning of the charge cuttof region (%f..%f) A) is invalid\n", o.farElectRange,
                 o.farElect2Range);
        return kBadRanges;
    }
    return kReady;
}

// Moves NOE constraints (kinds 6 and 7), in order, from the active list to the end of the parked list.
void parkNoeConstraints(MmMolecule* mol) {
    const int n = std::min(mol->nConstraints, static_cast<int>(mol->constraints.size()));
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        const MmConstraint c = mol->constraints[static_cast<size_t>(k)];
        if (c.kind == 6 || c.kind == 7) {
            mol->movedCons.resize(static_cast<size_t>(mol->nMovedCons));
            mol->movedCons.push_back(c);
            ++mol->nMovedCons;
        } else {
            mol->constraints[static_cast<size_t>(kept++)] = c;
        }
    }
    for (int k = kept; k < n; ++k) mol->constraints[static_cast<size_t>(k)] = MmConstraint{};
    mol->nConstraints = kept;
}

bool pinHeavyAtoms(MmMolecule* mol, int n) {
    if (mol->options.pinMode < 2 || n < 4 || !mol->pinnedAtoms.empty()) return true;
    bool legal = true;
    mol->nPinned = 0;
    if (mol->options.pinMode >= kPinLegalLimit) {
        printMsg("Illegal Pinning Mode [error=1]\n");
        legal = false;
    } else {
        for (int i = 0; i < n; ++i) {
            if (mol->atomicNumber[static_cast<size_t>(i)] <= 1) continue;
            mol->pinnedAtoms.push_back(i);
            const double* xyz = &mol->coords[3 * static_cast<size_t>(i)];
            const double data[8] = {xyz[0], xyz[1], xyz[2], mol->options.pinForce, 0.0, 0.0, 0.0, 0.0};
            mol->pinnedData.insert(mol->pinnedData.end(), data, data + 8);
            ++mol->nPinned;
        }
    }
    mol->options.pinMode = 1;
    return legal;
}

// Input number (1-based) of internal atom i, or 0 when the atom has none.
int inputNumber(const MmMolecule* mol, int i) {
    if (mol->atomMap.empty()) return i + 1;
    if (static_cast<size_t>(i) >= mol->atomMapInverse.size()) return 0;
    const int caller = mol->atomMapInverse[static_cast<size_t>(i)];
    return caller >= 0 ? caller + 1 : 0;
}

// FREEZE= counts atoms by their input numbers, which only the set-up knows: a range past the last atom, or over
// lines that made no atom, froze nothing (or less than it named) without a word. The keyword's own message.
bool frozenRangeNamesAtoms(const MmMolecule* mol, int n) {
    const MmOptions& o = mol->options;
    int lastNumber = 0, named = 0;
    for (int i = 0; i < n; ++i) {
        const int number = inputNumber(mol, i);
        lastNumber = std::max(lastNumber, number);
        if (number >= o.firstFrozenAtom && number <= o.lastFrozenAtom) ++named;
    }
    if (o.lastFrozenAtom > lastNumber) {
        printMsg(" Bad value for 'FREEZE=%d-%d': the molecule's atoms end at %d\n", o.firstFrozenAtom,
                 o.lastFrozenAtom, lastNumber);
        return false;
    }
    if (named == 0) {
        printMsg(" Bad value for 'FREEZE=%d-%d': those atom lines made no atom\n", o.firstFrozenAtom,
                 o.lastFrozenAtom);
        return false;
    }
    return true;
}

// " 'label' (n)" of an atom for the messages, n its 1-based index.
std::string atomName(MmMolecule* mol, int i) {
    const char* label = mol->labelWidth > 0 ? mmAtomLabel(mol, i) : nullptr;
    const std::string number = "(" + std::to_string(i + 1) + ")";
    if (!label || label[0] == '\0') return number;
    return "'" + std::string(label, strnlen(label, static_cast<size_t>(mol->labelWidth))) + "' " + number;
}

// The bonds of a dummy atom, by value: all, 0, -100, others (the last value and neighbour, their sum).
struct DummyBonds {
    int t = 0, z = 0, q = 0, m = 0, v = 0, p = -1;
    double s = 0.0;
};

DummyBonds dummyBonds(const MmMolecule* mol, int i) {
    DummyBonds d;
    int atom = i + 1;
    int count = 0;
    int list[zq::molecule::kIcMaxListed + 1] = {};
    zq::molecule::getIcNeighbours(mol->ic.get(), &atom, &count, list);
    for (int k = 0; k < count; ++k) {
        const int nb = list[k] - 1;
        const int value = zq::molecule::getIcBondValue(mol->ic.get(), i, nb);
        ++d.t;
        if (value == 0) {
            ++d.z;
        } else if (value == -100) {
            ++d.q;
        } else {
            ++d.m;
            d.v = value;
            d.p = nb;
            d.s += value == 5 ? 0.5 : value;
        }
    }
    return d;
}

// Element a dummy atom takes from its bonds under EXTEND.
int dummyElement(const MmMolecule* mol, const DummyBonds& d) {
    if (d.t == 0 || d.t == d.z) return 18;
    if (d.t == 1 && d.m == 1 && d.v > 0 && d.p >= 0) {
        switch (d.v) {
            case 1:
                return mol->atomicNumber[static_cast<size_t>(d.p)] >= 18 ? 17 : 1;
            case 2:
            case 5:
                return 8;
            case 3:
                return 7;
            case 4:
                return 82;
            default:
                return 1;
        }
    }
    if (d.m >= 4) return 40;
    if (d.s == 4.0) return 6;
    if (d.m == 3) return 7;
    if (d.m == 2) return 8;
    return 17;
}

int checkDummyAtoms(MmMolecule* mol, int n, uint32_t f) {
    for (int i = 0; i < n; ++i) {
        if (mol->atomicNumber[static_cast<size_t>(i)] != 0) continue;
        const DummyBonds d = dummyBonds(mol, i);
        if (d.m == 1 && d.v == 1 && d.z >= 2 && d.t == d.z + 1) continue;
        if (d.t == 1 && d.q == 1) continue;
        if (mol->dummyTypeBackup.empty()) mol->dummyTypeBackup = mol->atomicNumber;
        if (f & kMmFfFallback) {
            mol->atomicNumber[static_cast<size_t>(i)] = dummyElement(mol, d);
            continue;
        }
        printMsg(" Error: Dummy Atom %s not allowed\n", atomName(mol, i).c_str());
        return kRefused;
    }
    return kReady;
}

// A geometry no calculation can start from: a coordinate that is not finite or lies beyond any model (what
// the readers refuse, arriving here through the library or an archive), or two bonded atoms at one point,
// whose bond has no direction, so that no force ever moves them apart.
int checkGeometry(MmMolecule* mol, int n) {
    using zq::molecule::usableCoordinate;
    constexpr double kCoincident = 1e-4;  // Å
    for (int i = 0; i < n; ++i) {
        const double* xyz = &mol->coords[3 * static_cast<size_t>(i)];
        if (!std::all_of(xyz, xyz + 3, usableCoordinate)) {
            printMsg(" Error: Atom %s has coordinates that are not finite or beyond %g A\n",
                     atomName(mol, i).c_str(), zq::molecule::kMaxCoordinate);
            return kRefused;
        }
    }
    for (int i = 0; i < n && mol->ic; ++i) {
        if (mol->atomicNumber[static_cast<size_t>(i)] == 0) continue;
        int atom = i + 1, count = 0;
        int list[zq::molecule::kIcMaxListed + 1] = {};
        zq::molecule::getIcNeighbours(mol->ic.get(), &atom, &count, list);
        for (int k = 0; k < count; ++k) {
            const int j = list[k] - 1;
            if (j <= i || j >= n || mol->atomicNumber[static_cast<size_t>(j)] == 0) continue;
            const double* a = &mol->coords[3 * static_cast<size_t>(i)];
            const double* b = &mol->coords[3 * static_cast<size_t>(j)];
            const double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                              (a[2] - b[2]) * (a[2] - b[2]);
            if (d2 < kCoincident * kCoincident) {
                printMsg(" Error: Bonded atoms %s and %s lie at one point\n", atomName(mol, i).c_str(),
                         atomName(mol, j).c_str());
                return kRefused;
            }
        }
    }
    return kReady;
}

// 0, or kMmOutOfMemory after a message when the store cannot be had.
int makeCheckpointStore(MmMolecule* mol, uint32_t f) {
    if (mol->run.checkpointEvery <= 0) return 0;
    if (mol->run.maxCheckpoints != 0 && !mol->run.checkpointData.empty()) return 0;
    // No more slots than the run can fill: a large MAX_CHECKPOINT= must not reserve memory it never uses.
    const int64_t fillable = std::max<int64_t>(mol->options.optCycles, 0) / mol->run.checkpointEvery + 1;
    int64_t count = mol->run.maxCheckpoints != 0 ? std::min<int64_t>(mol->run.maxCheckpoints, fillable)
                                                 : mol->options.optCycles / mol->run.checkpointEvery;
    // Without a slot count a long run with short intervals asked for billions of slots: the ring keeps the
    // latest ones instead.
    if (count > kMaxCheckpointSlots) {
        printMsg("Keeping the latest %lld of %lld checkpoints (give a larger CHECKPOINT= to spread them)\n",
                 static_cast<long long>(kMaxCheckpointSlots), static_cast<long long>(count));
        count = kMaxCheckpointSlots;
    }
    count = std::max<int64_t>(count, 2);
    mol->run.maxCheckpoints = static_cast<int32_t>(count);
    const size_t records = static_cast<size_t>(count) * (static_cast<size_t>(std::max(mol->nAtoms, 0)) + 1);
    try {
        mol->run.checkpointData.assign(records * kCheckpointReals, 0.0);
        if (f & kMmTrackNbFrozenE)
            mol->run.checkpointExtra.assign(static_cast<size_t>(count) * kFrozenTrackReals, 0.0);
    } catch (const std::bad_alloc&) {
        mol->run.checkpointData.clear();
        mol->run.checkpointExtra.clear();
        printMsg("Unable to allocate memory for %lld checkpoints of %d atoms; give a larger CHECKPOINT= or a "
                 "smaller MAX_CHECKPOINT=\n",
                 static_cast<long long>(count), mol->nAtoms);
        return kMmOutOfMemory;
    }
    return 0;
}

// A conformer search whose final pruning method is not built (binning 1 to 9, surface area 12) is refused
// before it runs instead of failing after the whole search. Dry runs prune with method 0; profiles and
// periodic-box runs do not prune.
bool pruningNotBuilt(const MmMolecule* mol) {
    const int s = activeSearchType(mol);
    const bool prunes = s == 1 || s == 2 || s == 3 || s == 6 || s == 7;
    if (!prunes || (mol->flags3 & kMm3DryRun) || (mol->pbcSelector >= 90 && mol->pbcSelector <= 110))
        return false;
    if (mol->search.pruneMethod >= 1 && mol->search.pruneMethod <= 9) {
        printMsg("Pruning by binning area not implemented\n");
        return true;
    }
    if (mol->search.pruneMethod == 12) {
        printMsg("Pruning by surface area not implemented (b)\n");
        return true;
    }
    return false;
}

// A field strength with no field named, or a field of strength 0, would be left out of the run.
int checkFieldKeywords(const MmMolecule& mol) {
    const bool field = (mol.flags2 & kMm2ExternalField) != 0;
    if (!field && mol.options.fieldStrength != 0.0) {
        printMsg(
            "\n FIELD_STRENGTH= needs a field: give EXTERNAL_FIELD=GRAVITY or EXTERNAL_FIELD=ELECTRIC\n");
        return kRefused;
    }
    if (field && mol.options.methodText[0] != '\0') {
        printMsg("\n The external field acts in mechanics runs only: the method '%s' cannot take it\n",
                 mol.options.methodText);
        return kRefused;
    }
    if (field && mol.options.fieldStrength == 0.0) {
        printMsg("\n EXTERNAL_FIELD= needs a strength: give FIELD_STRENGTH= (not 0)\n");
        return kRefused;
    }
    return kReady;
}

// A field that pulls the whole molecule (gravity, or an electric field on an ion) leaves a minimisation no
// minimum unless walls, a frozen or a pinned atom hold the molecule: it would follow the fall until its
// cycles ran out. Such a minimisation is refused before it starts (f: the run's first flag word as checked).
int checkFieldMinimum(const MmMolecule& mol, uint32_t f, int n) {
    const uint32_t g = mol.flags2;
    if (!(g & kMm2ExternalField) || mol.options.fieldStrength == 0.0) return kReady;
    if (!(f & kMmOptimise) || (g & kMm2Dynamics)) return kReady;
    const bool pulled = mol.options.externalField == kFieldGravity ||
                        (mol.options.externalField == kFieldElectric && mol.totalCharge != 0);
    const bool frozen =
        (f & kMmFrozenAtoms) &&
        std::find(mol.atomMobility.begin(), mol.atomMobility.begin() + n, 0) != mol.atomMobility.begin() + n;
    if (!pulled || frozen || mol.nPinned > 0 || (g & kMm2BoxMask) == kMm2SoftWall) return kReady;
    printMsg(
        "\n The external field pulls the whole molecule along z and nothing holds it, so a minimisation\n"
        " has no minimum: give a box with walls (CUBE= or BOX_XYZ=) and their strength (WALL_EPS=: the\n"
        " default 0.0001 lets a molecule sink into the floor), freeze or pin an atom, or run a single\n"
        " point (NOOPT) or dynamics.\n");
    return kRefused;
}

// Requests a run would leave out without a word: frequencies in internal coordinates (MMTHERMO) outside a
// frequency run, and the frozen/moving interaction energy (TRACK_NB_FROZEN_E) where no method computes it
// (the cell method with a cut-off, and in dynamics a multi-step recipe). f: the run's first flag word.
int checkUnbuiltRequests(const MmMolecule& mol, uint32_t f) {
    const uint32_t g = mol.flags2;
    if ((g & kMm2Thermo) && !(f & kMmFrequencyMask)) {
        printMsg("\n MMTHERMO (frequencies in internal coordinates) is not built;\n"
                 " FREQ gives the frequencies in Cartesian coordinates\n");
        return kRefused;
    }
    if ((f & kMmTrackNbFrozenE) && (f & kMmFrozenAtoms)) {
        const bool cells = (g & kMm2NonbondedMethodMask) != 0 && mol.options.farElectRange < kFiniteCutoff;
        if (!cells || ((g & kMm2Dynamics) && mol.dynamics.multiStepRecipe == 0)) {
            printMsg("ERROR: partial frozen-nonfrozen energy not implemented\n");
            printMsg("Must use Grid with cuttofs & multistep recipie with approx. hess\n");
            return kRefused;
        }
    }
    return kReady;
}

// The minimiser is built for methods 0 and 100 to 199; another would leave every run without a minimisation
// (and, in a constrained run, without a word).
int checkPcgMethod(const MmMolecule& mol) {
    const int method = mol.options.pcgMethod;
    if (method == 0 || (method >= 100 && method <= 199)) return kReady;
    printMsg("New PCG alogrithms not yet implemented\n");
    printMsg(" PCGMETHOD=%d: the minimiser is built for 0 and 100 to 199 only\n", method);
    return kRefused;
}

// A dynamics run's time step within the keyword rows' range, and its cycle limit (the number the step loop
// counts to) within what the step counter holds: SIM_TIME= over a tiny step once asked for more steps than
// any run could finish, and the run went on to write hundreds of gigabytes.
int checkDynamicsSteps(const MmMolecule& mol) {
    if (!(mol.flags2 & kMm2Dynamics)) return kReady;
    const double step = mol.options.timeStep;
    if (!(step >= kMinTimeStepPs && step <= kMaxTimeStepPs)) {
        printMsg("\n The dynamics time step %g fs lies outside %g to %g fs (TIME_STEP=)\n", step * 1000.0,
                 kMinTimeStepPs * 1000.0, kMaxTimeStepPs * 1000.0);
        return kRefused;
    }
    if (mol.maxCycles <= kMaxDynamicsCycles) return kReady;
    const std::string asked = std::to_string(mol.maxCycles) + (mol.maxCycles == INT32_MAX ? " or more" : "");
    printMsg(
        "\n Dynamics of %s steps at a time step of %g fs is more than the step counter holds (%d):\n"
        " give a longer TIME_STEP=, a shorter SIM_TIME= or a smaller OPTCYCLE=\n",
        asked.c_str(), step * 1000.0, kMaxDynamicsCycles);
    return kRefused;
}

// The atoms a frozen range (FROZEN_ATOMS=) and THAW_NON_HS hold; false when the range names no atoms.
bool holdFrozenAtoms(MmMolecule* mol, uint32_t f, int n) {
    const MmOptions& o = mol->options;
    if ((f & kMmFrozenAtoms) && o.firstFrozenAtom > 0) {
        if (!frozenRangeNamesAtoms(mol, n)) return false;
        for (int i = 0; i < n; ++i) {
            const int number = inputNumber(mol, i);
            if (number == 0 || number < o.firstFrozenAtom || number > o.lastFrozenAtom) continue;
            if (mol->atomMobility[static_cast<size_t>(i)] != 0) mol->atomMobility[static_cast<size_t>(i)] = 0;
        }
    }
    if ((f & kMmOptProcedureMask) == kMmOptThawNonHs) {
        for (int i = 0; i < n; ++i)
            if (mol->atomicNumber[static_cast<size_t>(i)] > 1) mol->atomMobility[static_cast<size_t>(i)] = 0;
    }
    return true;
}

// A run with every atom held has nothing to optimise (and frees them all); one with none held is no partial
// one.
void settleFrozenFlag(MmMolecule* mol, uint32_t& f, int n) {
    if (!(f & kMmFrozenAtoms)) return;
    const int free = static_cast<int>(std::count_if(mol->atomMobility.begin(), mol->atomMobility.begin() + n,
                                                    [](int32_t m) { return m != 0; }));
    if (free == 0) {
        f &= ~(kMmOptimise | kMmFrozenAtoms);
        std::fill(mol->atomMobility.begin(), mol->atomMobility.begin() + n, 1);
    } else if (free == n) {
        f &= ~kMmFrozenAtoms;
    }
}

// An optimisation's (or a dynamics run's) procedure, cycle limit and constraint use, or a single point's
// release of them.
void fillProcedure(MmMolecule* mol, const RunDefaults& defaults, uint32_t& f, uint32_t g) {
    const MmOptions& o = mol->options;
    if (!(f & kMmOptimise) && !(g & kMm2Dynamics)) {
        f &= ~kMmOptProcedureMask;
        if (o.checkHess == 0) {
            f &= ~kMmApplyConstraints;
        } else if (f & kMmApplyConstraints) {
            printMsg("WARNING: Energy reported includes constraint energy.\n");
            printMsg("         For debugging (CHECK_HESS) purposes only.\n");
        }
        mol->maxCycles = 0;
        return;
    }
    mol->maxCycles = defaults.maxCycles;
    f = (f & ~static_cast<uint32_t>(kMmOptProcedureMask)) | defaults.procedure;
    if ((f & kMmApplyConstraints) && !(g & kMm2HonorNoes)) parkNoeConstraints(mol);
    const bool thaw = (f & kMmOptProcedureMask) == kMmOptThaw;
    if (thaw) {
        if (!(f & kMmNoSymmetry)) f |= kMmSecond | kMmNoSymmetry;
        f |= kMmApplyConstraints;
    }
    if ((f & kMmApplyConstraints) && mol->nConstraints == 0 && mol->nPinned == 0) f &= ~kMmApplyConstraints;
    if (!(f & kMmNoSymmetry) && (f & (kMmFrozenAtoms | kMmApplyConstraints))) {
        symmetryOff(f);
        if (mmPrintLevel(f) != 0)
            printMsg("\n     Turning Off Symmetry, Can't use with partial minimization\n");
    }
    // THAW= counts the temporary constraints at the end of the list; all or more makes none temporary.
    if (thaw) mol->consFixedCount = o.consBase != 0 && o.consBase < mol->nConstraints ? o.consBase : 0;
}

// The far-field methods: the ones run as another, the force field they need and their cut-offs.
int checkNonbondedMethod(MmOptions& o, uint32_t& f, uint32_t& g) {
    if (!(g & kMm2NonbondedMethodMask)) return kReady;
    // Methods 2 and 5 (plain FARMPM among them) never had touching and near classes of their own: they run as
    // method 1 rather than leave those classes out.
    const uint32_t method = g & kMm2NonbondedMethodMask;
    if (method == kMm2FarMpm2 || method == kMm2FarMpm5)
        g = (g & ~static_cast<uint32_t>(kMm2NonbondedMethodMask)) | kMm2FarMpm1;
    if (!ffFamily(o.forceFieldCode).unbuffered()) {
        printMsg("WARNING! 6-12 1/r force-field must be used with the\n");
        printMsg("         multipole method of nonbonded terms.\n");
        printMsg("         Turning MMFF94_UB on. (MMFF94 with unbuffered non-bonded\n");
        o.forceFieldCode = kFfMmffUb;
        f |= kMmFfFallback;
        g |= kMm2FfVariant;
    }
    if (o.farElectRange < kFiniteCutoff) {
        // With a cut-off the cell driver computes the energy, and it has no multipole far field: it would
        // refuse every evaluation.
        if (method == kMm2FarMpm3 || method == kMm2FarMpm4) {
            printMsg("Multipole expansion not valid with NB-cuttofs\n");
            return kRefused;
        }
        if (o.vdwCutoff2 > o.farElectRange) {
            printMsg("WARNING! Using grid methods the VdW cuttof must\n");
            printMsg("         be less than elecrostatic cutoff region.\n");
            printMsg("         %5.8f is not less than %5.8f\n\n", o.vdwCutoff2, o.farElectRange);
            return kRefused;
        }
        f |= kMmNoTermZmat;
    }
    return kReady;
}

// A box run's edges (a previous run's final box when the input gave none) and its long-range cut-off.
int checkBox(MmMolecule* mol, uint32_t g) {
    if (!(g & kMm2BoxMask)) return kReady;
    const MmOptions& o = mol->options;
    if (!(mol->boxX * mol->boxY * mol->boxZ > 0.0)) {
        const double previous =
            mol->boxX == -1.0 ? getPropReal("MM_FINAL_BOX_SIZE", 1, 1, 1, mol->propList.get()) : 0.0;
        if (previous > 0.0) {
            printMsg(" Using previous box_size = %f\n", previous);
            mol->boxX = mol->boxY = mol->boxZ = previous;
        } else {
            printMsg("ERROR: no BOX info found\n");
            return kRefused;
        }
    }
    const double smallest = std::min({mol->boxX, mol->boxY, mol->boxZ});
    if ((g & kMm2BoxMask) == kMm2PeriodicBox && o.farElectRange < kFiniteCutoff &&
        o.farElect2Range > 0.5 * smallest) {
        printMsg("ERROR:  When using PBC the long range cutoff (%f) must\n", o.farElect2Range);
        printMsg("        be less than 1/2 the box width (%f)\n", smallest);
        return kRefused;
    }
    return kReady;
}

}  // namespace

int checkMmSetup(MmMolecule* mol) {
    if (!mol) return kRefused;
    uint32_t f = mol->flags;
    uint32_t g = mol->flags2;
    MmOptions& o = mol->options;
    // Atoms the per-atom arrays really hold, so that a damaged count never leads outside them.
    const int n = std::max(
        0, std::min({mol->nAtoms, mol->maxAtoms, static_cast<int>(mol->atomicNumber.size()),
                     static_cast<int>(mol->atomMobility.size()), static_cast<int>(mol->coords.size() / 3)}));
    int answer = kReady;

    // A search's constraints, NOEs and pins are kept as an optimisation's, whatever word named the search.
    if (searchMinimises(mol)) f |= kMmOptimise;
    if ((g & kMm2TypeAtoms) && (f & kMmOptimise)) f &= ~(kMmOptimise | kMmFrozenAtoms);
    if ((f & kMmOptimise) && (f & kMmDefZero)) {
        printMsg("OPT AND DEFZERO keywords cannot be combined\n");
        if (!(g & kMm2IgnoreWarn)) return kRefused;
        printMsg(" ...continueing because of IGNORE_WARN keyword\n");
    }
    if (pruningNotBuilt(mol)) return kRefused;
    if (checkFieldKeywords(*mol) != kReady || checkPcgMethod(*mol) != kReady) return kRefused;
    if (o.d0Mode != 0) {
        f |= kMmMaintainD0;
    } else {
        f &= ~static_cast<uint32_t>(kMmMaintainD0);
    }
    if (mol->nConstraints != 0 && mol->nInputConstraints == 0) mol->nInputConstraints = mol->nConstraints;
    if (o.forceFieldCode == kFfNotChosen) {
        o.forceFieldCode = kFfMmff94;
        f |= kMmFfFallback;
        g |= kMm2FfVariant;
    }

    if (!(f & kMmNoSymmetry)) {
        if (n > o.maxSymAtoms) {
            symmetryOff(f);
            if (mmPrintLevel(f) != 0) {
                printMsg("\n     Turning Off Symmetry, Too many atoms (%d>%d)\n", n, o.maxSymAtoms);
                printMsg("     Override with MAXSYMATOMS=%d\n", n);
            }
        }
        if (activeSearchType(mol) >= 1 && activeSearchType(mol) <= 3) symmetryOff(f);
    }

    if (!holdFrozenAtoms(mol, f, n)) return kRefused;
    if (!pinHeavyAtoms(mol, n)) answer = kRefused;
    settleFrozenFlag(mol, f, n);

    const RunDefaults defaults = runDefaults(o, n, f, mol->maxCycles);
    fillProcedure(mol, defaults, f, g);
    if (checkDynamicsSteps(*mol) != kReady) return kRefused;

    bool rangesChanged = copyRanges(mol);
    if (checkRanges(o) != kReady) answer = kBadRanges;
    if (settleElectrostaticRange(o) != kReady) answer = kBadRanges;
    if (copyRanges(mol)) rangesChanged = true;

    if (checkNonbondedMethod(o, f, g) != kReady || checkBox(mol, g) != kReady) return kRefused;

    if (!(f & kMmApplyConstraints)) mol->nConstraints = 0;
    // A field along z breaks the point group, and the standard orientation would turn the molecule in it.
    if (g & (kMm2Dynamics | kMm2SolventHigh | kMm2ExternalField)) symmetryOff(f);
    if (checkFieldMinimum(*mol, f, n) != kReady || checkUnbuiltRequests(*mol, f) != kReady) return kRefused;
    if (!(f & kMmNoTermZmat) && (!(f & kMmOptimise) || (f & kMmFrequencyMask))) f |= kMmNoTermZmat;
    if (makeCheckpointStore(mol, f) != 0) return kMmOutOfMemory;

    if (ffFamily(o.forceFieldCode).typing == FfTyping::kMm4External && (f & kMmOptimise)) {
        if ((f & kMmOptProcedureMask) == kMmOptThaw) {
            printMsg("DEBUG: Thaw not available for MM4_EXT\n");
            f &= ~kMmOptProcedureMask;
        }
        if (f & kMmApplyConstraints) {
            printMsg("DEBUG: no constrainted available for MM4_EXT\n");
            f &= ~kMmApplyConstraints;
        }
    }
    const int search = activeSearchType(mol);
    if ((search == 1 || search == 2 || search == 3 || search == 6) && o.methodText[0] != '\0')
        mol->confEngineMode = (mol->flags3 & kMm3NoMechPreopt) ? -1 : 1;
    if (search == 5) {
        for (int k = 0; k < 3; ++k)
            if (!(mol->genSteps[k] > 0.0)) mol->genSteps[k] = kGenSteps[k];
    }
    o.gradientTolerance = defaults.gradientTolerance;
    o.energyTolerance = defaults.energyTolerance;
    if (!(o.scaleSteps[0] > 0.0)) std::copy(kScaleSteps, kScaleSteps + 6, o.scaleSteps);

    mol->flags = f;
    mol->flags2 = g;

    if (!mol->forceField && checkDummyAtoms(mol, n, f) != kReady) return kRefused;
    if (checkGeometry(mol, n) != kReady) return kRefused;
    if (rangesChanged && mol->forceField) {
        MmForceField& ff = *mol->forceField;
        using namespace zq::nonbonded;
        if (!ff.vdwRTable.empty())
            buildVdwPairTable(ff.nVdwClasses, ff.vdwRTable.data(), ff.vdwEpsTable.data(),
                              ff.vdwPairTable.data(), ff.nbRanges[kVdwSwitchOn], ff.nbRanges[kVdwCutoff], ff);
    }
    return answer;
}

}  // namespace zq::driver
