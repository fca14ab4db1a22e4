// Constraint values against the present coordinates, the constraint report, and the strengthening of
// unmet constraints for the next minimisation.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mechanics/driver/opt_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::driver {

namespace {

using zq::units::kDegPerRad;
constexpr int kThaw = kMmOptThaw;

double distance(const double* x, int a, int b) {
    return zq::geometry::getDistance(x + 3 * a, x + 3 * b);
}

double angleRad(const double* x, int a, int b, int c) {
    return zq::geometry::getAngle(x + 3 * a, x + 3 * b, x + 3 * c);
}

double dihedralRad(const double* x, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(x + 3 * a, x + 3 * b, x + 3 * c, x + 3 * d);
}

// Takes an index counted from zero. Without a force field, or when its label is empty, the name
// falls back to the number counted from 1, so index 0 prints as "1".
std::string label(const MmForceField* ff, const MmMolecule* mol, int atom) {
    if (ff) {
        std::string s = atomLabelOf(*ff, atom);
        if (!s.empty()) return s;
    }
    (void)mol;
    return std::to_string(atom + 1);
}

}  // namespace

// Atom indices count from zero, and indices that a kind does not use are ignored. Kinds 1 and 6
// give a distance in the units of the coordinates, the other handled kinds give degrees, and a
// kind without a case gives 0.
double calcConstraintValue(const double* coords, int a, int b, int c, int d, int kind) {
    switch (kind) {
        case 1:
        case 6:
            return distance(coords, a, b);
        case 2:
            return angleRad(coords, a, b, c) * kDegPerRad;
        case 3:
            return dihedralRad(coords, a, b, c, d) * kDegPerRad;
        case 8:
        case 9: {
            double t = dihedralRad(coords, a, b, c, d) * kDegPerRad;
            if (t < 0.0) {
                if (kind == 9) return t;
                t = -t;
                // For kind 8 the fold measures the tilt from the nearest planar arrangement and
                // keeps the sign: -170 becomes -10 and -30 stays -30.
                return -(t < 90.0 ? t : 180.0 - t);
            }
            // Positive dihedrals fold the same way, so 170 becomes 10 and cis and trans both count
            // as planar.
            return t < 90.0 ? t : 180.0 - t;
        }
        default:
            return 0.0;
    }
}

