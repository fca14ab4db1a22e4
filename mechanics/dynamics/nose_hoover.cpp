// Nose-Hoover chains after Martyna, Tuckerman and Klein: the chain holds Σ m·v² at L·kT, L being the degrees
// of freedom (one more with the barostat), and the conserved energy counts the same L.
#include "mechanics/dynamics/nose_hoover.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mechanics/dynamics/constraints.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"
#include "runtime/vdw_radii.h"

using zq::molecule::mmPrintLevel;

namespace zq::dynamics {

namespace {

using zq::units::kAtmA3To10Jmol;  // P·V
using zq::units::kAtmA3ToJ;
// With masses in u and velocities in Å/ps, Σ m·v² comes out in 10 J/mol, so kT in this unit can be
// compared with it directly.
constexpr double kKtPerK = 0.8317763;  // kT in 10 J/mol per K
constexpr double kTenJmolToKcal = 10.0 * 0.0002390057361376673;
constexpr int kChainWord = 0x101;
constexpr int kPassLimit = 11;        // half-step passes with the barostat
constexpr double kVirialSettled = 0.001;
// ps: the chain's coupling time without THERMOSTAT=. The record's fixed starting masses do not grow with the
// molecule: on alanine dipeptide a run of 1 ps kept the 155 K its start fell to from 300 K. At 0.1 ps the chain
// still takes about 2 ps to bring it back, at 0.05 ps one.
constexpr double kDefaultChainTime = 0.05;
// Enters the thermostat and barostat masses only; the kT of the chain forces and of the conserved
// energy comes from kKtPerK.
constexpr double kChainGas = 8.317;  // 10 J/mol per K, as the mass formula has it

// Twice the kinetic energy, in 10 J/mol. Frozen atoms are summed too, so their velocities must be
// zero for the result to match the moving atoms' degrees of freedom.
double sumMv2(const MmMolecule* mol, const double* v) {
    double s = 0.0;
    for (int a = 0; a < mol->nAtoms; ++a)
        for (int c = 0; c < 3; ++c) s += mol->atomMasses[a] * v[3 * a + c] * v[3 * a + c];
    return s;
}

// Removes the mass-weighted mean velocity of the moving atoms, and in a free system their rigid rotation (the
// chain would otherwise feed both); keepKinetic restores Σ m·v².
void removeDrift(MmMolecule* mol, double* v, bool keepKinetic) {
    const int m = movingAtoms(mol);
    const double before = sumMv2(mol, v);
    removeOverallMotion(mol, mol->coords.data(), v, freeSystem(mol));
    const double after = sumMv2(mol, v);
    // The energy of the removed motion is given back to what remains: 100 before and 81 after
    // scale the moving atoms by 10/9. With nothing left moving there is nothing to scale, and the
    // division by zero is avoided.
    if (keepKinetic && after > 0.0) {
        const double s = std::sqrt(before / after);
        for (int i = 0; i < 3 * m; ++i) v[i] *= s;
    }
}

// calcG leaves the gradient in dynArray, hence the minus sign: 1 kcal/mol/Å on an atom of 12 u
// gives -418.4/12 = -34.9 Å/ps². Frozen atoms get zero, so the step's kicks leave their velocities
// alone. The buffers may be enlarged here, so a pointer into accelerations has to be taken after
// the call.
void evaluateAccelerations(MmMolecule* mol, int* status) {
    MmForceField* ff = mol->forceField.get();
    const int n = mol->nAtoms, m = movingAtoms(mol);
    const size_t n3 = 3 * static_cast<size_t>(n);
    if (mol->dynamics.dynArray.size() < n3) mol->dynamics.dynArray.resize(n3, 0.0);
    if (mol->dynamics.accelerations.size() < n3) mol->dynamics.accelerations.resize(n3, 0.0);
    double energy[kFfEnergyTerms] = {};
    int word = kChainWord;
    // The run's starting evaluation (dyn_setup.cpp) met this record and method and ended the run on failure.
    (void)zq::energy::calcG(3 * n, mol->coords.data(), energy, mol->dynamics.dynArray.data(), nullptr, nullptr,
                            nullptr, &word, status, ff);
    mol->dynamics.nbVirial = zq::energy::boxScalingVirial(*ff, mol->coords.data());
    for (int a = 0; a < n; ++a)
        for (int c = 0; c < 3; ++c)
            mol->dynamics.accelerations[3 * a + c] =
                a < m ? -kForceToAccel * mol->dynamics.dynArray[3 * a + c] * mol->dynamics.inverseMasses[a]
                      : 0.0;
}

// The step's row: conserved, kinetic and potential energy (kcal/mol), the temperature with its translational
// and rotational parts, the constraint virial (u·Å²/ps²), the pressure (atm) and the volume (Å³); from print
// level 5 the energy components of the step's evaluation.
void printStepRow(MmMolecule* mol, double conserved, double ke, double T, double epot, double shakeVirial,
                  double P, double V) {
    KineticBreakdown kin;
    TemperatureBreakdown parts;
    decomposeKineticEnergy(mol, 0, mol->coords.data(), mol->dynamics.velocities.data(),
                           mol->atomMasses.data(), &kin, &parts, nullptr, nullptr, nullptr, nullptr, nullptr);
    printMsg(" Step: %4d %12.3f %13s %10s %10s %10s %10s %10s %10s %12s %12s\n", mol->stepCounter + 1,
             mol->dynamics.simTime, fmtRealRing(4, conserved), fmtRealRing(3, ke), fmtRealRing(3, T),
             fmtRealRing(3, parts.t[kPartTrans]), fmtRealRing(3, parts.t[kPartRot]), fmtRealRing(4, epot),
             fmtRealRing(4, shakeVirial), fmtRealRing(4, P), fmtRealRing(4, V));
    const MmForceField* ff = mol->forceField.get();
    if (mmPrintLevel(mol) >= 5 && ff)
        for (int k = 0; k < kFfEnergyTerms; ++k) printMsg("%d %f\n", k, ff->energy[k]);
}

}  // namespace

// The first thermostat's mass lives apart from the other three, in dynMassScale, so nhcMasses[k]
// is Q[k + 1]. storeChainState has to mirror this shift.
ChainState loadChainState(const MmMolecule* mol) {
    ChainState s;
    const DynamicsState& d = mol->dynamics;
    s.Q[0] = d.dynMassScale;
    for (int k = 0; k < 3; ++k) s.Q[k + 1] = d.nhcMasses[k];
    for (int k = 0; k < 4; ++k) {
        s.xi[k] = d.nhcPositions[k];
        s.vxi[k] = d.nhcVelocities[k];
        s.G[k] = d.nhcForces[k];
    }
    s.W = d.barostatMass;
    s.veps = d.barostatVelocity;
    s.eps = d.logVolume;
    return s;
}

void storeChainState(MmMolecule* mol, const ChainState& s) {
    DynamicsState& d = mol->dynamics;
    d.dynMassScale = s.Q[0];
    for (int k = 0; k < 3; ++k) d.nhcMasses[k] = s.Q[k + 1];
    for (int k = 0; k < 4; ++k) {
        d.nhcPositions[k] = s.xi[k];
        d.nhcVelocities[k] = s.vxi[k];
        d.nhcForces[k] = s.G[k];
    }
    d.barostatMass = s.W;
    d.barostatVelocity = s.veps;
    d.logVolume = s.eps;
}

// Splits the half step into 12 passes, 4 substeps times 3 weights. A pass walks the chain from the
// last thermostat to the first, kicks the barostat, scales the particles and then kicks in the
// opposite order with renewed forces, which keeps it time-reversible. dt is the full time step:
// the h of the passes add up to dt, and the velocities take exp(-vξ·h/2). The forces divide by Q
// and W, which must be positive in the modes that use them.
void propagateThermostatBarostat(int mode, const double* masses, double* v, int nf, int n3, ChainState* s,
                                 double Pint, double dt, double T0, double P0, double V) {
    const bool thermo = mode != kHooverNone && mode != kHooverBarostat;
    const bool baro = mode == kHooverBarostat || mode == kHooverBoth;
    if (!thermo && !baro) return;
    if (mode == kHooverBarostat)
        for (int k = 0; k < 4; ++k) s->G[k] = s->vxi[k] = 0.0;
    const double kT = kKtPerK * T0;
    const double L = baro ? nf + 1.0 : nf;
    const double alpha = 1.0 + 3.0 / (nf + 1.0);
    double mv2 = 0.0;
    for (int i = 0; i < n3; ++i) mv2 += masses[i / 3] * v[i] * v[i];
    // These lambdas capture by reference, so a call sees the present mv2 and velocities. The first
    // chain force vanishes when the kinetic sum equals L·kT; a hotter system makes it positive,
    // which raises the friction.
    auto chainForce = [&]() { return (mv2 - L * kT + (baro ? s->W * s->veps * s->veps : 0.0)) / s->Q[0]; };
    auto barostatForce = [&]() { return (3.0 * V * kAtmA3To10Jmol * (Pint - P0) + alpha * mv2) / s->W; };
    // Half the friction, the kick, the other half: (vε·e0 + Geps·h/4)·e0 multiplied out. The chain
    // velocities below are advanced in the same form.
    auto kickBarostat = [&](double h, double Geps) {
        const double e0 = thermo ? std::exp(-s->vxi[0] * h / 8.0) : 1.0;
        s->veps = s->veps * e0 * e0 + Geps * e0 * h / 4.0;
    };
    // G[0] depends on the particles' velocities, which change between calls, so it is renewed
    // here. G[1] to G[3] depend on chain quantities alone and are carried over in the state.
    if (thermo) s->G[0] = chainForce();
    double Geps = baro ? barostatForce() : 0.0;
    const double w1 = 1.0 / (2.0 - std::cbrt(2.0));
    // w1 is about 1.3512 and the middle weight about -1.7024. They sum to 1, and the middle pass
    // runs back in time with a negative h.
    const double weights[3] = {w1, 1.0 - 2.0 * w1, w1};
    double scale = 1.0;
    for (int sub = 0; sub < 4; ++sub) {
        for (double w : weights) {
            const double h = w * dt / 4.0;
            if (thermo) {
                s->vxi[3] += s->G[3] * h / 4.0;
                // Runs from the far end, so that each thermostat is damped by a neighbour already
                // advanced.
                for (int k = 2; k >= 0; --k) {
                    const double e = std::exp(-s->vxi[k + 1] * h / 8.0);
                    s->vxi[k] = s->vxi[k] * e * e + s->G[k] * e * h / 4.0;
                }
            }
            if (baro) kickBarostat(h, Geps);
            // The factor is gathered in scale and applied to the velocities once, at the end.
            // Since all of them are scaled alike, mv2 follows with f² and needs no new sum over
            // the atoms: f = 0.99 leaves 0.9801 of it.
            const double f = std::exp(-((thermo ? s->vxi[0] : 0.0) + (baro ? alpha * s->veps : 0.0)) * h / 2.0);
            scale *= f;
            mv2 *= f * f;
            if (baro) Geps = barostatForce();
            if (thermo)
                for (int k = 0; k < 4; ++k) s->xi[k] += s->vxi[k] * h / 2.0;
            if (baro) kickBarostat(h, Geps);
            if (thermo) {
                // The way back starts from the scaled mv2. Each advanced velocity then gives the
                // force on the next thermostat, zero when Q·vξ² equals kT.
                s->G[0] = chainForce();
                for (int k = 0; k < 3; ++k) {
                    const double e = std::exp(-s->vxi[k + 1] * h / 8.0);
                    s->vxi[k] = s->vxi[k] * e * e + s->G[k] * e * h / 4.0;
                    s->G[k + 1] = (s->Q[k] * s->vxi[k] * s->vxi[k] - kT) / s->Q[k + 1];
                }
                s->vxi[3] += s->G[3] * h / 4.0;
            }
        }
    }
    for (int i = 0; i < n3; ++i) v[i] *= scale;
}

// Sums the kinetic and potential terms of the extended variables. The first thermostat's position
// is weighted with L·kT and the others' with kT, matching the chain forces; another count here
// would make the conserved energy drift. Mode 0 gives 0.
double chainEnergy(int mode, const ChainState& s, int nf, double T0, double P0, double V) {
    const bool thermo = mode == kHooverThermostat || mode == kHooverBoth;
    const bool baro = mode == kHooverBarostat || mode == kHooverBoth;
    const double kT = kKtPerK * T0;
    double e = 0.0;
    if (thermo) {
        for (int k = 0; k < 4; ++k) e += 0.5 * s.Q[k] * s.vxi[k] * s.vxi[k];
        e += (baro ? nf + 1.0 : nf) * kT * s.xi[0] + kT * (s.xi[1] + s.xi[2] + s.xi[3]);
    }
    if (baro) e += 0.5 * s.W * s.veps * s.veps + P0 * V * kAtmA3To10Jmol;
    return e;
}

void propagateChainHalfStep(int mode, const double* masses, double* v, int nf, int n3, ChainState* s, double Pint,
                            double dt, double T0, double P0, double V) {
    propagateThermostatBarostat(mode, masses, v, nf, n3, s, Pint, dt, T0, P0, V);
}

// Adds up full spheres, then takes away for each bonded pair the two caps beyond the plane where
// the spheres meet. *area is zeroed before the atoms are checked, so an atom without a radius
// leaves 0 in both results.
double estimateVdwVolumeArea(const MmMolecule* mol, const double* coords, int molecule, double* area) {
    using zq::units::kPiTenDigits;
    double radii[kVdwRadiusCount] = {};
    const int count = kVdwRadiusCount;
    getRegVdwRadii(radii, &count);
    int first = 0, last = mol->nAtoms - 1;
    const bool one = molecule >= 0;
    if (one) {
        if (molecule >= moleculeCount(mol)) return 0.0;
        first = moleculeFirst(mol, molecule);
        last = moleculeLast(mol, molecule);
    }
    auto radius = [&](int a) {
        const int z = mol->atomicNumber[a];
        return z >= 1 && z < kVdwRadiusCount ? radii[z] : 0.0;
    };
    double volume = 0.0, surface = 0.0;
    if (area) *area = 0.0;
    for (int a = first; a <= last; ++a) {
        const double r = radius(a);
        if (r <= 0.0) return 0.0;
        volume += 4.0 / 3.0 * kPiTenDigits * r * r * r;
        surface += 4.0 * kPiTenDigits * r * r;
    }
    std::vector<int32_t> pairs;
    std::vector<double> lengths;
    forceFieldBonds(mol, std::numeric_limits<int>::max(), &pairs, &lengths);
    for (size_t b = 0; b < lengths.size(); ++b) {
        const int i = pairs[2 * b], j = pairs[2 * b + 1];
        if (i < first || i > last || j < first || j > last) continue;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(coords[3 * i + c] - coords[3 * j + c], 2);
        const double d = std::sqrt(d2), ri = radius(i), rj = radius(j);
        if (d <= 0.0) continue;
        // The plane lies (d² + ri² - rj²)/(2d) from centre i, and the cap's height is ri less
        // that. Two spheres of 1.7 Å at 1.5 Å have the plane at 0.75 and heights of 0.95 Å, and
        // each cap takes π·0.95²·(1.7 - 0.95/3) = 3.92 Å³.
        double hi = ri - (d2 + ri * ri - rj * rj) / (2.0 * d), hj = rj - (d2 + rj * rj - ri * ri) / (2.0 * d);
        // For a single molecule the cap stays between nothing and the whole sphere: spheres too
        // far apart to touch would give a negative height, and at 2r the cap formula equals
        // 4/3·π·r³.
        if (one) {
            hi = std::clamp(hi, 0.0, 2.0 * ri);
            hj = std::clamp(hj, 0.0, 2.0 * rj);
        }
        volume -= kPiTenDigits * hi * hi * (ri - hi / 3.0) + kPiTenDigits * hj * hj * (rj - hj / 3.0);
        surface -= 2.0 * kPiTenDigits * (ri * hi + rj * hj);
    }
    if (area) *area = surface;
    return volume;
}

// The order is chain half step, half kick, drift with SHAKE, box scaling, wrapping, forces at the
// new positions, half kick with RATTLE, chain half step, then averages and energies. The next step
// begins with the accelerations and the constraint virial left by this one, so a run's first call
// must set firstStep to create them.
int runNoseHooverStep(MmMolecule* mol, bool firstStep, int mode) {
    const int n = mol->nAtoms, m = movingAtoms(mol);
    const size_t n3 = 3 * static_cast<size_t>(n);
    const double dt = mol->options.timeStep;
    const double T0 = mol->options.initialTemperature, P0 = mol->options.pressure;
    const double* inv = mol->dynamics.inverseMasses.data();
    const double* masses = mol->atomMasses.data();
    // The tolerance of SHAKE and RATTLE, not a time; the coupling times are tauQ and tauW.
    const double tau = shakeToleranceOf(mol);
    const int nf = thermalDegreesOfFreedom(mol);
    const bool baro = mode == kHooverBarostat || mode == kHooverBoth;
    const bool periodicBox = (mol->flags2 & kBoundaryMask) == kPeriodicBox;
    // A working copy that goes back to the record only at the end, so a step left early with a
    // negative code keeps the stored chain of the step before.
    ChainState s = loadChainState(mol);
    const double tauW = mol->dynamics.barostatTime;
    const double tauQ = mol->dynamics.nhcTime > 0.0 ? mol->dynamics.nhcTime : kDefaultChainTime;
    if (firstStep && mol->dynamics.nhcTime <= 0.0 && (mode == kHooverThermostat || mode == kHooverBoth) &&
        mmPrintLevel(mol) > 0)
        printMsg(" Nose-Hoover chain coupling time %.3f ps (THERMOSTAT= in ps sets another)\n", tauQ);
    // Recomputed on each step, so the masses follow T0 and replace the loaded ones. The first
    // thermostat faces all particles and gets 3n times the mass of the others: 22 atoms at 300 K
    // and 0.05 ps give 411.7 against 6.24. W keeps its stored value when no barostat time is set.
    s.Q[0] = 3.0 * n * kChainGas * T0 * tauQ * tauQ;
    for (int k = 1; k < 4; ++k) s.Q[k] = kChainGas * T0 * tauQ * tauQ;
    if (tauW > 0.0) s.W = 3.0 * n * kChainGas * 100.0 * tauW * tauW;
    ++mol->dynamics.avgCount;
    ++mol->dynamics.stepTally;
    const double V = mol->boxX * mol->boxY * mol->boxZ;
    // Taken from the present edges, not from the stored value: 1000 Å³ gives ln(1000)/3 = 2.3026,
    // the logarithm of a 10 Å edge.
    s.eps = V > 0.0 ? std::log(V) / 3.0 : 0.0;
    if (mol->dynamics.shakeReference.size() < n3) mol->dynamics.shakeReference.resize(n3, 0.0);
    if (mol->dynamics.velocities.size() < n3) mol->dynamics.velocities.resize(n3, 0.0);
    double* x = mol->coords.data();
    double* v = mol->dynamics.velocities.data();
    int status = 0;
    // The first half kick below reads accelerations that later steps inherit, so they are made
    // here.
    if (firstStep) {
        s.veps = 0.0;
        rebuildNeighbourList(mol);
        evaluateAccelerations(mol, &status);
        mol->dynamics.shakeVirial = 0.0;
        removeDrift(mol, v, false);
    }
    const double* a = mol->dynamics.accelerations.data();
    // SHAKE needs the positions from the start of the step, and x is overwritten after the passes,
    // so ref points to a copy.
    std::copy(x, x + n3, mol->dynamics.shakeReference.begin());
    const double* ref = mol->dynamics.shakeReference.data();
    const bool constrained = mol->dynamics.shakeCount > 0;
    // Constraint and potential virials (u·Å²/ps²) over 3V give the pressure of the forces, atm.
    auto forcePressure = [&](double shakeVirial, double volume) {
        if (volume <= 0.0) return 0.0;
        const double w = shakeVirial - kForceToAccel * mol->dynamics.nbVirial;
        return w * kAmuA2Ps2ToJ / (3.0 * volume * kAtmA3ToJ);
    };
    double shakeVirial = mol->dynamics.shakeVirial;

    // First half step and the drift; with the barostat repeated until the constraint virial settles.
    const ChainState start = s;
    std::vector<double> vp(n3), xp(n3);
    for (int pass = 0; pass < kPassLimit; ++pass) {
        s = start;
        std::copy(v, v + n3, vp.begin());
        if (mode != kHooverNone)
            propagateThermostatBarostat(mode, masses, vp.data(), nf, 3 * n, &s, forcePressure(shakeVirial, V), dt,
                                        T0, P0, V);
        // x' = e^{2h} x + dt e^{h} sinh(h)/h v' with h = vε dt/2: the box scaling's exact flow.
        const double h = s.veps * dt * 0.5, h2 = h * h;
        // Series of sinh(h)/h up to h⁸, which needs no division by h: at h = 0 it is 1, and the
        // drift becomes the plain x + dt·v'.
        const double sinhc = 1.0 + h2 / 6.0 * (1.0 + h2 / 20.0 * (1.0 + h2 / 42.0 * (1.0 + h2 / 72.0)));
        const double grow = std::exp(2.0 * h), drift = dt * std::exp(h) * sinhc;
        // Copies the frozen atoms as well; the loop over 3m below leaves them out of both the
        // drift and the box scaling.
        for (size_t i = 0; i < n3; ++i) xp[i] = x[i];
        for (int i = 0; i < 3 * m; ++i) {
            vp[i] += a[i] * dt * 0.5;
            xp[i] = grow * x[i] + drift * vp[i];
        }
        if (!constrained) break;
        double virial = 0.0;
        const int held = shakePositions(mol, xp.data(), vp.data(), ref, inv, dt, tau, &virial);
        if (held < 0) return held;
        const bool settled = std::fabs(virial - shakeVirial) < kVirialSettled;
        shakeVirial = virial;
        // Without the barostat the pressure does not act on the velocities, so one pass is enough.
        // At the pass limit the last result is taken as it is.
        if (!baro || settled) break;
    }
    std::copy(xp.begin(), xp.end(), x);

    double Vnew = V;
    if (baro) {
        // Since eps is ln(V)/3, f equals exp(vε·dt), the same factor as grow on the atoms, and box
        // and coordinates scale together: 0.1 per ps over 0.002 ps gives 1.0002.
        s.eps += s.veps * dt;
        const double f = std::cbrt(std::exp(3.0 * s.eps) / V);
        const double before = std::max({mol->boxX, mol->boxY, mol->boxZ});
        mol->boxX *= f;
        mol->boxY *= f;
        mol->boxZ *= f;
        Vnew = mol->boxX * mol->boxY * mol->boxZ;
        // Images move with the edges: the list's rule learns of it through the carried displacement.
        mol->periodic.listDisplacement += std::fabs(f - 1.0) * before;
        // Below twice the cut-off the list drivers would miss pairs: no evaluation there.
        if (checkPeriodicCutoff(mol) != 0) return kBoxBelowCutoffCode;
    }
    // Wrapping waits until SHAKE has compared the new positions with ref. The next step copies ref
    // from the wrapped x, so the two agree again.
    if (periodicBox) {
        const double margins[3] = {0.0, 0.0, 0.0};
        wrapMoleculesInBox(mol, x, margins, nullptr);
    }

    // A nonzero status does not stop the step; it is returned after the state has been stored.
    evaluateAccelerations(mol, &status);
    a = mol->dynamics.accelerations.data();
    mol->dynamics.simTime += dt;
    ++mol->stepCounter;

    // Second half step. RATTLE comes before the chain in every mode: the chain and the barostat read Σ m·v², and
    // before RATTLE that still holds the motion along the constraints (a rigid-water box under H_NPT then ran
    // 11 K cold). Their scaling is uniform and keeps the constraints, so the constraint virial needs one pass.
    for (size_t i = 0; i < n3; ++i) v[i] = vp[i] + a[i] * dt * 0.5;
    if (constrained) {
        const int held = rattleVelocities(mol, x, v, inv, dt, tau, &shakeVirial);
        if (held < 0) return held;
    }
    if (mode != kHooverNone)
        propagateThermostatBarostat(mode, masses, v, nf, 3 * n, &s, forcePressure(shakeVirial, Vnew), dt, T0, P0,
                                    Vnew);
    mol->dynamics.shakeVirial = shakeVirial;

    const double mv2 = sumMv2(mol, v);
    // Solves Σ m·v² = nf·kT for T: 14972 u·Å²/ps² with nf = 60 gives 300 K.
    const double T = 10.0 * mv2 * kTempFromMv2 / nf;
    mol->dynamics.currentTemperature = T;
    // The barostat was given the pressure of the forces alone, as it adds Σ m·v² itself; the
    // reported pressure includes the kinetic part here.
    const double P = Vnew > 0.0 ? forcePressure(shakeVirial, Vnew) + mv2 * kAmuA2Ps2ToJ / (3.0 * Vnew * kAtmA3ToJ)
                                : 0.0;
    updatePressureAverages(mol, v, Vnew, T0, firstStep, false, P);
    if (mmPrintLevel(mol) > 3 && Vnew > 0.0)
        printMsg("Pressure = %12.5f  %12.5f  %12.5f atm\n", shakeVirial,
                 kForceToAccel * mol->dynamics.nbVirial, P);
    if (mmPrintLevel(mol) > 4 && baro)
        printMsg(" Box  %10.5f  %10.5f  %10.5f\n", mol->boxX, mol->boxY, mol->boxZ);
    const MmForceField* ff = mol->forceField.get();
    const double epot = ff ? ff->energy[kETotal] : 0.0;
    const double ke = 5.0 * mv2 * 0.0002390057361376673;
    const double conserved = ke + epot + kTenJmolToKcal * chainEnergy(mode, s, nf, T0, P0, Vnew);
    // Added to the potential energy only, because conserved already holds P0·V through
    // chainEnergy.
    const double pv = baro ? kTenJmolToKcal * P0 * Vnew * kAtmA3To10Jmol : 0.0;
    const int nMol = std::max(moleculeCount(mol), 1);
    mol->dynamics.totalEnergyPerMolecule = conserved * 4.184 / nMol;
    mol->dynamics.kineticEnergyPerMolecule = ke * 4.184 / nMol;
    mol->dynamics.potentialEnergyPerMolecule = (epot + pv) * 4.184 / nMol;
    if (mmPrintLevel(mol) > 0 && mol->dynamics.dynReportEvery > 0 &&
        mol->dynamics.avgCount % mol->dynamics.dynReportEvery == 0)
        printStepRow(mol, conserved, ke, T, epot, shakeVirial, P, Vnew);
    // The kinetic energy is restored so that the temperature and conserved energy just recorded
    // still hold. A soft wall exchanges momentum with the atoms, so overall motion there is left
    // alone.
    if (mol->stepCounter % 10 == 0 && (mol->flags2 & kBoundaryMask) != kSoftWall) removeDrift(mol, v, true);
    storeChainState(mol, s);
    return status;
}

}  // namespace zq::dynamics
