// Velocity-Verlet steps with multi-step recipes, the displacement bound, periodic wrapping, the first-step
// forces, and the position-Verlet step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/dynamics/constraints.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::dynamics {

namespace {

// Each row of the recipe table lists its levels from the innermost outwards, and a count of 0 ends
// it. The entry with that 0 still matters: its word is the one used for the outermost, level-0
// steps.
constexpr int kRecipeCount = 7;
constexpr int kMaxLevels = 7;
// A count of n means n - 1 steps at that level before the next level out gets one, so {2, 0x1}
// gives one 0x1 step between two level-0 steps, and {8, 0x1} gives seven.
struct RecipePair {
    int count, word;
};
// Rows 4 to 6 have no levels of their own: an empty row would leave a level-0 word of 0, full steps that
// evaluate no term. They take every term on every full step (0x11), plain velocity Verlet.
const RecipePair kRecipes[kRecipeCount][kMaxLevels] = {
    {{2, 0x1}, {0, 0x11}},
    {{8, 0x1}, {0, 0x11}},
    {{8, 0x23001}, {2, 0x424001}, {0, 0xC05011}},
    {{4, 0x22001}, {4, 0x223001}, {2, 0x624001}, {0, 0xE05011}},
    {{0, 0x11}},
    {{0, 0x11}},
    {{0, 0x11}},
};
constexpr double kBoundFactor = 2.4953;   // 3R/1000 in kJ/(mol K): sqrt(kBoundFactor·T) is a speed scale
// Turns Σ m·v² into kinetic energy in kcal/mol: the 5.0 is the half of ½·m·v² times the factor 10
// that the temperature formulas also carry. A sum of 1000 gives about 1.195.
constexpr double kRawToKcalFromMv2 = 5.0 * 0.0002390057361376673;
constexpr int kScheduleCounters = 6;

// The position-Verlet step's schedule: its step count, six counters (without limits they stay 0) and the
// level of the last step. One run per thread.
struct VerletSchedule {
    int steps = 0;
    int counters[kScheduleCounters] = {};
    int level = 0;
};
thread_local VerletSchedule t_verletSchedule;

// Hands out a reference so that setUpRecipe can store the level count. A negative value means that
// no recipe is set up yet, and 0 is a valid recipe without inner levels.
int& recipeLevels(MmMolecule* mol) {
    return mol->dynamics.multiStepLevels;
}
int recipeNumber(const MmMolecule* mol) {
    return mol->dynamics.multiStepRecipe;
}
int recipeInnerCount(const MmMolecule* mol) {
    return mol->dynamics.multiStepInnerCount;
}

// Copies the chosen row into the molecule's limits and words with the order reversed: row entry 0
// lands at index levels, the innermost, and the closing entry at index 0. For recipe 2, levels is
// 2, so limits 0 to 2 become 0, 2, 8. A number outside the table is reported and replaced by
// recipe 0.
void setUpRecipe(MmMolecule* mol) {
    int r = recipeNumber(mol);
    if (r < 0 || r >= kRecipeCount) {
        printMsg(" !!!!! Error !!! bad multi-step recipe value %d\n", r);
        r = 0;
    } else if (r != 0 && mmPrintLevel(mol) > 0) {
        printMsg("\n  Using muli-step algorithm %d\n\n", r);
    }
    const RecipePair* row = kRecipes[r];
    int levels = 0;
    while (levels < kMaxLevels && row[levels].count > 0) ++levels;
    // All slots are cleared because a shorter recipe fills only the first few. Counter 0 must
    // start at 0 as well, since nextRecipeStep uses it to count the start-up steps.
    std::fill(mol->dynamics.multiStepCounter, mol->dynamics.multiStepCounter + kMaxLevels, 0);
    std::fill(mol->dynamics.multiStepLimit, mol->dynamics.multiStepLimit + kMaxLevels, 0);
    std::fill(mol->dynamics.multiStepWord, mol->dynamics.multiStepWord + kMaxLevels, 0);
    for (int k = 0; k <= levels && k < kMaxLevels; ++k) {
        mol->dynamics.multiStepLimit[levels - k] = row[k].count;
        mol->dynamics.multiStepWord[levels - k] = row[k].word;
    }
    // The molecule's own inner count, when positive, replaces only the innermost limit. A recipe
    // without inner levels ignores it, as its single limit belongs to level 0.
    if (recipeInnerCount(mol) > 0 && levels > 0) mol->dynamics.multiStepLimit[levels] = recipeInnerCount(mol);
    recipeLevels(mol) = levels;
}

// Grows a vector but never shrinks it, keeping what it holds and filling new places with 0. Growth
// can move the storage, so a data pointer taken before the call must be fetched again.
int ensureSize(std::vector<double>& v, size_t n) {
    if (v.size() < n) v.resize(n, 0.0);
    return 0;
}

// Leaves the gradient for the terms chosen by word in dynArray, three values per atom. Callers
// fetch the dynArray pointer after this call, because the array may be resized here.
void evaluate(MmMolecule* mol, int word, int* status) {
    MmForceField* ff = mol->forceField.get();
    const int n3 = 3 * mol->nAtoms;
    ensureSize(mol->dynamics.dynArray, static_cast<size_t>(n3));
    double energy[kFfEnergyTerms] = {};
    // The run's starting evaluation (dyn_setup.cpp) met this record and method and ended the run on failure.
    (void)zq::energy::calcG(n3, mol->coords.data(), energy, mol->dynamics.dynArray.data(), nullptr, nullptr,
                            nullptr, &word, status, ff);
}

bool periodic(const MmMolecule* mol) {
    return (mol->flags2 & kBoundaryMask) == kPeriodicBox;
}

// The margin on each axis is a tenth of the cell width where a non-bonded method is set and the
// grid has a width, and 1.0 otherwise.
void wrapBeforeResort(MmMolecule* mol) {
    double margins[3] = {1.0, 1.0, 1.0};
    const MmForceField* ff = mol->forceField.get();
    if ((mol->flags2 & kMm2NonbondedMethodMask) && ff) {
        for (int d = 0; d < 3; ++d)
            if (ff->cellGrid.width[d] > 0.0) margins[d] = 0.1 * ff->cellGrid.width[d];
    }
    int moved = 0;
    wrapMoleculesInBox(mol, mol->coords.data(), margins, &moved);
    if (moved > 0 && mmPrintLevel(mol) > 2) printMsg(" %d molecules wrapped\n", moved);
}

// RATTLE on the record's velocities; 0 without constraints.
int constrainVelocities(MmMolecule* mol, double dt) {
    if (mol->dynamics.shakeCount <= 0) return 0;
    double virial = 0.0;
    return rattleVelocities(mol, mol->coords.data(), mol->dynamics.velocities.data(),
                            mol->dynamics.inverseMasses.data(), dt, shakeToleranceOf(mol), &virial);
}

}  // namespace

