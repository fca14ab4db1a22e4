// Dynamics set-up: masses, molecules, the starting evaluation, frozen atoms, SHAKE pairs and the molecular
// pressure-volume term of the starting state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mass_file.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;
using zq::molecule_io::kMassNoMemory;
using zq::molecule_io::readRunMasses;

namespace zq::dynamics {

namespace {

// Status with which the optimiser reports that its cycles ran out. setupDynamics turns it into
// success, because there the driver is called for its set-up work and one starting evaluation, not
// for a converged geometry.
constexpr int kOutOfCycles = 2;
constexpr int kVdwCutoffRange = 5;  // nbRanges: VDW2=

// Molecule masses, centres, the atom's molecule and the SHAKE reference, from the current coordinates.
void fillMolecules(MmMolecule* mol, const double* masses, double* inverseMasses) {
    const int nMol = moleculeCount(mol);
    const int n = mol->nAtoms;
    mol->dynamics.shakeReference.assign(3 * static_cast<size_t>(n), 0.0);
    // At least one molecule's worth of space is kept, so the arrays are not empty even when the
    // molecule count is zero.
    mol->dynamics.moleculeCentres.assign(3 * static_cast<size_t>(std::max(nMol, 1)), 0.0);
    mol->dynamics.moleculeVelocities.assign(3 * static_cast<size_t>(std::max(nMol, 1)), 0.0);
    mol->dynamics.moleculeMasses.assign(static_cast<size_t>(std::max(nMol, 1)), 0.0);
    // An atom that no molecule's range covers keeps -1 here, and its inverse mass stays as the
    // caller initialised it.
    mol->dynamics.atomMolecule.assign(static_cast<size_t>(n), -1);
    mol->dynamics.totalMass = 0.0;
    for (int m = 0; m < nMol; ++m) {
        // The upper bound is clamped to the last atom, so a range that reaches past the atom count
        // cannot index outside the arrays.
        const int first = moleculeFirst(mol, m), last = std::min(moleculeLast(mol, m), n - 1);
        double M = 0.0, c[3] = {};
        for (int a = first; a <= last; ++a) {
            mol->dynamics.atomMolecule[a] = m;
            // A massless atom gets an inverse mass of 0 instead of a division by zero. The centre
            // below is guarded the same way, so a molecule of zero mass has its centre at the
            // origin.
            inverseMasses[a] = masses[a] != 0.0 ? 1.0 / masses[a] : 0.0;
            for (int d = 0; d < 3; ++d) {
                mol->dynamics.shakeReference[3 * a + d] = mol->coords[3 * a + d];
                c[d] += masses[a] * mol->coords[3 * a + d];
            }
            M += masses[a];
        }
        mol->dynamics.moleculeMasses[m] = M;
        mol->dynamics.totalMass += M;
        for (int d = 0; d < 3; ++d) mol->dynamics.moleculeCentres[3 * m + d] = M > 0.0 ? c[d] / M : 0.0;
        if (mmPrintLevel(mol) > 5)
            printMsg("Molecule %3d atoms %3d thru %3d Center of Mass: %10.5f %10.5f %10.5f\n", m, first, last,
                     mol->dynamics.moleculeCentres[3 * m], mol->dynamics.moleculeCentres[3 * m + 1],
                     mol->dynamics.moleculeCentres[3 * m + 2]);
    }
}

}  // namespace

// Returns 0 when the run may go on, which includes a run without a periodic box or without a force
// field. Set-up calls it once, and runDynamicsSteps calls it again whenever a step has changed an
// edge, so a shrinking box ends the run as soon as the rule is broken.
int checkPeriodicCutoff(const MmMolecule* mol) {
    const MmForceField* ff = mol->forceField.get();
    if ((mol->flags2 & kBoundaryMask) != kPeriodicBox || !ff) return 0;
    // Every non-bonded mode takes each pair at its one nearest image: beyond half an edge the pairs of the
    // other images would be missed without a word, and the energy would be wrong.
    const double edge = std::min({mol->boxX, mol->boxY, mol->boxZ});
    const double cutoff = ff->nbRanges[kVdwCutoffRange];
    // The shortest edge decides, and equality passes: in a box of 30 x 40 x 50 the limit is 15, so
    // a cut-off of 15.0 is accepted and 15.1 is refused.
    if (cutoff <= 0.5 * edge) return 0;
    printMsg("ERROR: the non-bonded cut-off %.4f A exceeds half the periodic box edge %.4f A; "
             "set VDW2= (or CUT_OFF=) to at most %.4f A\n",
             cutoff, edge, 0.5 * edge);
    return kDynRefused;
}

// Requires the frozen atoms to form one block at the end of the atom order, so that a single
// number, movingAtomCount, separates moving atoms from frozen ones. Without the frozen flag the
// count is simply the number of atoms. Returns kDynRefused for any other arrangement.
int checkFrozenAtoms(MmMolecule* mol) {
    const int n = mol->nAtoms;
    mol->dynamics.movingAtomCount = n;
    if (!(mol->flags & kMmFrozenAtoms)) return 0;
    int movable = 0, runs = 0;
    bool lastFrozen = false;
    for (int a = 0; a < n; ++a) {
        // Mobility 0 means frozen; an atom beyond the end of the mobility array counts as movable.
        const bool frozen = static_cast<size_t>(a) < mol->atomMobility.size() && mol->atomMobility[a] == 0;
        if (!frozen) ++movable;
        // Counts the starts of frozen blocks. Mobilities 1 1 0 0 give one run that reaches the
        // end, and movingAtomCount becomes 2. 1 0 1 0 gives two runs, and 0 0 1 gives one run that
        // ends too early; both are refused.
        if (frozen && !lastFrozen) ++runs;
        lastFrozen = frozen;
    }
    if (movable == n) {
        // The flag was set but no atom is frozen, so it is cleared in the molecule and in its
        // force field together; clearing only one would leave the two records in disagreement.
        mol->flags &= ~kMmFrozenAtoms;
        if (mol->forceField) mol->forceField->molFlags &= ~kMmFrozenAtoms;
        return 0;
    }
    if (runs != 1 || !lastFrozen) {
        printMsg("ERROR: frozen atoms must be grouped at end!\n");
        // The reader may have sorted the atoms (each heavy atom with its hydrogens): name the run's order, so
        // that a user can see which atoms are last in it.
        printMsg(" The run's atom order (input numbers), whose last atoms may be frozen:");
        for (int a = 0; a < n; ++a) {
            const bool mapped =
                !mol->atomMapInverse.empty() && static_cast<size_t>(a) < mol->atomMapInverse.size();
            printMsg(" %d", mapped ? mol->atomMapInverse[static_cast<size_t>(a)] + 1 : a + 1);
        }
        printMsg("\n");
        return kDynRefused;
    }
    mol->dynamics.movingAtomCount = movable;
    return 0;
}

namespace {

// 3PV of the starting state from the molecular forces and centre-of-mass motion.
void startingPressureVolume(MmMolecule* mol, const double* velocities) {
    const int nMol = moleculeCount(mol);
    double sum = 0.0;
    mol->dynamics.totalMass = 0.0;
    for (int m = 0; m < nMol; ++m) {
        const int first = moleculeFirst(mol, m), last = moleculeLast(mol, m);
        double M = 0.0, mv[3] = {}, F[3] = {};
        for (int a = first; a <= last; ++a) {
            M += mol->atomMasses[a];
            double f[3];
            atomForce(mol, a, f);
            for (int d = 0; d < 3; ++d) {
                mv[d] += mol->atomMasses[a] * velocities[3 * a + d];
                F[d] += f[d];
            }
        }
        mol->dynamics.totalMass += M;
        double v2 = 0.0;
        for (int d = 0; d < 3; ++d) {
            const double V = M > 0.0 ? mv[d] / M : 0.0;
            mol->dynamics.moleculeVelocities[3 * m + d] = V;
            v2 += V * V;
            sum += F[d] * mol->dynamics.moleculeCentres[3 * m + d];
        }
        sum += M * v2;
    }
    mol->dynamics.pressureVolume = sum * kAmuA2Ps2ToJ;
}

}  // namespace

// Overwrites force-field parameters in place for each term whose atom types match an override,
// read in either direction. The kind is matched by its leading letters, and an unknown kind
// changes nothing. The inner loops do not stop at a match, so when several overrides fit one term
// the last in the list wins.
void applyTermOverrides(const char* kind, MmMolecule* mol) {
    MmForceField* ff = mol ? mol->forceField.get() : nullptr;
    if (!ff || !kind) return;
    const auto type = [&](int a) { return a >= 0 && static_cast<size_t>(a) < ff->atomType.size() ? ff->atomType[a] : -1; };
    if (std::strncmp(kind, "BOND", 4) == 0) {
        // Both kinds of bond term share one table, the harmonic ones after the others, so a single
        // index runs over the two.
        const int nBonds = ff->nBondTerms + ff->nHarmBondTerms;
        for (int b = 0; b < nBonds; ++b) {
            const int ti = type(ff->bondAtoms[2 * b]), tj = type(ff->bondAtoms[2 * b + 1]);
            for (const auto& o : mol->dynamics.bondOverrides) {
                if ((o.types[0] == ti && o.types[1] == tj) || (o.types[0] == tj && o.types[1] == ti)) {
                    ff->bondK[b] = o.values[0];
                    ff->bondR0[b] = o.values[1];
                }
            }
        }
    } else if (std::strncmp(kind, "ANGLE", 5) == 0) {
        // Only one of the two angle lists is changed: the harmonic list is used just when the
        // other is empty. The lists differ in the number of parameters per term, hence the width.
        const bool mmff = ff->nAngleTerms > 0;
        const int nAngles = mmff ? ff->nAngleTerms : ff->nHarmAngleTerms;
        const std::vector<int32_t>& atoms = mmff ? ff->angleAtoms : ff->harmAngleAtoms;
        std::vector<double>& params = mmff ? ff->angleParams : ff->harmAngleParams;
        const int width = mmff ? 4 : 2;
        for (int t = 0; t < nAngles; ++t) {
            const int ti = type(atoms[5 * t + 2]), tj = type(atoms[5 * t + 3]), tk = type(atoms[5 * t + 4]);
            for (const auto& o : mol->dynamics.angleOverrides) {
                // An angle override names its central atom type first and the two outer types
                // after it, while the term's row holds the centre in the middle.
                if (o.types[0] != tj) continue;
                if ((o.types[1] == ti && o.types[2] == tk) || (o.types[1] == tk && o.types[2] == ti)) {
                    // Overrides give the angle in degrees and the table holds radians: 120 becomes
                    // about 2.0944.
                    params[width * t] = o.values[0] * 0.01745329252;
                    params[width * t + 1] = o.values[1];
                }
            }
        }
    } else if (std::strncmp(kind, "TORSION", 7) == 0) {
        for (int t = 0; t < ff->nTorsionTerms; ++t) {
            int ty[4];
            for (int k = 0; k < 4; ++k) ty[k] = type(ff->torsionAtoms[8 * t + k]);
            for (const auto& o : mol->dynamics.torsionOverrides) {
                const bool forward = o.types[0] == ty[0] && o.types[1] == ty[1] && o.types[2] == ty[2] && o.types[3] == ty[3];
                const bool backward = o.types[0] == ty[3] && o.types[1] == ty[2] && o.types[2] == ty[1] && o.types[3] == ty[0];
                if (!forward && !backward) continue;
                for (int k = 0; k < 3; ++k) ff->torsionV[4 * t + k] = o.values[k];
                // An override carries three values for a torsion, so the term's fourth parameter
                // is zeroed rather than left over from the old set.
                ff->torsionV[4 * t + 3] = 0.0;
            }
        }
    }
}

// Turns bond lengths, and for modes 2 and 4 also angles, into fixed distances. Modes 3 and 4 keep
// only those with a hydrogen at an end. shakePairs holds two atom indices for each entry of
// shakeLengths. Lengths are taken from the force field as it stands, so overrides must be applied
// first. Any other mode leaves the list empty and returns 0.
int buildShakeList(MmMolecule* mol) {
    mol->dynamics.shakeCount = 0;
    mol->dynamics.shakePairs.clear();
    mol->dynamics.shakeLengths.clear();
    const int mode = mol->options.shakeMode;
    const MmForceField* ff = mol->forceField.get();
    if (mode < 1 || mode > 4 || !ff) return 0;
    const bool hOnly = mode == 3 || mode == 4;
    const bool angles = mode == 2 || mode == 4;
    const bool firstList = ff->nBondTerms > 0;
    const int nBonds = firstList ? ff->nBondTerms : ff->nHarmBondTerms;
    const int offset = firstList ? 0 : ff->nBondTerms;
    auto isH = [&](int a) { return a >= 0 && a < mol->nAtoms && mol->atomicNumber[a] == 1; };
    auto bondLength = [&](int i, int j) {
        for (int b = 0; b < nBonds; ++b) {
            const int x = ff->bondAtoms[2 * (offset + b)], y = ff->bondAtoms[2 * (offset + b) + 1];
            if ((x == i && y == j) || (x == j && y == i)) return std::fabs(ff->bondR0[offset + b]);
        }
        // A negative value marks a pair that is not bonded in the list; real lengths pass through
        // fabs and cannot be negative.
        return -1.0;
    };
    try {
        for (int b = 0; b < nBonds; ++b) {
            const int i = ff->bondAtoms[2 * (offset + b)], j = ff->bondAtoms[2 * (offset + b) + 1];
            if (hOnly && !isH(i) && !isH(j)) continue;
            mol->dynamics.shakePairs.push_back(i);
            mol->dynamics.shakePairs.push_back(j);
            mol->dynamics.shakeLengths.push_back(std::fabs(ff->bondR0[offset + b]));
        }
        if (angles) {
            const bool mmffAngles = ff->nAngleTerms > 0;
            const int nAngles = mmffAngles ? ff->nAngleTerms : ff->nHarmAngleTerms;
            const std::vector<int32_t>& atoms = mmffAngles ? ff->angleAtoms : ff->harmAngleAtoms;
            for (int t = 0; t < nAngles; ++t) {
                const int i = atoms[5 * t + 2], j = atoms[5 * t + 3], k = atoms[5 * t + 4];
                // Only the outer atoms are tested. In mode 4 an H-C-C angle is therefore
                // constrained although its C-C bond is not in the list; bondLength still finds
                // that bond, since it searches the whole bond table.
                if (hOnly && !isH(i) && !isH(k)) continue;
                const double theta = mmffAngles ? ff->angleParams[4 * t] : ff->harmAngleParams[2 * t];
                const double a = bondLength(i, j), c = bondLength(k, j);
                if (a < 0.0 || c < 0.0) continue;
                mol->dynamics.shakePairs.push_back(i);
                mol->dynamics.shakePairs.push_back(k);
                // The law of cosines turns two bonds and their angle into the distance between the
                // outer atoms: two bonds of 0.96 at 104.5 degrees give about 1.518.
                mol->dynamics.shakeLengths.push_back(
                    std::sqrt(a * a + c * c - 2.0 * a * c * std::cos(theta)));
            }
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space for Shake (a: %d %d %d)\n", nBonds, nBonds, 0);
        return kDynNoMemory;
    }
    // The count is set only once the whole list is built, so after a failed allocation it stays 0
    // even if some pairs were already stored.
    mol->dynamics.shakeCount = static_cast<int>(mol->dynamics.shakeLengths.size());
    if (mol->dynamics.shakeCount > 0 && mmPrintLevel(ff) > 0)
        printMsg("\n SHAKE Constraints has been called\n Number of Constraints = %10d\n",
                 mol->dynamics.shakeCount);
    return 0;
}

// Prepares a fresh run in a fixed order: masses, starting evaluation, molecules, overrides,
// checks, constraints, gradient, velocities, pressure term. Each stage uses what earlier ones
// left, and the first failing status is returned at once. The caller owns the arrays: three
// entries per atom for velocities and gradient, one per atom for both mass arrays. temperature is
// not used here. parameterSource acts only as a switch; the overrides themselves come from the
// molecule.
int setupDynamics(MmMolecule* mol, double* velocities, double* gradient, double* scratchMasses,
                  double* inverseMasses, double temperature, double fieldStrength,
                  const MmForceField* parameterSource, const double box[3], bool givenVelocities, int cycleLimit,
                  const char* file, int line) {
    (void)temperature;
    const int n = mol->nAtoms;
    mol->boxX = box[0];
    mol->boxY = box[1];
    mol->boxZ = box[2];
    mol->options.fieldStrength = fieldStrength;
    {
        const double zero = 0.0;
        const int step = mol->stepCounter >= 1 ? mol->stepCounter : -1;
        zq::driver::publishMmState(mol->coords.data(), &zero, &zero, &step, mol, mol->forceField.get());
    }
    mol->symmetryWork.clear();
    mol->dynamics.shakeReference.clear();
    mol->dynamics.moleculeVelocities.clear();

    const int massStatus = readRunMasses(n, mol->atomicNumber.data(), scratchMasses);
    if (massStatus == kMassNoMemory) {
        printMsg("Unable to allocate memory for ForceField Calc.\n");
        return kDynNoMemory;
    }
    if (massStatus != 0) return massStatus;
    try {
        mol->atomMasses.assign(scratchMasses, scratchMasses + n);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for ForceField Masses.\n");
        return kDynNoMemory;
    }

    // The starting evaluation sets the force field up and sorts the molecules into groups.
    const int keptCycles = mol->maxCycles;
    // The cycle limit is lent to the optimiser for this one call and put back before the status is
    // examined, so the step loop sees the run's own maxCycles on every path.
    mol->maxCycles = cycleLimit;
    int status = zq::driver::optimizeMmMolecule(mol);
    mol->maxCycles = keptCycles;
    if (status == kOutOfCycles) status = 0;
    if (status != 0 || !mol->forceField) {
        printMsg("WARNING: Serious problems detected but not fixed\n");
        printMsg("WARNING: In file %s on line %d\n", file, line);
        return status != 0 ? status : kDynRefused;
    }
    MmForceField* ff = mol->forceField.get();
    mol->dynamics.basePotentialEnergy = ff->energy[kETotal];
    // runDynamicsSteps recognises the first step of a run by this -1.
    mol->stepCounter = -1;
    try {
        fillMolecules(mol, scratchMasses, inverseMasses);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for ForceField Calc.\n");
        return kDynNoMemory;
    }

    // Overrides come before the constraint list and the gradient below, so both are built from the
    // changed parameters.
    if (parameterSource) {
        applyTermOverrides("BOND", mol);
        applyTermOverrides("ANGLE", mol);
        applyTermOverrides("TORSION", mol);
    }
    status = checkPeriodicCutoff(mol);
    if (status != 0) return status;
    status = checkFrozenAtoms(mol);
    if (status != 0) return status;
    status = buildShakeList(mol);
    if (status != 0) return status;

    // The starting gradient; the first step starts from it. Its energy is the base of the run: the
    // optimisation driver's own energy may be of another model (its final solvation pass leaves the gas-phase
    // energy) or of the parameters before their overrides, and every step evaluates this record as it is now.
    {
        int word = kWordGradient, calcStatus = 0;
        double energy[kFfEnergyTerms] = {};
        // doDynamics passes the molecule's accelerations array as the gradient, so this result is
        // already in place when the first step begins.
        status = zq::energy::calcG(3 * n, mol->coords.data(), energy, gradient, nullptr, nullptr, nullptr,
                                   &word, &calcStatus, ff);
        if (status != zq::energy::kCalcOk) return status;
        mol->dynamics.basePotentialEnergy = ff->energy[kETotal];
    }

    status = assignStartingVelocities(mol, velocities, givenVelocities);
    if (status != 0) return status;

    // writeCheckpoint stores these charges with each frame, so they are copied once the force
    // field has them.
    mol->dynamics.atomCharges.assign(ff->atomCharge.begin(), ff->atomCharge.end());
    startingPressureVolume(mol, velocities);
    mol->dynamics.avgCount = 0;
    mol->dynamics.stepTally = 0;
    mol->dynamics.wallPressureVolume = 0.0;
    return 0;
}

}  // namespace zq::dynamics
