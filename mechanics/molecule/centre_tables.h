// CFD and template centre tables, lone pairs of MMFF94 types, per-atom charge values and the charge dipole.
#pragma once

#include <cstdint>
#include <memory>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

constexpr int kCfdFirstCapacity = 15;
constexpr int kCfdGroupNew = -10;   // a new automatic group (any negative group but -11 does the same)
constexpr int kCfdGroupLast = -11;  // the last automatic group
// Groups are 0 to kCfdMaxGroups - 1 (written 1-based): far beyond any pharmacophore, and a bound that keeps
// the automatic counter and the 1-based numbers clear of integer overflow.
constexpr int kCfdMaxGroups = 1000000;
constexpr double kDebyePerElectronAngstrom = 4.80256555632;
constexpr double kCfdMaxWeight = 1.0e6;  // beyond it the summed weights of a fit lose all other digits

// The fit divides by the squares of the template radii: a fitted template point needs a tolerance.
constexpr double kCfdMinFitRadius = 1.0e-3;  // Å

// Why a centre's numbers cannot take part in a match (null when they can): a position not finite or beyond
// kMaxCoordinate, a radius that is negative, not finite or beyond kMaxCoordinate (below kCfdMinFitRadius when
// fitted: a template centre or second part), or a weight not finite or beyond kCfdMaxWeight. Ignored centres
// (type 0 or unused) are never faulted.
const char* cfdCentreFault(const CfdCentre& centre, bool fitted = false);

// The PROP values of an MMFF94 type, which the lone-pair count reads from the force field's parameter
// tables. The force-field code installs the lookup once at start-up (process-wide, before worker threads).
struct MmffTypeProps {
    int atomicNumber = 0, crd = 0, val = 0, pilp = 0, mltb = 0, arom = 0, lin = 0, sbmb = 0;
};
using MmffPropsHook = bool (*)(int type, MmffTypeProps* props);
MmffPropsHook setMmffPropsHook(MmffPropsHook hook);  // returns the previous one

enum MmAtomValueKind : int {
    kAtomFormalCharge = 1,
    kAtomPartialCharge = 2,
    kAtomLonePairs = 3,
};

// kind 1 or 2: the atom's charge; kind 3: its lone pairs (status of getMmffLonePairs). 0, or 1 (null record,
// no force-field record, missing array, another kind or an atom outside the record). value is 0 first.
int getMmAtomValue(const MmMolecule* mol, int kind, int atomIndex, double* value);
// Lone pairs by the atom's MMFF94 type: 0; 1 null record (or an atom outside it); 2 no force-field record,
// no atom types, or a force field outside the MMFF94 family. Without the PROP lookup a type is read as
// having the atom's element and no PROP flags.
int getMmffLonePairs(const MmMolecule* mol, int atomIndex, int* count);
// Lone pairs of an MMFF94 type with its PROP values.
int mmffLonePairsOfType(int type, const MmffTypeProps& props);

std::unique_ptr<CfdCentreTable> createCfdTable();
// Appends one centre; atom list 1-based in, stored 0-based. 0, or kMmBadArgument (nothing appended) for a
// group beyond kCfdMaxGroups or no automatic group left.
int appendCfdCentre(CfdCentreTable* table, int type, const double* xyz, double radius, double weight,
                    int priority, int group, int listWord, int listLength, const int* atomList,
                    double listValue);
// Body of setMMcfd2: one centre, and a second when type2 is non-zero and xyz2 given; creates the CFD table.
int appendCfdCentrePair(MmMolecule* mol, int type, const double* xyz, double radius, double weight,
                        int priority, int group, int type2, const double* xyz2, double radius2,
                        double weight2, int priority2);
void freeMmCfdTables(MmMolecule* mol);

// Dipole Σ q r in debye; without charges the dipole and total are 0. total may be null.
void chargeDipole(int n, const double* coords, const double* charges, double* total, double* dipole);

}  // namespace zq::molecule