// The energy routine's periodic driver rebuilds the list over fresh fragment centres, before its sums, once
// the carried displacement passes the skin.
void rebuildNeighbourList(MmMolecule* mol) {
    // No real skin comes near 1e100, so the next evaluation is certain to see the carried
    // displacement as past it.
    if (mol->flags2 & kListMode) mol->periodic.listDisplacement = 1e100;
}

// Picks the terms, step fraction and level of the next step, advancing the counters kept in the
// molecule. Each call therefore uses up one step of the schedule and must be made once per
// integration step.
StepChoice nextRecipeStep(MmMolecule* mol) {
    StepChoice c;
    // The set-up call is itself the first quarter step. With the three that follow while counter 0
    // runs from 0 to 2, the start-up covers 4 × 0.25 = 1 full time step with all terms.
    if (recipeLevels(mol) < 0) {
        setUpRecipe(mol);
        c.word = kWordAllTerms;
        c.fraction = 0.25;
        return c;
    }
    const int levels = recipeLevels(mol);
    int& startUp = mol->dynamics.multiStepCounter[0];
    // The fifth call finds the counter at 3 and takes one full step with the level-0 word. The
    // counter then stands at 4, and the nested cycle below takes over.
    if (startUp <= 3) {
        c.word = startUp == 3 ? mol->dynamics.multiStepWord[0] : kWordAllTerms;
        c.fraction = startUp == 3 ? 1.0 : 0.25;
        ++startUp;
        return c;
    }
    // Works like an odometer from the innermost level outwards: a level with steps left takes one,
    // and a used-up level is reset and passes the turn outwards. Recipe 2, with limits 8 and 2,
    // repeats every 16 steps: seven at level 2, one at level 1, seven at level 2, one at level 0.
    for (int level = levels; level >= 1; --level) {
        if (mol->dynamics.multiStepCounter[level] + 1 < mol->dynamics.multiStepLimit[level]) {
            ++mol->dynamics.multiStepCounter[level];
            c.word = mol->dynamics.multiStepWord[level];
            c.level = level;
            return c;
        }
        mol->dynamics.multiStepCounter[level] = 0;
    }
    ++startUp;
    c.word = mol->dynamics.multiStepWord[0];
    return c;
}