// One pass measures, judges, strengthens and prints. Judging and strengthening go on when printing
// is off, so a call can change the constraints and pin data without any output. The return value
// is the number of constraints of unknown kind; unmet and moved may be null.
int printMmConstraints(MmMolecule* mol, const MmForceField* ff, int mode, int limit, int step, int tries,
                       int nCons, int nCons0, int* unmet, int* moved) {
    // The results are cleared before the null check, so a caller reads zeros even when there is no
    // molecule.
    if (unmet) *unmet = 0;
    if (moved) *moved = 0;
    if (!mol) return 0;
    const bool out = mmPrintLevel(mol) != 0;
    const double* x = mol->coords.data();
    if (out) {
        printMsg(tries == -99 ? "\n\n  Original constrain values:\n" : "\n\n  Constraint final values:  \n");
        printMsg("                                         |  current  (   Goal  )\n");
    }
    // Counts how often each atom has been part of a strengthening in this pass, so that several
    // stiffened constraints do not pile up on one atom.
    std::vector<int> counter(static_cast<size_t>(std::max(mol->nAtoms, 0)), 0);
    // Taken from the caller's tries before the thaw branch overwrites it. The strength grows
    // tenfold per try: 10 for try 0, 100 for try 1, 1000 for try 2.
    const double g = std::pow(10.0, tries + 1);
    double f = mol->options.baseTolerance * 2000.0 * 0.333;
    const bool thaw = mode == kThaw;
    // The later half of a thaw accepts looser values: with limit 10 this starts at try 6. It too
    // must read tries before it is reset below.
    if (thaw && tries > (limit + 1) / 2) f *= 50.0;
    // Squared because it is compared with squared deviations. With a base tolerance of 0.001, f is
    // 0.666, and the limits come to about 0.00009 for distances, 0.021 degrees for angles and
    // 0.067 degrees for dihedrals.
    const double T = f * f;
    int count = nCons;
    // From step 2 on the loop covers nCons0 entries, so constraints already released still get a
    // line. A negative tries keeps distances, dihedrals and pins from being counted as unmet.
    if (thaw) {
        if (step < 2) {
            tries = -1;
        } else if (step == 2) {
            count = nCons0;
            tries = -1;
        } else {
            count = nCons0;
            tries = std::max(tries, 0);
        }
    }
    count = std::min(count, static_cast<int>(mol->constraints.size()));
    const int temp = tempConstraintCount(mol);
    int u = 0, failed = 0, unknown = 0;
    auto lab = [&](int a) { return label(ff, mol, a); };
    // Stored atom numbers count from 1, so an unset 0 turns into -1 and is refused here. A
    // constraint with a bad atom is skipped without being counted or printed.
    auto ok = [&](int a) { return a >= 0 && a < mol->nAtoms; };
    for (int j = 0; j < count; ++j) {
        MmConstraint& c = mol->constraints[static_cast<size_t>(j)];
        const int a = c.atoms[0] - 1, b = c.atoms[1] - 1, cc = c.atoms[2] - 1, d = c.atoms[3] - 1;
        // A reference, so a new strength lands in the molecule itself. Strengthening replaces only
        // values of zero or below; a positive one is left as it is.
        double& sigma = c.violationMark;  // the constraint's strength ("sigma")
        bool flagged = false;
        const char* state = nullptr;
        // A constraint the thaw released is reported, not judged: nothing holds it any more.
        const bool judged = !(thaw && step > 2 && j >= nCons);
        switch (c.kind) {
            case 1:
            case 6: {
                if (!ok(a) || !ok(b)) continue;
                const double v = distance(x, a, b);
                double dev = v - c.target;
                // Kind 6 is an upper bound: with a target of 5.0, a distance of 4.2 deviates by 0
                // and one of 5.3 by 0.3.
                if (c.kind == 6) dev = std::max(dev, 0.0);
                if (judged && tries >= 0 && dev * dev > 2e-8 * T) {
                    ++u;
                    flagged = true;
                    if (sigma <= 0.0 && counter[a] < 2 && counter[b] < 2) {
                        sigma = -5.0 * g;
                        ++counter[a];
                        ++counter[b];
                    }
                }
                if (out) {
                    if (c.kind == 1)
                        printMsg("    Bond length: %-4s %-4s            r  = %9.4f (%9.4f)", lab(a).c_str(),
                                 lab(b).c_str(), v, c.target);
                    else
                        printMsg("    NOE distance %-4s %-4s            r  = %9.4f (<%8.4f)", lab(a).c_str(),
                                 lab(b).c_str(), v, c.target);
                }
                break;
            }
            case 2: {
                if (!ok(a) || !ok(b) || !ok(cc)) continue;
                const double v = angleRad(x, a, b, cc) * kDegPerRad;
                const double dev = v - c.target;
                if (judged && dev * dev > 0.001 * T) {
                    flagged = true;
                    // The count is shared by all kinds. Up to try 1 an angle is strengthened only
                    // if nothing earlier in the list was unmet; from try 2 on that condition falls
                    // away. Only the two end atoms are charged.
                    const int before = u++;
                    if (sigma <= 0.0 && tries >= 0 && (tries > 1 || before == 0) && counter[a] < 2 &&
                        counter[cc] < 2) {
                        sigma = -2.0 * g;
                        ++counter[a];
                        ++counter[cc];
                    }
                }
                if (out)
                    printMsg("    Bond angle : %-4s %-4s %-4s       th =  %7.3f  ( %7.3f )", lab(a).c_str(),
                             lab(b).c_str(), lab(cc).c_str(), v, c.target);
                break;
            }
            case 3:
            case 8:
            case 9: {
                if (!ok(a) || !ok(b) || !ok(cc) || !ok(d)) continue;
                double v, dev;
                if (c.kind == 3) {
                    v = dihedralRad(x, a, b, cc, d) * kDegPerRad;
                    dev = std::fabs(v - c.target);
                    // Takes the short way round the circle: -175 against a target of 175 differs
                    // by 350, which becomes 10.
                    if (dev > 180.0) dev = 360.0 - dev;
                } else {
                    v = calcConstraintValue(x, a, b, cc, d, c.kind);
                    if (c.kind == 9) v = std::fabs(v);
                    dev = v - c.target;
                }
                // With no temporary constraints on record, each dihedral or plane counts as
                // temporary. Otherwise it is those already released and the last temp of the first
                // nCons0: with nCons0 = 6 and temp = 2, indices 4 and 5.
                const bool temporary = temp == 0 || j >= nCons || j >= nCons0 - temp;
                if (thaw && temporary) {
                    if (step < 2) {
                        state = "  Initial\n";
                        // The first thaw step starts each temporary dihedral with the same weak
                        // strength, whatever was there before.
                        sigma = -0.03;
                    } else if (step == 2) {
                        state = "  Relaxed\n";
                    } else if (dev > 90.0) {
                        // After release the drift from the target is graded: 95 degrees is a
                        // failure, 60 a distortion, 40 a normal removal. Only failures are
                        // counted, and they reach the caller through moved.
                        state = " !Failed!\n";
                        ++failed;
                    } else if (dev > 55.0) {
                        state = " Distort!\n";
                    } else {
                        state = "  Removed\n";
                    }
                } else if (tries >= 0 && dev * dev > 0.01 * T) {
                    flagged = true;
                    const int before = u++;
                    // Dihedrals wait longest: before try 4 one is strengthened only when nothing
                    // earlier was unmet. They also get the smallest factor, 1 against 2 for angles
                    // and 5 for distances.
                    if (sigma <= 0.0 && (tries > 3 || before == 0) && counter[a] < 2 && counter[d] < 2) {
                        sigma = -g;
                        ++counter[a];
                        ++counter[d];
                    }
                }
                if (out) {
                    if (c.kind == 3)
                        printMsg("    Dihedral   : %-4s %-4s %-4s %-4s  th = %7.2f   (%7.2f  )",
                                 lab(a).c_str(), lab(b).c_str(), lab(cc).c_str(), lab(d).c_str(), v,
                                 c.target);
                    else
                        printMsg("    Plane(Dih) :(%-4s %-4s)%-4s:%-4s  th = %7.2f   (%7.2f  )",
                                 lab(a).c_str(), lab(b).c_str(), lab(cc).c_str(), lab(d).c_str(), v,
                                 c.target);
                }
                break;
            }
            case 4: {
                if (!ok(a) || !ok(b) || !ok(cc) || !ok(d)) continue;
                if (out) {
                    // The three angles around atom b add up to 360 degrees when the centre is flat
                    // and to about 328 when it is tetrahedral. This kind is shown but never
                    // judged.
                    const double sum =
                        (angleRad(x, a, b, cc) + angleRad(x, a, b, d) + angleRad(x, cc, b, d)) * kDegPerRad;
                    printMsg("    Planar     : %-4s %-4s %-4s %-4s  th = %8.3f (sum of angles)\n",
                             lab(a).c_str(), lab(b).c_str(), lab(cc).c_str(), lab(d).c_str(), sum);
                }
                // The line above already ended itself, so the shared line ending after the switch
                // must be skipped.
                continue;
            }
            default:
                ++unknown;
                if (out) printMsg("Warning: unknown constraint type in printout [%d]\n", c.kind);
                continue;
        }
        if (out) printMsg("%s", state ? state : flagged ? "  *\n" : "\n");
    }
    // Pinned atoms: 8 values each, the target point, the radius and the force constant first.
    const int pins = std::min(
        mol->nPinned, static_cast<int>(std::min(mol->pinnedAtoms.size(), mol->pinnedData.size() / 8)));
    // Pinned atom indices already count from zero, unlike the constraint atoms. The loop bound is
    // the smallest of the stated count and what both arrays can hold.
    for (int p = 0; p < pins; ++p) {
        const int a = mol->pinnedAtoms[static_cast<size_t>(p)];
        if (!ok(a)) continue;
        double* pin = &mol->pinnedData[8 * static_cast<size_t>(p)];
        double r2 = 0.0;
        for (int k = 0; k < 3; ++k) r2 += (x[3 * a + k] - pin[k]) * (x[3 * a + k] - pin[k]);
        const double r = std::sqrt(r2);
        // Inside the radius there is no deviation: with radius 0.5, an atom 0.7 away is out by
        // 0.2. Any excess counts as unmet, with no tolerance applied.
        const double dev = std::max(0.0, r - pin[3]);
        bool flagged = false;
        if (tries >= 0 && dev > 0.0) {
            ++u;
            flagged = true;
            // The limit of 3 leaves room for a pin on an atom that two constraints have already
            // used up.
            if (pin[5] <= 0.0 && counter[a] < 3) {
                pin[5] = -5.0 * g;
                ++counter[a];
            }
        }
        if (out)
            printMsg("    Pinned value %-4s           delta-r  = %9.4f ( <%7.4f)%s", lab(a).c_str(), r,
                     pin[3], flagged ? "  *\n" : "\n");
    }
    if (out && mol->nPinned + nCons > 3) printMsg("    %d Constraints\n", mol->nPinned + nCons);
    if (unmet) *unmet = u;
    if (moved) *moved = failed;
    return unknown;
}

}  // namespace zq::driver
