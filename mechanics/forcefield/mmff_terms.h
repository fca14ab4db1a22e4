// MMFF94 parameter file: readers of the term sections (bonds, charges, angles, torsions, solvation,
// aromaticity).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/mm_flags.h"

namespace zq::forcefield {

constexpr int kMmffBondSlots = kMmffTypeDimension + 21;   // start indexes of a BOND or CHG section
constexpr int kMmffAngleSlots = kMmffTypeDimension + 20;  // start indexes of an ANG or STBN section
constexpr int kMmffOopSlots = kMmffTypeDimension + 20;    // start indexes of an OOP section
constexpr int kMmffTorSlots = kMmffTypeDimension + 12;    // start indexes of a TOR section
constexpr int kMmffAromDescriptorLimit = 100;
constexpr int kMmffSolventLabelLimit = 11;
constexpr int kMmffSourceWordLimit = 32;
constexpr uint32_t kMmff94sFlag = kMm2FfVariant;  // molFlags2: MMFF94s

constexpr int kMmffTermOk = 0;
constexpr int kMmffTermBadLine = 6;  // a malformed or out-of-order line (message printed)

// Per section, the index of the first row falling into each slot (-1 none).
using MmffStartIndex = std::vector<std::vector<int32_t>>;

// BOND rows, and CHG rows (value0 = increment, value1 unused).
struct MmffBondTable {
    std::vector<int32_t> bondClass, i, j;
    std::vector<double> value0, value1;  // BOND: kb (mdyn/A), r0 (A)
    MmffStartIndex start;
};

struct MmffBondRefTable {  // BNDK
    std::vector<int32_t> elementI, elementJ;
    std::vector<double> r, kb;  // A, mdyn/A
};

// ANG rows (value0 ka mdyn A/rad^2, value1 theta0 degrees), STBN rows (kbaIJK, kbaKJI mdyn/rad).
struct MmffAngleTable {
    std::vector<int32_t> termClass, i, j, k;
    std::vector<double> value0, value1;
    MmffStartIndex start;
};

struct MmffDefaultStretchBendTable {  // DFSB
    std::vector<int32_t> rowI, rowJ, rowK;
    std::vector<double> fIJK, fKJI;
};

struct MmffOopTable {
    std::vector<int32_t> i, j, k, l;
    std::vector<double> koop;  // mdyn A/rad^2
    MmffStartIndex start;
};

struct MmffTorsionTable {
    std::vector<int32_t> torClass, i, j, k, l;
    std::vector<double> v1, v2, v3;  // kcal/mol
    MmffStartIndex start;
};

struct MmffDipoleTable {  // DIPX
    std::vector<int32_t> i, j, bondClass;
    std::vector<double> dipole, second;  // Debye
};

struct MmffSolventTable {
    std::vector<int32_t> type;                // -Z: any atom of atomic number Z
    std::vector<std::string> label;           // "*" any; at most 11 characters
    std::vector<std::vector<double>> values;  // nine reals, 0 where the line has fewer
};

// The solvation section a solvent method reads: 1 "SASA_FG" (method 1), 2 "SASA_CT" (methods 2 and 3),
// 0 none.
inline int mmffSolventSection(int method) {
    return method == 1 ? 1 : (method == 2 || method == 3) ? 2 : 0;
}

struct MmffAromaticTable {
    std::vector<std::string> symbol, ruleSymbol;  // at most kMmffWordLimit characters each
    std::vector<std::vector<int32_t>>
        values;  // element, ring size, L5, IM CAT, N5 ANION, one more; 0 when absent
};

// Slot of a key in the start-index arrays; -1 when the key has no slot.
int mmffBondSlot(int typeI, int typeJ);
int mmffAngleSlot(int centre, int outerI);
int mmffOopSlot(int centre);
int mmffTorsionSlot(int typeJ, int typeK);

// Each reader visits the recorded sections of its kind and appends to the table; 0 or 6 (message printed).
int readMmffBonds(const MmffParamFile& state, MmffBondTable& table);
int readMmffCharges(const MmffParamFile& state, MmffBondTable& table);
int readMmffBondRefs(const MmffParamFile& state, MmffBondRefTable& table);
int readMmffAngles(const MmffParamFile& state, MmffAngleTable& table);
int readMmffStretchBends(const MmffParamFile& state, MmffAngleTable& table);
int readMmffDefaultStretchBends(const MmffParamFile& state, MmffDefaultStretchBendTable& table);
int readMmffOutOfPlane(const MmffParamFile& state, uint32_t molFlags2, MmffOopTable& table);
int readMmffTorsions(const MmffParamFile& state, uint32_t molFlags2, MmffTorsionTable& table);
// Both variants in one pass ([0] MMFF94, [1] MMFF94s): the same tables as the two reads above.
int readMmffOutOfPlaneBoth(const MmffParamFile& state, MmffOopTable (&tables)[2]);
int readMmffTorsionsBoth(const MmffParamFile& state, MmffTorsionTable (&tables)[2]);
int readMmffDipoles(const MmffParamFile& state, MmffDipoleTable& table);
int readMmffSolvation(const MmffParamFile& state, MmffSolventTable& table);
// The rows of the SASA_FG (section 1) or SASA_CT (section 2) sections, whatever the loading method.
int readMmffSolventSection(const MmffParamFile& state, int section, MmffSolventTable& table);
int readMmffAromatic(const MmffParamFile& state, MmffAromaticTable& table);

}  // namespace zq::forcefield