// Shifts whole molecules by a box length when their unweighted centre lies outside a box centred
// on the origin, so no molecule is split across a face. Returns the number of molecules looked at;
// the number shifted goes to moved, which may be null.
int wrapMoleculesInBox(const MmMolecule* mol, double* coords, const double margins[3], int* moved) {
    const int nMol = moleculeCount(mol);
    const double box[3] = {mol->boxX, mol->boxY, mol->boxZ};
    int count = 0;
    for (int m = 0; m < nMol; ++m) {
        const int first = moleculeFirst(mol, m), last = moleculeLast(mol, m);
        if (last < first) continue;
        double c[3] = {};
        for (int a = first; a <= last; ++a)
            for (int d = 0; d < 3; ++d) c[d] += coords[3 * a + d];
        bool any = false;
        for (int d = 0; d < 3; ++d) {
            const double L = box[d];
            if (L <= 0.0) continue;
            c[d] /= (last - first + 1);
            double shift = 0.0;
            // The margin keeps a molecule near a face from hopping back and forth. With L = 30 and
            // a margin of 1, a centre at 15.8 stays, while one at 16.5 moves to -13.5. A call
            // shifts by one box length at most on each axis.
            if (c[d] < -(0.5 * L + margins[d])) shift = L;
            if (c[d] > 0.5 * L + margins[d]) shift = -L;
            if (shift == 0.0) continue;
            any = true;
            for (int a = first; a <= last; ++a) coords[3 * a + d] += shift;
        }
        // A molecule shifted along two or three axes still counts once.
        if (any) ++count;
    }
    if (moved) *moved = count;
    return nMol;
}

// Turns the starting gradient into accelerations, with zeros for the atoms from movingAtoms on,
// which are held in place.
int generateInitialForces(MmMolecule* mol) {
    const int n = mol->nAtoms, m = movingAtoms(mol);
    const size_t n3 = 3 * static_cast<size_t>(n);
    if (mmPrintLevel(mol) > 2) printMsg("Generating initial forces\n");
    rebuildNeighbourList(mol);
    // The set-up left its gradient in the acceleration array: the first half kick starts from it.
    std::vector<double> gradient;
    // A large enough array is taken to hold a gradient, not accelerations. Calling this again
    // without a fresh gradient in it would apply the sign, the force factor and the inverse mass a
    // second time.
    if (mol->dynamics.accelerations.size() >= n3) {
        gradient.assign(mol->dynamics.accelerations.begin(),
                        mol->dynamics.accelerations.begin() + static_cast<std::ptrdiff_t>(n3));
    } else {
        int status = 0;
        evaluate(mol, kWordGradient, &status);
        gradient.assign(mol->dynamics.dynArray.begin(),
                        mol->dynamics.dynArray.begin() + static_cast<std::ptrdiff_t>(n3));
    }
    ensureSize(mol->dynamics.accelerations, n3);
    for (int a = 0; a < n; ++a) {
        for (int d = 0; d < 3; ++d)
            mol->dynamics.accelerations[3 * a + d] =
                a < m ? -kForceToAccel * gradient[3 * a + d] * mol->dynamics.inverseMasses[a] : 0.0;
    }
    return 0;
}

