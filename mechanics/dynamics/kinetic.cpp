// Kinetic-energy decomposition: molecular translation and rotation, internal motion and the system's
// overall motion, measured and scaled kind by kind.
#include "mechanics/dynamics/kinetic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/dynamics/dynamics.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"

namespace zq::dynamics {

namespace {

// Compared with det², so a tensor is singular once |det| is about 3.2e-5 or less. Squaring makes
// the test blind to the sign that rounding may give a vanishing determinant.
constexpr double kSingularDet2 = 1e-9;     // squared determinant below which an inertia tensor counts as singular
// Keeps target/now from dividing by nothing: a kind of motion this cold is left unscaled instead
// of getting a huge factor.
constexpr double kRestTemperature = 1e-8;  // K: below it a kind of motion is at rest

struct V3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Coordinate and velocity arrays are flat x, y, z triples, so callers pass base + 3 * atom.
V3 load(const double* p) { return {p[0], p[1], p[2]}; }
void store(double* p, V3 v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

// Symmetric 3 × 3 tensor, row-major.
struct Tensor {
    double m[9] = {};
    // Adds mass·(r²·δij − di·dj). A mass of 2 at (1, 0, 0) adds 0, 2, 2 on the diagonal: nothing
    // about the axis it lies on. The sum is linear in the points, which lets
    // decomposeKineticEnergy move the system tensor to another origin by subtracting a single
    // point.
    void addPoint(double mass, V3 d) {
        const double r2 = dot(d, d);
        const double c[3] = {d.x, d.y, d.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[3 * i + j] += mass * ((i == j ? r2 : 0.0) - c[i] * c[j]);
    }
    V3 apply(V3 w) const {
        return {m[0] * w.x + m[1] * w.y + m[2] * w.z, m[3] * w.x + m[4] * w.y + m[5] * w.z,
                m[6] * w.x + m[7] * w.y + m[8] * w.z};
    }
};

// I w = L by the adjugate; zero when the tensor is singular.
V3 solveInertia(const Tensor& t, V3 L) {
    // The cij are cofactors. Row i of the inverse takes c0i, c1i, c2i, the transposed order,
    // divided by det. Points on one line have no inertia about that line, so det vanishes and the
    // early return avoids the division.
    const double* a = t.m;
    const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    if (det * det <= kSingularDet2) return {};
    const double c10 = a[2] * a[7] - a[1] * a[8], c11 = a[0] * a[8] - a[2] * a[6], c12 = a[1] * a[6] - a[0] * a[7];
    const double c20 = a[1] * a[5] - a[2] * a[4], c21 = a[2] * a[3] - a[0] * a[5], c22 = a[0] * a[4] - a[1] * a[3];
    return {(c00 * L.x + c10 * L.y + c20 * L.z) / det, (c01 * L.x + c11 * L.y + c21 * L.z) / det,
            (c02 * L.x + c12 * L.y + c22 * L.z) / det};
}

// Slot 1 sums the terms from stretch to torsion, slot 2 the non-bonded terms without the walls,
// slot 3 the walls plus any pressure-volume term, and slot 0 the total of the three. Without a
// force field all slots stay zero.
void fillEnergyBreakdown(const MmMolecule* mol, EnergyBreakdown* out) {
    *out = EnergyBreakdown{};
    const MmForceField* ff = mol->forceField.get();
    if (!ff) return;
    for (int k = kEStretch; k <= kETorsion; ++k) out->e[1] += ff->energy[k];
    for (int k = kENb1; k < kFfEnergyTerms; ++k) {
        if (k != kEWalls) out->e[2] += ff->energy[k];
    }
    out->e[3] = ff->energy[kEWalls];
    const int ensemble = mol->options.ensembleKind;
    // P·V joins the wall slot for ensemble codes 2 and 3 (kNph and kNpt) when hEnsemble is -1; the
    // constant turns atm·Å³ into kcal.
    if (mol->options.hEnsemble == -1 && (ensemble == 2 || ensemble == 3))
        out->e[3] += mol->boxX * mol->boxY * mol->boxZ * mol->options.pressure * zq::units::kAtmA3ToKcal;
    out->e[0] = out->e[1] + out->e[2] + out->e[3];
}

}  // namespace

// The loops over moving atoms run from 0 to this count, which holds only because frozen atoms must
// form one run at the end of the record. A count of zero or less means that no limit was set and
// all atoms move; a count above nAtoms is clipped.
int movingAtoms(const MmMolecule* mol) {
    return mol->dynamics.movingAtomCount > 0 ? std::min(mol->dynamics.movingAtomCount, mol->nAtoms)
                                             : mol->nAtoms;
}

bool freeSystem(const MmMolecule* mol) {
    return (mol->flags2 & kBoundaryMask) == 0 && movingAtoms(mol) == mol->nAtoms;
}

namespace {

// The overall motion that is conserved and kept out. A soft wall or frozen atoms exchange momentum with the
// moving atoms: nothing is conserved there.
int keptOutDegreesOfFreedom(const MmMolecule* mol) {
    // A free system loses 3 translations plus its rotations: none for one atom, 2 for a pair, 3
    // for larger ones. A periodic box conserves momentum but not angular momentum, so 3 are lost.
    // The mask must equal the periodic bit exactly; a further boundary bit gives 0.
    const int m = movingAtoms(mol);
    if (freeSystem(mol)) return m == 1 ? 3 : (m == 2 ? 5 : 6);
    if (m == mol->nAtoms && (mol->flags2 & kBoundaryMask) == kPeriodicBox) return 3;
    return 0;
}

}  // namespace

// Three per moving atom, less the SHAKE constraints and the motion kept out. 100 atoms in a
// periodic box with 40 constraints leave 300 − 40 − 3 = 257. A negative shakeCount counts as none,
// and the floor of 1 protects the division in kineticTemperature: three free atoms with three
// constraints would give 9 − 3 − 6 = 0.
int thermalDegreesOfFreedom(const MmMolecule* mol) {
    return std::max(
        3 * movingAtoms(mol) - std::max(mol->dynamics.shakeCount, 0) - keptOutDegreesOfFreedom(mol), 1);
}

// Works in place on the moving atoms: the mass-weighted mean velocity goes first, then, if asked,
// the rigid rotation about the centre of mass. The result is the translational energy taken out,
// as 5·M·V² (ten times ½·M·V²); the rotational share is not in it. With no mass the velocities
// stay as they are.
double removeOverallMotion(const MmMolecule* mol, const double* coords, double* velocities, bool rotation) {
    const int m = movingAtoms(mol);
    const double* masses = mol->atomMasses.data();
    double M = 0.0;
    V3 mr, mv;
    for (int a = 0; a < m; ++a) {
        M += masses[a];
        mr = mr + masses[a] * load(coords + 3 * a);
        mv = mv + masses[a] * load(velocities + 3 * a);
    }
    if (M <= 0.0) return 0.0;
    const V3 R = (1.0 / M) * mr, V = (1.0 / M) * mv;
    for (int a = 0; a < m; ++a) store(velocities + 3 * a, load(velocities + 3 * a) - V);
    if (rotation && m > 1) {
        Tensor inertia;
        V3 L;
        for (int a = 0; a < m; ++a) {
            const V3 d = load(coords + 3 * a) - R;
            inertia.addPoint(masses[a], d);
            L = L + masses[a] * cross(d, load(velocities + 3 * a));
        }
        // The rotation w that carries the angular momentum L is found from I·w = L; subtracting w
        // × d from each atom then cancels L without moving the centre of mass.
        const V3 w = solveInertia(inertia, L);
        for (int a = 0; a < m; ++a)
            store(velocities + 3 * a, load(velocities + 3 * a) - cross(w, load(coords + 3 * a) - R));
    }
    return 5.0 * M * dot(V, V);
}

// Overall motion still present in the velocities adds to the sum while its degrees of freedom are
// already left out of the divisor, so for a true reading it has to be removed beforehand.
double kineticTemperature(const MmMolecule* mol, const double* velocities) {
    const int m = movingAtoms(mol);
    double mv2 = 0.0;
    for (int a = 0; a < m; ++a) {
        const V3 v = load(velocities + 3 * a);
        mv2 += mol->atomMasses[a] * dot(v, v);
    }
    return 10.0 * mv2 * kTempFromMv2 / thermalDegreesOfFreedom(mol);
}

// Temperature goes with the square of the velocity, hence the root: from 75 K to 300 K the factor
// is 2. A system at rest or a negative T leaves the velocities unchanged, while T = 0 stops the
// moving atoms.
void scaleToTemperature(const MmMolecule* mol, double* velocities, double T) {
    const int m = movingAtoms(mol);
    const double now = kineticTemperature(mol, velocities);
    if (now <= kRestTemperature || T < 0.0) return;
    const double s = std::sqrt(T / now);
    for (int i = 0; i < 3 * m; ++i) velocities[i] *= s;
}

// The record's groups count as molecules when both index arrays cover them; otherwise the whole
// record is one molecule, and an empty record has none.
int moleculeCount(const MmMolecule* mol) {
    if (mol->periodic.nGroups > 0 &&
        mol->periodic.groupFirstAtom.size() >= static_cast<size_t>(mol->periodic.nGroups) &&
        mol->periodic.groupLastAtom.size() >= static_cast<size_t>(mol->periodic.nGroups))
        return mol->periodic.nGroups;
    return mol->nAtoms > 0 ? 1 : 0;
}
// The index m is not checked here: it must be at least 0 and below moleculeCount. Without groups
// the single molecule starts at atom 0.
int moleculeFirst(const MmMolecule* mol, int m) {
    return mol->periodic.nGroups > 0 && !mol->periodic.groupFirstAtom.empty()
               ? mol->periodic.groupFirstAtom[static_cast<size_t>(m)]
               : 0;
}
// The last atom is inclusive, so a molecule has last − first + 1 atoms.
int moleculeLast(const MmMolecule* mol, int m) {
    return mol->periodic.nGroups > 0 && !mol->periodic.groupLastAtom.empty()
               ? mol->periodic.groupLastAtom[static_cast<size_t>(m)]
               : mol->nAtoms - 1;
}

// Splits each molecule's velocities into centre motion, rigid rotation and the internal rest. Mode
// 1 may also change the velocities: it subtracts the motion passed in, then rescales the parts by
// the factors. motion and centre are both input and output, so a measuring pass can fill them and
// a following mode 1 pass can remove what it found. Energies and temperatures describe the
// velocities after the removal but before the scaling.
void decomposeKineticEnergy(MmMolecule* mol, int mode, const double* coords, double* velocities,
                            const double* masses, KineticBreakdown* kinetic, TemperatureBreakdown* temps,
                            double* variance, EnergyBreakdown* energy, const ScaleFactors* factors,
                            OverallMotion* motion, double* centre, DofCounts* dofOut) {
    const int nMol = moleculeCount(mol);
    if (nMol <= 0 || !kinetic) return;
    *kinetic = KineticBreakdown{};
    double raw[kKineticParts] = {}, rawSq[kKineticParts] = {};
    DofCounts dof;
    const bool apply = mode == 1;
    const bool removing = apply && motion;
    // Copied now because motion and centre are overwritten with the new measurement at the end.
    const V3 vRemove = motion ? load(motion->v) : V3{};
    const V3 wRemove = motion ? load(motion->w) : V3{};
    const V3 rRemove = centre ? load(centre) : V3{};
    // A cap of zero, or no factors at all, means no limit.
    const double capT = factors && factors->capTrans > 0.0 ? factors->capTrans * kCapPerDof : 0.0;
    const double capR = factors && factors->capRot > 0.0 ? factors->capRot * kCapPerDof : 0.0;
    const double capI = factors && factors->capInternal > 0.0 ? factors->capInternal * kCapPerDof : 0.0;
    const bool frozenOn = (mol->flags & kMmFrozenAtoms) != 0;
    const size_t nm3 = 3 * static_cast<size_t>(nMol);
    // The arrays grow when too small and are never cleared otherwise, so a molecule skipped below
    // keeps whatever entry it had.
    if (mol->dynamics.moleculeCentres.size() < nm3) mol->dynamics.moleculeCentres.assign(nm3, 0.0);
    if (mol->dynamics.moleculeVelocities.size() < nm3) mol->dynamics.moleculeVelocities.assign(nm3, 0.0);

    double totalMass = 0.0;
    V3 sumMR, sumMV, sumL;
    Tensor sysInertia;
    for (int m = 0; m < nMol; ++m) {
        const int first = moleculeFirst(mol, m), last = moleculeLast(mol, m);
        if (first < 0 || last < first || last >= mol->nAtoms) continue;
        // A molecule is taken as frozen by the mobility of its first atom. It adds no kinetic
        // energy and no degrees of freedom to the molecular parts.
        if (frozenOn && static_cast<size_t>(first) < mol->atomMobility.size() && mol->atomMobility[first] == 0) {
            for (int a = first; a <= last; ++a) totalMass += masses[a];
            continue;
        }
        // The removal comes before the sums, so this pass measures the velocities already freed of
        // that motion.
        if (removing) {
            for (int a = first; a <= last; ++a) {
                const V3 r = load(coords + 3 * a);
                store(velocities + 3 * a, load(velocities + 3 * a) - vRemove - cross(wRemove, r - rRemove));
            }
        }
        double M = 0.0;
        V3 mr, mv;
        for (int a = first; a <= last; ++a) {
            const V3 v = load(velocities + 3 * a);
            M += masses[a];
            mr = mr + masses[a] * load(coords + 3 * a);
            mv = mv + masses[a] * v;
            const double e = 5.0 * masses[a] * dot(v, v);
            raw[kPartAll] += e;
            rawSq[kPartAll] += e * e;
        }
        // A molecule without mass has no centre of mass; its first atom stands in, with zero
        // velocity, and the division by zero is avoided.
        const V3 R = M > 0.0 ? (1.0 / M) * mr : load(coords + 3 * first);
        const V3 V = M > 0.0 ? (1.0 / M) * mv : V3{};
        store(&mol->dynamics.moleculeCentres[3 * static_cast<size_t>(m)], R);
        store(&mol->dynamics.moleculeVelocities[3 * static_cast<size_t>(m)], V);
        raw[kPartTrans] += 5.0 * M * dot(V, V);
        // The squares are taken per axis: each term is (5·M·Vi²)², matching the three degrees of
        // freedom counted for a centre.
        rawSq[kPartTrans] += 25.0 * M * M * (V.x * V.x * V.x * V.x + V.y * V.y * V.y * V.y + V.z * V.z * V.z * V.z);
        totalMass += M;
        sumMR = sumMR + M * R;
        sumMV = sumMV + M * V;
        sysInertia.addPoint(M, R);
        sumL = sumL + M * cross(R, V);
        dof.part[kPartTrans] += 3;

        double ft = factors ? factors->trans : 1.0;
        const double eTrans = 5.0 * M * dot(V, V);
        // The cap is per degree of freedom, so a centre is held against three of them. The test is
        // made molecule by molecule, so one hot molecule is slowed further while the others keep
        // the common factor.
        if (apply && factors && capT > 0.0 && eTrans > 3.0 * capT) ft *= 3.0 * capT / eTrans;
        double fr = factors ? factors->rot : 1.0;

        const int nAt = last - first + 1;
        // A single atom is all translation: it gets the translational factor and adds no
        // rotational or internal degrees of freedom.
        if (nAt == 1) {
            if (apply && factors) store(velocities + 3 * first, ft * load(velocities + 3 * first));
            continue;
        }
        Tensor inertia;
        V3 L;
        for (int a = first; a <= last; ++a) {
            const V3 d = load(coords + 3 * a) - R;
            inertia.addPoint(masses[a], d);
            L = L + masses[a] * cross(d, load(velocities + 3 * a) - V);
        }
        const V3 w = solveInertia(inertia, L);
        const V3 Iw = inertia.apply(w);
        const double eRot = 5.0 * dot(w, Iw);
        raw[kPartRot] += eRot;
        rawSq[kPartRot] += 25.0 * (w.x * Iw.x * w.x * Iw.x + w.y * Iw.y * w.y * Iw.y + w.z * Iw.z * w.z * Iw.z);
        dof.part[kPartRot] += nAt == 2 ? 2 : 3;
        if (apply && factors && capR > 0.0 && eRot > 3.0 * capR) fr *= 3.0 * capR / eRot;

        // With 3 for the centre and 2 or 3 for the rotation, the parts add up to 3·nAt: a pair
        // gives 3 + 2 + 1 = 6, three atoms 3 + 3 + 3 = 9.
        const int internalDof = nAt == 2 ? 1 : (nAt == 3 ? 3 : 3 * nAt - 6);
        dof.part[kPartInternal] += internalDof;
        double eInt = 0.0;
        for (int a = first; a <= last; ++a) {
            const V3 d = load(coords + 3 * a) - R;
            // What is left after the centre's velocity and the rigid rotation is internal motion.
            // It carries no net momentum and has no cross term with the rotation, so the three
            // energies sum to that of the molecule.
            const V3 u = load(velocities + 3 * a) - V - cross(w, d);
            eInt += 5.0 * masses[a] * dot(u, u);
            rawSq[kPartInternal] += 25.0 * masses[a] * masses[a] * (u.x * u.x * u.x * u.x + u.y * u.y * u.y * u.y + u.z * u.z * u.z * u.z);
        }
        raw[kPartInternal] += eInt;
        if (apply && factors) {
            double fi = factors->internal;
            if (capI > 0.0 && eInt > internalDof * capI) fi *= internalDof * capI / eInt;
            // Each velocity is rebuilt from its three scaled parts; with all factors at 1 it comes
            // back unchanged. Writing in place is sound because V, R and w were fixed earlier and
            // each step reads its own atom's velocity alone.
            for (int a = first; a <= last; ++a) {
                const V3 d = load(coords + 3 * a) - R;
                const V3 u = load(velocities + 3 * a) - V - cross(w, d);
                store(velocities + 3 * a, fi * u + ft * V + fr * cross(w, d));
            }
        }
    }

    // The system as point masses at the molecule centres.
    OverallMotion overall;
    V3 Rsys;
    if (totalMass > 0.0) {
        const V3 Vsys = (1.0 / totalMass) * sumMV;
        Rsys = (1.0 / totalMass) * sumMR;
        raw[kPartSysTrans] = 5.0 * totalMass * dot(Vsys, Vsys);
        // The sums were taken about the origin, so the tensor is moved to the system centre by the
        // parallel-axis rule. Unit masses at x = 1 and x = 3 give 1 + 9 = 10 about y; subtracting
        // 2·2² = 8 leaves 2, one for each mass at distance 1.
        Tensor shifted = sysInertia;
        Tensor rs;
        rs.addPoint(totalMass, Rsys);
        for (int i = 0; i < 9; ++i) shifted.m[i] -= rs.m[i];
        // Angular momentum about the system centre, in the frame moving with it.
        const V3 L = sumL - totalMass * cross(Rsys, Vsys);
        const V3 w = solveInertia(shifted, L);
        raw[kPartSysRot] = 5.0 * dot(w, shifted.apply(w));
        store(overall.v, Vsys);
        store(overall.w, w);
    }
    if (motion) *motion = overall;
    if (centre) store(centre, Rsys);

    // Of three or more molecules the translations carry the overall motion that is kept out. The whole holds
    // the run's one count: for one or two molecules their own translation and rotation are that motion.
    if (nMol > 2) dof.part[kPartTrans] -= keptOutDegreesOfFreedom(mol);
    // Constraints take their share from the internal motion. Nine internal degrees with four
    // constraints leave 5, and with nine leave 0; a count that would turn negative becomes 1.
    if (mol->dynamics.shakeCount > 0) {
        dof.part[kPartInternal] = dof.part[kPartInternal] < mol->dynamics.shakeCount
                                      ? 1
                                      : dof.part[kPartInternal] - mol->dynamics.shakeCount;
    }
    // The same count as thermalDegreesOfFreedom but with a floor of 0, which the temperature line
    // below turns into 0 K instead of a division.
    dof.part[kPartAll] = std::max(
        3 * movingAtoms(mol) - std::max(mol->dynamics.shakeCount, 0) - keptOutDegreesOfFreedom(mol), 0);
    dof.part[kPartSysTrans] = 3;
    dof.part[kPartSysRot] = 3;
    // One centre, or two on a line, cannot give a regular inertia tensor, so no orbital energy is
    // reported.
    if (nMol <= 2) raw[kPartSysRot] = 0.0;

    for (int p = 0; p < kKineticParts; ++p) kinetic->e[p] = raw[p] * kRawToKcal;
    double t[kKineticParts] = {};
    for (int p = 0; p < kKineticParts; ++p) t[p] = dof.part[p] > 0 ? raw[p] * kRawToKelvin / dof.part[p] : 0.0;
    if (temps) std::copy(t, t + kKineticParts, temps->t);
    if (variance) {
        for (int p = 0; p < kKineticParts; ++p) {
            // Mean of the squares less the square of the mean, in K². The two system parts are
            // single values without a spread and report zero.
            variance[p] = (p == kPartSysTrans || p == kPartSysRot || dof.part[p] <= 0)
                              ? 0.0
                              : kRawSquareToKelvin * rawSq[p] / dof.part[p] - t[p] * t[p];
        }
    }
    if (energy) fillEnergyBreakdown(mol, energy);
    if (dofOut) *dofOut = dof;
}

// Measures the motion, removes it if asked, then rescales the parts towards T. Code 10 stops
// before the scaling; codes from 100 up jump straight to the target, and the others approach it by
// weak coupling. Codes 12 and 112 give the internal motion a sixth of T: 50 K at T = 300 K.
void scaleVelocities(const double* coords, MmMolecule* mol, int k, double* velocities, double dt, double T,
                     bool removeOverall, bool rescale, double* centreOut) {
    if (!mol || mol->nAtoms <= 0) return;
    const double* masses = mol->atomMasses.data();
    // A free system keeps no rigid rotation either: the molecule centres' orbit below is not all of it.
    if (removeOverall && freeSystem(mol)) removeOverallMotion(mol, coords, velocities, true);
    KineticBreakdown kin;
    TemperatureBreakdown temps;
    OverallMotion motion;
    double centre[3] = {};
    decomposeKineticEnergy(mol, 0, coords, velocities, masses, &kin, &temps, nullptr, nullptr, nullptr, &motion,
                           centre);
    if (centreOut) std::copy(centre, centre + 3, centreOut);
    // The second pass subtracts the motion just measured and refreshes temps, so the factors below
    // are derived from the cleaned velocities.
    if (removeOverall)
        decomposeKineticEnergy(mol, 1, coords, velocities, masses, &kin, &temps, nullptr, nullptr, nullptr,
                               &motion, centre);
    if (k == 10 || !rescale) return;
    const double e = (k == 12 || k == 112) ? T / 6.0 : T;
    const double tau = mol->options.tempCouplingTime;
    // First-order form of sqrt(1 + (target/now − 1)·dt/tau). With target 300 K, now 200 K and
    // dt/tau = 0.01 the factor is 1 + 0.5·0.005 = 1.0025, which raises 200 K to about 201 K. A
    // coupling time of zero or less turns the coupling off.
    auto weak = [&](double target, double now) {
        return now > kRestTemperature && tau > 0.0 ? 1.0 + (target / now - 1.0) * dt / (2.0 * tau) : 1.0;
    };
    ScaleFactors f;
    f.trans = weak(T, temps.t[kPartTrans]);
    f.rot = weak(T, temps.t[kPartRot]);
    f.groupTrans = weak(T, temps.t[kPartGroupTrans]);
    f.groupRot = weak(T, temps.t[kPartGroupRot]);
    f.internal = weak(e, temps.t[kPartInternal]);
    // Limits for single molecules under code 12 alone: at T = 300 K they are 1500 K for
    // translation and rotation and 100 K for the internal motion.
    if (k == 12) {
        f.capTrans = 5.0 * T;
        f.capRot = 5.0 * T;
        f.capInternal = 2.0 * e;
    }
    if (k >= 100) {
        // A part that holds only the rounding left by the removal (about 1e-30 K) counts as at rest: scaled
        // up it would bring back the motion just removed.
        auto direct = [](double target, double now, double keep) {
            // The full step in one go, independent of dt and the coupling time: 75 K to 300 K
            // gives a factor of 2.
            return now > kRestTemperature ? std::sqrt(target / now) : keep;
        };
        f.trans = direct(T, temps.t[kPartTrans], f.trans);
        f.rot = direct(T, temps.t[kPartRot], f.rot);
        f.internal = direct(e, temps.t[kPartInternal], f.internal);
        f.groupTrans = direct(T, temps.t[kPartGroupTrans], f.groupTrans);
    }
    decomposeKineticEnergy(mol, 1, coords, velocities, masses, &kin, &temps, nullptr, nullptr, &f, &motion,
                           centre);
}

}  // namespace zq::dynamics
