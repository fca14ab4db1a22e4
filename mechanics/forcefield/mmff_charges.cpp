// MMFF94 partial charges, bond dipoles, van der Waals class pairs and per-atom solvation parameters.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_bonds_internal.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::getIcBondValue;
using zq::molecule::getIcNeighbours;
using zq::molecule::kIcMaxListed;
using zq::molecule::mmPrintLevel;
using zq::molecule::typeLabelOf;

namespace zq::forcefield {

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusNoSolvation = 1;
constexpr int kStatusBadData = 6;
constexpr int kStatusMemory = 12;

constexpr uint32_t kSolventMask = kMm2SolventMask;  // also the low bits of postSolventModel
constexpr int kSolvValues = 10;
constexpr double kDebyeToEAngstrom = 0.20819418284990962;
constexpr double kEAngstromToDebye = 4.803208169946397;
constexpr double kKcalFromCal = 0.002390057361376673;  // solvent method 1, third value
constexpr double kMilli = 0.001;                       // solvent methods 2 and 3, third and fourth values
constexpr double kChargeUnset = -99.9;                 // solvation charge below this: take the formal charge

// An index outside the table yields one shared default record, so callers can read the result
// without a range test. It is static, which keeps the returned reference valid after the call.
const TypeProperty& propsOf(const TypeProperty* props, int type) {
    static const TypeProperty kNone{};
    if (type < 0 || type >= kTypeTableSize) return kNone;
    return props[type];
}

std::vector<int> neighboursOf(const MmForceField& ff, int atom) {
    int list[kIcMaxListed + 1];
    int count = 0;
    // The connection table counts atoms from 1 while this file counts from 0, so the index goes in
    // with one added and comes back with one taken off. getIcBondValue, in contrast, is given
    // 0-based atoms.
    const int one = atom + 1;
    std::vector<int> out;
    if (getIcNeighbours(ff.icTable, &one, &count, list) == zq::molecule::kIcBadArgument) return out;
    // The clamp keeps the loop inside the list; entries outside 1..nAtoms are dropped, so callers
    // can index per-atom arrays with the result.
    count = std::min(count, kIcMaxListed);
    for (int m = 0; m < count; ++m)
        if (list[m] >= 1 && list[m] <= ff.nAtoms) out.push_back(list[m] - 1);
    return out;
}

// The electronegativity fallback: a pbci on another scale than the PBCI section's values.
double fallbackPbci(const TypeProperty& p) {
    // The minus sign puts the negative charge on the more electronegative atom. With values 3.5
    // for atom i and 2.5 for k the pair is -0.875 and -0.625, w is k minus i = 0.25, and
    // assignCharges subtracts it from atom i.
    return -0.25 * mmff_detail::electronegativity(p.element);
}

// The pbci of the two types of a bond without a CHG row, and how many of them are fallbacks. A type the PBCI
// section has no line for takes the fallback; a pbci of 0 on a line (CR, and the extended carbons made like
// it) is a value, except beside a fallback partner, where it is taken on the fallback's scale too, as it
// always was: a value of 0 against an electronegativity would turn the sign of a carbon's charge beside
// boron or germanium.
struct PbciPair {
    double i = 0.0, k = 0.0;
    int fallbacks = 0;
};
PbciPair pbciPair(const TypeProperty* props, int ti, int tk) {
    const TypeProperty& pi = propsOf(props, ti);
    const TypeProperty& pk = propsOf(props, tk);
    const bool anyFallback = !pi.pbciRow || !pk.pbciRow;
    PbciPair out;
    const auto take = [&](const TypeProperty& p) {
        // Pbci values 0 and -0.1, both from table lines, are used as they are with a count of 0.
        // If the partner has no line, the 0 is replaced as well and the count becomes 2.
        const bool fallback = !p.pbciRow || (anyFallback && p.pbci == 0.0);
        out.fallbacks += fallback ? 1 : 0;
        return fallback ? fallbackPbci(p) : p.pbci;
    };
    out.i = take(pi);
    out.k = take(pk);
    return out;
}

int typeOf(const MmForceField& ff, int atom) {
    return atom >= 0 && static_cast<size_t>(atom) < ff.atomType.size()
               ? ff.atomType[static_cast<size_t>(atom)]
               : 0;
}

// The index is not tested, so it must lie within the element array. Without that array every atom
// counts as having no element, and assignCharges then just copies the formal charges.
bool hasElement(const MmForceField& ff, int atom) {
    return ff.element && ff.element[atom] != 0;
}

int forceFieldCode(const MmForceField& ff) {
    return ff.molecule ? ff.molecule->options.forceFieldCode : 0;
}

// Partial charges (and for the polarisation model the bond dipoles).
int assignCharges(const TypeProperty* props, bool report, MmForceField* ff) {
    const MmffTermTables& tables = mmffTermTables();
    const int n = ff->nAtoms;
    // The polarisation arrays are not resized here: dipoles are written when the polarisation
    // model is chosen and both arrays already hold four slots per atom.
    const bool dipoles = forceFieldCode(*ff) == kFfMmffPolar &&
                         ff->polPartner.size() >= 4 * static_cast<size_t>(n) &&
                         ff->polScale.size() >= 4 * static_cast<size_t>(n);
    ff->atomCharge.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
    // The neighbour shares index q0 by atom, so a short array is filled up with zero charges
    // first. Entries already present are kept, and assignSolvation later reads the same array.
    if (ff->atomFormalCharge.size() < static_cast<size_t>(n))
        ff->atomFormalCharge.resize(static_cast<size_t>(n), 0.0);
    const std::vector<double>& q0 = ff->atomFormalCharge;

    if (report) printMsg("\nBond-Charge Increments\n");
    for (int i = 0; i < n; ++i) {
        const size_t iu = static_cast<size_t>(i);
        if (!hasElement(*ff, i)) {
            ff->atomCharge[iu] = q0[iu];
            continue;
        }
        const int ti = typeOf(*ff, i);
        const TypeProperty& pi = propsOf(props, ti);
        int bonded = 0;
        double sum = 0.0;
        for (int k : neighboursOf(*ff, i)) {
            const int tk = typeOf(*ff, k);
            const int value = getIcBondValue(ff->icTable, i, k);
            if (tk <= 0 || value == 0) continue;
            ++bonded;
            const int term =
                findBondTerm(i, k, ff->bondAtoms.data(), ff->nBondTerms, ff->atomFirstBond.data());
            const int bt = term >= 0 ? ff->bondClass[static_cast<size_t>(term)] : value;
            const TypeProperty& pk = propsOf(props, tk);
            const int row = mmff_detail::searchBondTable(tables.charges, ti, tk, bt, props, false);
            double w = 0.0;
            bool fromPbci = false;
            PbciPair pbci;
            int fallbacks = 0;
            if (row >= 0) {
                const double inc = tables.charges.value0[static_cast<size_t>(row)];
                // The increment is signed for the lower type number first, so the two ends see
                // opposite signs. With an increment of -0.28 the lower-typed atom gains +0.28 and
                // the other gets -0.28, which leaves the bond neutral.
                w = ti <= tk ? inc : -inc;
            } else {
                fromPbci = true;
                pbci = pbciPair(props, ti, tk);
                fallbacks = pbci.fallbacks;
                w = pbci.k - pbci.i;
                // For types above 99 an estimate that rests on a fallback is held within ±0.2.
                // Adding 10 marks the cap in the report: a count of 1 is printed as 11, 2 as 12.
                if (std::fabs(w) > 0.2 && (ti > 99 || tk > 99) && fallbacks > 0) {
                    w = w > 0.0 ? 0.2 : -0.2;
                    fallbacks += 10;
                }
                // A connection of value 5 at an x-class 5 atom moves 30 percent of the estimated
                // charge, so a w of 0.2 becomes 0.06.
                if (value == 5 && (pi.xClass == 5 || pk.xClass == 5)) w *= 0.3;
            }
            // A connection value below -1 weakens the transfer by its size: with -3, w is divided
            // by 3, while -1 leaves it unchanged.
            if (value < 0) w /= -value;
            // The neighbour hands over the fraction fcadj of its formal charge. In its own turn it
            // gives up the same amount per counted neighbour when its final charge is set: with
            // charge -1, fcadj 0.5 and one neighbour, it keeps -0.5 and passes on -0.5.
            const double share = pk.fcadj * q0[static_cast<size_t>(k)];
            sum += share - w;

            double dipole = 0.0;
            if (dipoles) {
                const MmffDipoleTable& d = tables.dipoles;
                // The first row that fits ends the scan, even when its dipole is 0, so a zero row
                // hides later rows for the same pair. Bond class -1 fits any class. Types are
                // compared in the row's order, which puts the dipole on the atom of the first
                // type.
                for (size_t e = 0; e < d.i.size(); ++e) {
                    if (d.i[e] != ti || d.j[e] != tk || (d.bondClass[e] != bt && d.bondClass[e] != -1))
                        continue;
                    if (d.dipole[e] != 0.0) {
                        int found = -1;
                        // The dipole must point at a bond term, listed with its atoms in either
                        // order; the term's index goes beside the partner atom. Each atom has one
                        // such entry, so a later neighbour with a dipole replaces it.
                        for (int b = 0; b < ff->nBondTerms; ++b) {
                            const int x = ff->bondAtoms[2 * static_cast<size_t>(b)];
                            const int y = ff->bondAtoms[2 * static_cast<size_t>(b) + 1];
                            if ((x == i && y == k) || (x == k && y == i)) {
                                found = b;
                                break;
                            }
                        }
                        if (found < 0) {
                            printMsg("inconsistenet dipole bond\n");
                            return kStatusBadData;
                        }
                        dipole = d.dipole[e] * kDebyeToEAngstrom;
                        ff->polScale[4 * iu] = dipole;
                        ff->polPartner[4 * iu] = k;
                        ff->polPartner[4 * iu + 1] = found;
                    }
                    break;
                }
            }

            if (report) {
                const std::string li = atomLabelOf(*ff, i), lk = atomLabelOf(*ff, k);
                printMsg(" %4s - %4s : %7.4f ", li.c_str(), lk.c_str(), w);
                if (share != 0.0)
                    printMsg("%7.4f ", pk.fcadj);
                else
                    printMsg("%7s ", "");
                printMsg(", q(%3d)= %7.4f ", i + 1, sum);
                if (fromPbci) printMsg("(%2d)  (%6.4f - %6.4f)", fallbacks, pbci.i, pbci.k);
                if (dipole != 0.0) printMsg(" D = %6.4f ", dipole * kEAngstromToDebye);
                printMsg("\n");
            }
        }
        // With four counted neighbours and fcadj 0.25 nothing of q0 is left on the atom; with none
        // counted it keeps all of it.
        ff->atomCharge[iu] = sum + (1.0 - bonded * pi.fcadj) * q0[iu];
    }
    return kStatusOk;
}

// The polarisation model's polarisabilities: each atom's type's alpha of the VDW table, the atomic
// polarisability that the buffered 14-7 term is built from (an atom without element takes none).
void assignPolarisabilities(const TypeProperty* props, MmForceField* ff) {
    const size_t n = static_cast<size_t>(std::max(ff->nAtoms, 0));
    if (forceFieldCode(*ff) != kFfMmffPolar || ff->polAlpha.size() < n) return;
    for (size_t i = 0; i < n; ++i) {
        const double alpha = propsOf(props, typeOf(*ff, static_cast<int>(i))).vdwAlpha;
        ff->polAlpha[i] =
            hasElement(*ff, static_cast<int>(i)) && std::isfinite(alpha) && alpha > 0.0 ? alpha : 0.0;
    }
}

// Van der Waals classes (distinct types in order of appearance) and their pair parameters.
void assignVdwPairs(const TypeProperty* props, bool report, MmForceField* ff) {
    const int n = ff->nAtoms;
    std::vector<int> classTypes;
    ff->vdwClass.assign(static_cast<size_t>(std::max(n, 1)), 0);
    for (int i = 0; i < n; ++i) {
        const int t = typeOf(*ff, i);
        // Class numbers follow first appearance: types 5, 1, 5, 6 give classes 0, 1, 0, 2.
        auto it = std::find(classTypes.begin(), classTypes.end(), t);
        if (it == classTypes.end()) {
            classTypes.push_back(t);
            it = classTypes.end() - 1;
        }
        ff->vdwClass[static_cast<size_t>(i)] = static_cast<int32_t>(it - classTypes.begin());
    }
    const int nc = static_cast<int>(classTypes.size());
    ff->nVdwClasses = nc;
    const size_t cells = static_cast<size_t>(std::max(nc, 1)) * static_cast<size_t>(std::max(nc, 1));
    ff->vdwRTable.assign(cells, 0.0);
    ff->vdwEpsTable.assign(cells, 0.0);
    ff->vdwPairTable.assign(3 * cells, 0.0);

    if (report) printMsg("\nPossible Vdw-Type Pairs:  eps*       Rij*  (Buffered 14-7)\n");
    int number = 0;
    for (int p = 0; p < nc; ++p) {
        // Filling starts at the diagonal, so cells with p greater than q stay zero, and a reader
        // has to put the lower class number first. With three classes the pair (1, 2) lands in
        // cell 5.
        for (int q = p; q < nc; ++q) {
            const int tp = classTypes[static_cast<size_t>(p)], tq = classTypes[static_cast<size_t>(q)];
            const TypeProperty& a = propsOf(props, tp);
            const TypeProperty& b = propsOf(props, tq);
            const double rii = a.vdwA * std::pow(a.vdwAlpha, 0.25);
            const double rjj = b.vdwA * std::pow(b.vdwAlpha, 0.25);
            double r = rii;
            bool donorAcceptor = false;
            if (p != q) {
                const double mean = 0.5 * (rii + rjj);
                // Once a donor takes part the plain mean is used, and a donor facing an acceptor
                // is flagged for the correction below. A pair of equal types skips this block and
                // keeps rii.
                if (a.vdwDA == 'D') {
                    r = mean;
                    donorAcceptor = b.vdwDA == 'A';
                } else if (b.vdwDA == 'D') {
                    r = mean;
                    donorAcceptor = a.vdwDA == 'A';
                } else {
                    // Unlike sizes push r above the mean. For 4.0 and 3.0, gamma is 1/7, the
                    // factor is 1.0434 and r is 3.652 instead of 3.5. The test on the sum avoids
                    // 0/0 when both distances are zero.
                    const double gamma = (rii + rjj) != 0.0 ? (rii - rjj) / (rii + rjj) : 0.0;
                    r = mean * (1.0 + 0.2 * (1.0 - std::exp(-12.0 * gamma * gamma)));
                }
            }
            const double denom = std::sqrt(a.vdwN != 0.0 ? a.vdwAlpha / a.vdwN : 0.0) +
                                 std::sqrt(b.vdwN != 0.0 ? b.vdwAlpha / b.vdwN : 0.0);
            const double r6 = std::pow(r, 6.0);
            double eps = (denom != 0.0 && r6 != 0.0)
                             ? 181.16 * a.vdwG * b.vdwG * a.vdwAlpha * b.vdwAlpha / denom / r6
                             : 0.0;
            // Applied after eps was computed from the unshortened r. Shrinking r first would raise
            // eps by 0.8 to the power -6, about 3.8 times.
            if (donorAcceptor) {
                eps *= 0.5;
                r *= 0.8;
            }
            const bool noneP = a.element == 0, noneQ = b.element == 0;
            // Two types without an element get a tiny fixed pair, which keeps eps and r above
            // zero. With one such type the computed values are reduced, so r = 3.5 becomes 0.175.
            if (noneP && noneQ) {
                eps = 1e-05;
                r = 0.001;
            } else if (noneP || noneQ) {
                eps *= 0.5;
                r *= 0.05;
            }
            const size_t cell = static_cast<size_t>(q) + static_cast<size_t>(nc) * static_cast<size_t>(p);
            ff->vdwRTable[cell] = r;
            ff->vdwEpsTable[cell] = eps;
            if (report) printMsg("%5d : %3d -%3d => %10.5f , %8.4f A\n", ++number, tp, tq, eps, r);
        }
    }
}

// Whether a solvent record applies to an atom; byElement tells a record of an atomic number.
bool solventRecordFits(const MmffSolventTable& s, size_t e, const MmForceField& ff, int atom,
                       bool& byElement) {
    const int type = typeOf(ff, atom);
    byElement = false;
    if (s.type[e] < 0) {
        byElement = ff.element && -s.type[e] == ff.element[atom];
        return byElement;
    }
    if (s.type[e] != type) return false;
    const std::string& label = s.label[e];
    if (label == "*") return true;
    const std::string own = typeLabelOf(ff, atom);
    const std::string ownWord = own.substr(0, own.find(' '));
    const std::string recordWord = label.substr(0, label.find(' '));
    return ownWord == recordWord;
}

// Per-atom solvation parameters; the count of atoms the table does not cover.
int assignSolvation(const TypeProperty* props, int method, bool report, MmForceField* ff) {
    const MmffSolventTable& s = mmffTermTables().solvation[mmffSolventSection(method)];
    const int n = ff->nAtoms;
    ff->solvAtomParams.assign(static_cast<size_t>(std::max(n, 1)) * kSolvValues, 0.0);
    const std::vector<double>& q0 = ff->atomFormalCharge;
    int unparameterised = 0;
    if (report) printMsg("\nSolvation Terms    Ri    pi     sigma\n");
    for (int i = 0; i < n; ++i) {
        double* v = &ff->solvAtomParams[static_cast<size_t>(i) * kSolvValues];
        // A negative radius marks "not set"; if no record brings one, the fallback below replaces
        // it.
        v[0] = -1.0;
        v[1] = 1.0;
        const int type = typeOf(*ff, i);
        const char* mark = "     ";
        bool matched = false;
        bool counted = false;
        if (type >= 0) {
            // The scan does not stop at a match: each fitting record overwrites all ten values, so
            // the last one in the table wins and its kind decides the mark.
            for (size_t e = 0; e < s.type.size(); ++e) {
                bool byElement = false;
                if (!solventRecordFits(s, e, *ff, i, byElement)) continue;
                matched = true;
                mark = byElement ? "  [a]" : "     ";
                // Slots beyond the record's end become 0, which in slot 8 counts as a given charge
                // of 0, not as unset.
                for (int m = 0; m < kSolvValues; ++m)
                    v[m] =
                        m < static_cast<int>(s.values[e].size()) ? s.values[e][static_cast<size_t>(m)] : 0.0;
            }
        }
        if (matched) {
            // The table keeps the file's units; they depend on the molecule's method.
            if (method == 1) {
                v[2] *= kKcalFromCal;
            } else if (method == 2 || method == 3) {
                v[2] *= kMilli;
                v[3] *= kMilli;
            }
        } else {
            ++unparameterised;
            counted = true;
        }
        // The radius is estimated as half the like-pair distance: A = 3.89 and alpha = 1.05 give
        // half of 3.938, or 1.969. This also applies to a record whose own radius is negative;
        // counted keeps an atom from being added twice to the result.
        if (v[0] < 0.0) {
            const TypeProperty& p = propsOf(props, type);
            v[0] = 0.5 * p.vdwA * std::pow(p.vdwAlpha, 0.25);
            mark = "  [x]";
            if (matched && !counted) {
                ++unparameterised;
                counted = true;
            }
        }
        if (method == 2 || method == 3) {
            const double formal = static_cast<size_t>(i) < q0.size() ? q0[static_cast<size_t>(i)] : 0.0;
            const bool element1 = ff->element && ff->element[i] == 1;
            const bool positiveNitrogen = ff->element && ff->element[i] == 7 && formal > 0.0;
            // A given charge stands, except that 0 on an atom with a formal charge is replaced by
            // that charge. Nitrogen with a positive formal charge is left at 0. Atoms without a
            // record arrive here too, since slot 8 starts at 0.
            if (v[8] >= kChargeUnset) {
                if (v[8] == 0.0 && formal != 0.0 && !positiveNitrogen) {
                    v[8] = formal;
                    mark = "  [c]";
                    if (!counted) {
                        ++unparameterised;
                        counted = true;
                    }
                }
            } else if (element1 && formal == 0.0) {
                v[8] = 0.0;
                const std::vector<int> nb = neighboursOf(*ff, i);
                int heavy = -1, heavyCount = 0;
                for (int k : nb) {
                    if (hasElement(*ff, k) && ff->element[k] != 1 && getIcBondValue(ff->icTable, i, k) > 0) {
                        heavy = k;
                        ++heavyCount;
                    }
                }
                // An uncharged hydrogen with an unset value takes part of the formal charge of its
                // single heavy neighbour: +1 on an atom with three hydrogens gives each 0.333.
                // With no or several heavy neighbours it stays 0.
                if (heavyCount == 1 && static_cast<size_t>(heavy) < q0.size() &&
                    q0[static_cast<size_t>(heavy)] != 0.0) {
                    int hydrogens = 0;
                    for (int m : neighboursOf(*ff, heavy))
                        if (ff->element && ff->element[m] == 1) ++hydrogens;
                    v[8] = q0[static_cast<size_t>(heavy)] / std::max(hydrogens, 1);
                }
            } else {
                v[8] = formal;
            }
        }
        if (report) {
            const std::string label = atomLabelOf(*ff, i);
            const std::string tl = typeLabelOf(*ff, i);
            printMsg("   %4s (%-5s )  %5.3f %5.3f %8.4f %7.4f", label.c_str(), tl.c_str(), v[0], v[1], v[2],
                     v[3]);
            for (int m = 4; m < kSolvValues; ++m) {
                if (v[m] == 0.0)
                    printMsg(" %5s", ".");
                else
                    printMsg(" %5.3f", v[m]);
            }
            printMsg("%s%s\n", mark, matched ? "" : " ?");
        }
    }
    if (report && n > 0)
        printMsg("   %d of %d atoms used. (%%%5.1f)\n", n - unparameterised, n,
                 100.0 * (n - unparameterised) / n);
    return unparameterised;
}

// The model off for this record only: the molecule keeps the user's choice for later jobs and saved inputs.
void switchRecordSolvationOff(MmForceField* ff) {
    ff->molFlags2 &= ~kSolventMask;
    ff->solvAtomParams.clear();
}

// Also clears the model bits in the molecule's options, so the change outlasts this record, unlike
// the function above. Used when atoms lack parameters and the warning is not ignored.
void switchSolvationOff(MmForceField* ff) {
    switchRecordSolvationOff(ff);
    if (ff->molecule) ff->molecule->options.postSolventModel &= ~static_cast<int32_t>(kSolventMask);
}

const char* solventName(int method) {
    return method == 1 ? "SASA_FG" : method == 2 ? "SM50R" : "SM50RCHEAP";
}

// The run's method comes first, and the molecule's own one is used when the run has none. A run
// whose section is absent loses its solvation with status ok; uncovered atoms are then judged by
// IGNORE_WARN and by whether the molecule has a model of its own.
int settleSolvation(const TypeProperty* props, uint32_t molFlags, MmForceField* ff) {
    const int runMethod = static_cast<int>(ff->molFlags2 & kSolventMask);
    const int ownMethod =
        ff->molecule ? (ff->molecule->options.postSolventModel & static_cast<int>(kSolventMask)) : 0;
    const MmffSolventTable* tables = mmffTermTables().solvation;
    const int level = mmPrintLevel(molFlags);
    if (runMethod == 0) {
        // A run without a solvent model still prepares the table of the molecule's own model: the final
        // solvation pass refreshes this record and needs it.
        if (mmffSolventSection(ownMethod) == 0 || tables[mmffSolventSection(ownMethod)].type.empty())
            return kStatusOk;
    } else if (mmffHasSolvationData(runMethod) != 1) {
        // Without the method's own section there is nothing to compute with: never run the model on made-up
        // values (nor on another method's).
        if (!ff->solvationMissing)
            printMsg(
                "Solvation parameters missing from the MMFF94 parameter file: solvation calculation ignored.\n");
        ff->solvationMissing = true;
        switchRecordSolvationOff(ff);
        return kStatusOk;
    }
    const int method = runMethod != 0 ? runMethod : ownMethod;
    if (runMethod != 0 && mmffSolventSection(ownMethod) != 0 &&
        mmffSolventSection(ownMethod) != mmffSolventSection(runMethod)) {
        // The final pass would run its model on this table of the other section's values; it skips such
        // a run, and the molecule keeps the user's choice.
        printMsg("Final solvation with %s needs other parameters than %s: final solvation ignored.\n",
                 solventName(ownMethod), solventName(runMethod));
    }
    const int missing = assignSolvation(props, method, level >= 3, ff);
    if (missing == 0) return kStatusOk;
    // With the flag set, the estimated radii and charges that assignSolvation stored stay in use
    // and the run goes on.
    const bool ignoreWarn = (ff->molFlags2 & kMm2IgnoreWarn) != 0;
    if (ignoreWarn) {
        if (level > 0) {
            printMsg("\n");
            printMsg("  Unparameterized atoms in solvation model.\n");
            if (level < 3) printMsg("  [Use PRINTLEV=3 to see more info]\n");
            printMsg("  ...Will continue setting missing terms to zero.\n");
        }
        return kStatusOk;
    }
    // The decision does not depend on the print level; only the hint about PRINTLEV does.
    printMsg("\n");
    printMsg("  Unparameterized atoms in solvation model.\n");
    if (level < 3) printMsg("  [Use PRINTLEV=3 to see more info]\n");
    // Without a model of the molecule's own, the solvent was asked for by the run itself, so it
    // ends with an error status. Otherwise solvation is dropped for both and the run continues.
    if (ownMethod == 0) {
        printMsg("  [Use the IGNORE_WARN keyword to override]\n");
        return kStatusNoSolvation;
    }
    printMsg("  ...Solvation calculation ignored.\n");
    printMsg("  ...Use the IGNORE_WARN keyword to override\n");
    switchSolvationOff(ff);
    return kStatusOk;
}

}  // namespace

namespace mmff_detail {

// The order is needed: assignCharges sizes the formal charge array that assignSolvation reads, and
// a failure there ends the setup. The inner handlers name the table that ran out of memory; the
// outer one covers charges and polarisabilities.
int setupChargesAndNonbonded(const TypeProperty* props, uint32_t& molFlags, MmForceField* ff) {
    const bool report = mmPrintLevel(molFlags) >= 3;
    try {
        int status = assignCharges(props, report, ff);
        if (status != kStatusOk) return status;
        assignPolarisabilities(props, ff);
        try {
            assignVdwPairs(props, report, ff);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate space for VDW tables\n");
            return kStatusMemory;
        }
        try {
            status = settleSolvation(props, molFlags, ff);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate space for SOLVENT tables\n");
            return kStatusMemory;
        }
        return status;
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond tables\n");
        return kStatusMemory;
    }
}

}  // namespace mmff_detail

}  // namespace zq::forcefield