// One velocity-Verlet step: half kick, drift, position constraints, new forces, half kick,
// velocity constraints, then temperature control. The accelerations left at the end drive the
// first half kick of the next call, so they must survive between calls. A negative result from a
// constraint solver ends the step at once.
int runMultiStepRecipe(MmMolecule* mol, bool firstStep) {
    const int n = mol->nAtoms, m = movingAtoms(mol);
    double* x = mol->coords.data();
    double* v = mol->dynamics.velocities.data();
    double* acc = mol->dynamics.accelerations.data();
    const double* inv = mol->dynamics.inverseMasses.data();
    const double dt = mol->options.timeStep;
    const double T0 = mol->options.initialTemperature;
    ++mol->dynamics.avgCount;
    ++mol->dynamics.stepTally;
    // No atom moves further than b in one step; a run at 0 K has no bound.
    const double bound = 10.0 * dt * std::sqrt(kBoundFactor * std::max(T0, 0.0));

    StepChoice choice;
    // List mode bypasses the recipe, so its counters stand still and every step uses the same
    // word.
    if (mol->flags2 & kListMode) {
        choice.word = kWordAllTerms;
    } else {
        choice = nextRecipeStep(mol);
    }
    const double h = dt * choice.fraction;
    // In the recipe table only the level-0 words carry the 0x10 bit, so inner steps leave
    // molecules where they are. Wrapping must come before the reference copy below, or the
    // constraints would see jumps of a box length.
    if (periodic(mol) && (choice.word & 0x10)) wrapBeforeResort(mol);
    if (firstStep) {
        generateInitialForces(mol);
        const int held = constrainVelocities(mol, h);
        if (held < 0) return held;
    }
    // Fetched again because generateInitialForces may have resized the array.
    acc = mol->dynamics.accelerations.data();
    const bool constrained = mol->dynamics.shakeCount > 0;
    if (constrained) {
        ensureSize(mol->dynamics.shakeReference, 3 * static_cast<size_t>(n));
        // The constraint solver needs the positions from before the drift as its reference, so
        // they are saved before any atom moves.
        std::copy(x, x + 3 * n, mol->dynamics.shakeReference.begin());
    }

    bool runaway = false;
    for (int a = 0; a < m; ++a) {
        double vp[3], d[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            vp[c] = v[3 * a + c] + acc[3 * a + c] * h * 0.5;
            d[c] = h * vp[c];
            if (bound > 0.0 && std::fabs(d[c]) > bound) inside = false;
        }
        // One component over the limit holds the whole atom for this step and sets it to rest. Its
        // next motion comes from the forces evaluated below, and the temperature coupling is told
        // through runaway.
        if (inside) {
            for (int c = 0; c < 3; ++c) {
                x[3 * a + c] += d[c];
                v[3 * a + c] = vp[c];
            }
        } else {
            runaway = true;
            for (int c = 0; c < 3; ++c) v[3 * a + c] = acc[3 * a + c] = 0.0;
        }
    }

    if (constrained) {
        double virial = 0.0;
        // Constraints are applied before the evaluation so that the new forces belong to the
        // corrected positions. A failure here returns before the clock and step counter advance.
        const int held = shakePositions(mol, x, v, mol->dynamics.shakeReference.data(), inv, h,
                                        shakeToleranceOf(mol), &virial);
        if (held < 0) return held;
    }

    int status = 0;
    evaluate(mol, choice.word, &status);
    // The clock moves by the fraction actually taken while the step counter goes up by one, so the
    // four start-up quarter steps count as four steps but add only one dt.
    mol->dynamics.simTime += h;
    ++mol->stepCounter;

    const double* g = mol->dynamics.dynArray.data();
    for (int a = 0; a < m; ++a) {
        for (int c = 0; c < 3; ++c) {
            acc[3 * a + c] = -kForceToAccel * g[3 * a + c] * inv[a];
            v[3 * a + c] += acc[3 * a + c] * h * 0.5;
        }
    }
    ensureSize(mol->dynamics.atomKinetic, static_cast<size_t>(n));
    std::fill(mol->dynamics.atomKinetic.begin(), mol->dynamics.atomKinetic.end(), 0.0);
    const int held = constrainVelocities(mol, h);
    if (held < 0) return held;

    const int ensemble = mol->options.ensembleKind;
    // The coupling receives pointers to the box lengths and can change them. Other ensembles get
    // their temperature computed here, after any velocity scaling, so it describes the velocities
    // that are kept.
    if (ensemble >= kNvt && ensemble <= kNpt) {
        coupleTemperaturePressure(mol, mol->stepCounter, firstStep, runaway, ensemble, h, T0,
                                  mol->options.pressure, &mol->boxX, &mol->boxY, &mol->boxZ);
    } else {
        if (ensemble > kNpt) scaleVelocities(x, mol, ensemble, v, h, T0, true, true, nullptr);
        double mv2 = 0.0;
        for (int a = 0; a < m; ++a)
            for (int c = 0; c < 3; ++c) mv2 += mol->atomMasses[a] * v[3 * a + c] * v[3 * a + c];
        mol->dynamics.currentTemperature = 10.0 * mv2 * kTempFromMv2 / thermalDegreesOfFreedom(mol);
    }
    return status;
}

// Advances positions from the current and previous ones: next = 2x - prev + a·dt². The velocity is
// derived afterwards and does not drive the motion.
int runPositionVerletStep(MmMolecule* mol, bool firstStep) {
    const int n = mol->nAtoms, m = movingAtoms(mol);
    const size_t n3 = 3 * static_cast<size_t>(n);
    double* x = mol->coords.data();
    double* v = mol->dynamics.velocities.data();
    const double* inv = mol->dynamics.inverseMasses.data();
    const double* mass = mol->atomMasses.data();
    const double dt = mol->options.timeStep;
    const double T0 = mol->options.initialTemperature;
    ++mol->dynamics.avgCount;
    ++mol->dynamics.stepTally;
    ensureSize(mol->dynamics.shakeReference, n3);
    // The previous positions live in shakeReference between calls. runMultiStepRecipe overwrites
    // the same array, so changing from that integrator to this one needs firstStep set.
    double* prev = mol->dynamics.shakeReference.data();
    if (firstStep) {
        rebuildNeighbourList(mol);
        std::fill(mol->dynamics.accelerations.begin(), mol->dynamics.accelerations.end(), 0.0);
        // There is no earlier position on the first step, so one is made up by going back along
        // the velocity. Without constraints, the velocity found below is then v + a·dt/2.
        for (size_t i = 0; i < n3; ++i) prev[i] = x[i] - v[i] * dt;
    }
    // The schedule's counters have no limits, so every step evaluates at level 0 with the same word.
    ++t_verletSchedule.steps;
    const int word = (mol->flags2 & kListMode) ? 0x101 : 0x111;
    int status = 0;
    evaluate(mol, word, &status);
    const double* g = mol->dynamics.dynArray.data();
    // Starting from a copy of x leaves the held atoms, which the loop skips, at their places.
    std::vector<double> next(x, x + n3);
    for (int a = 0; a < m; ++a) {
        for (int c = 0; c < 3; ++c) {
            const size_t i = 3 * static_cast<size_t>(a) + c;
            next[i] = 2.0 * x[i] - prev[i] + dt * dt * (-kForceToAccel * g[i] * inv[a]);
        }
    }
    const int shaken = shakeVerletPositions(mol, next.data(), x);
    if (shaken < 0) return shaken;
    mol->dynamics.simTime += dt;
    ++mol->stepCounter;
    ensureSize(mol->dynamics.atomKinetic, static_cast<size_t>(n));
    double mv2 = 0.0;
    for (int a = 0; a < n; ++a) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) {
            const size_t i = 3 * static_cast<size_t>(a) + c;
            // The central difference gives the velocity at the time of x, one step behind the new
            // positions. The order matters: v needs the old prev, and prev must take x before x is
            // replaced.
            v[i] = (next[i] - prev[i]) / (2.0 * dt);
            prev[i] = x[i];
            x[i] = next[i];
            s += v[i] * v[i];
        }
        mol->dynamics.atomKinetic[a] = mass[a] * s;
        mv2 += mass[a] * s;
    }
    const int f = thermalDegreesOfFreedom(mol);
    auto temperatureOf = [&](double sum) { return 10.0 * sum / f * kTempFromMv2; };
    double T = temperatureOf(mv2);
    if (mol->dynamics.shakeCount > 0) {
        // Velocities along the constraints: a short move along v, constrained, read back as a velocity.
        std::vector<double> probe(x, x + n3);
        for (size_t i = 0; i < n3; ++i) probe[i] += 1e-7 * v[i];
        const int projected = shakeVerletPositions(mol, probe.data(), x);
        // On failure the unconstrained velocities and their sum stay in use, and the step still
        // finishes its averages and report before returning the negative status.
        if (projected < 0) {
            status = projected;
        } else {
            mv2 = 0.0;
            for (int a = 0; a < n; ++a)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = 3 * static_cast<size_t>(a) + c;
                    // Undoes the 1e-7 scale of the probe move, so the two factors must remain
                    // reciprocal.
                    v[i] = (probe[i] - x[i]) * 1e7;
                    mv2 += mass[a] * v[i] * v[i];
                }
        }
        T = temperatureOf(mv2);
        if (mol->forceField && mmPrintLevel(mol->forceField.get()) > 2)
            printMsg("%d Current Temperature = %10.4f\n", 0, T);
    }
    mol->dynamics.currentTemperature = T;
    updatePressureAverages(mol, v, mol->boxX * mol->boxY * mol->boxZ, T0, firstStep, false);
    // At least 1, so that the per-molecule energies never divide by zero. The factor 4.184 turns
    // kcal into kJ.
    const int nMol = std::max(moleculeCount(mol), 1);
    const double ke = mv2 * kRawToKcalFromMv2;
    const MmForceField* ff = mol->forceField.get();
    const double epot = ff ? ff->energy[kETotal] : 0.0;
    mol->dynamics.kineticEnergyPerMolecule = ke * 4.184 / nMol;
    mol->dynamics.potentialEnergyPerMolecule = epot * 4.184 / nMol;
    mol->dynamics.totalEnergyPerMolecule = (ke + epot) * 4.184 / nMol;
    if (mol->dynamics.dynReportEvery > 0 && mol->dynamics.avgCount % mol->dynamics.dynReportEvery == 0 &&
        mmPrintLevel(mol) > 0) {
        printMsg(" Step: %4d %12.3f %13s %10s %10s %10s %10s %10s", mol->stepCounter + 1,
                 mol->dynamics.simTime, fmtRealRing(4, ke + epot), fmtRealRing(3, ke), fmtRealRing(3, T),
                 fmtRealRing(3, 0.0), fmtRealRing(3, 0.0), fmtRealRing(4, 0.0));
        if (mmPrintLevel(mol) > 2) {
            printMsg(" <%4d:", t_verletSchedule.steps);
            for (int k = kScheduleCounters - 1; k >= 0; --k) printMsg("%d", t_verletSchedule.counters[k]);
            printMsg("> (%d)", t_verletSchedule.level);
        }
        printMsg("\n");
        if (mol->options.printEvery <= 1) {
            publishStepProgress(mol);
            if (mmPrintLevel(mol) > 4)
                zq::molecule::printAtomTable(mol->forceField.get(), mol->coords.data());
        }
    }
    // Every fifth step the mass-weighted mean velocity goes, with Σ m·v² kept.
    if (mol->stepCounter % 5 == 0) {
        double M = 0.0, p[3] = {};
        for (int a = 0; a < n; ++a) {
            M += mass[a];
            for (int c = 0; c < 3; ++c) p[c] += mass[a] * v[3 * a + c];
        }
        // Two unit masses moving at 3 and 1 along x have mean 2 and become 1 and -1. Their sum
        // falls from 10 to 2, and scaling by √5 brings it back to 10, so the stored temperature
        // still holds. If nothing is left after the subtraction, no scaling is done.
        if (M > 0.0) {
            double after = 0.0;
            for (int a = 0; a < n; ++a)
                for (int c = 0; c < 3; ++c) {
                    v[3 * a + c] -= p[c] / M;
                    after += mass[a] * v[3 * a + c] * v[3 * a + c];
                }
            if (after > 0.0) {
                const double s = std::sqrt(mv2 / after);
                for (size_t i = 0; i < n3; ++i) v[i] *= s;
            }
        }
    }
    return status;
}

}  // namespace zq::dynamics
