// MMFF94 set-up of a molecule's force-field record: term tables, bond, angle and torsion terms, charges.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_terms.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/connection_table.h"

namespace zq::forcefield {

// The term sections of the parameter file, read once per loading under the load lock and only read after.
// Rows marked "C94S" keep both value sets: index 0 holds MMFF94, index 1 MMFF94s.
struct MmffTermTables {
    MmffBondTable bonds;
    MmffBondTable charges;  // CHG: value0 is the increment
    MmffBondRefTable bondRefs;
    MmffAngleTable angles;
    MmffAngleTable stretchBends;
    MmffDefaultStretchBendTable defaultStretchBends;
    MmffOopTable oop[2];
    MmffTorsionTable torsions[2];
    MmffDipoleTable dipoles;
    MmffSolventTable solvation[3];  // by mmffSolventSection: 1 SASA_FG, 2 SASA_CT
};

// The process-wide tables; complete once loadMmffTables has returned 0.
const MmffTermTables& mmffTermTables();
// Reads every term section of the open parameter file into the process-wide tables (built aside and
// swapped in whole). 0, 6 (a bad line, message printed) or 12.
int readMmffTermTables(const MmffParamFile& file);
void freeMmffTermTables();
// Whether the loaded parameter file gave solvation data for a solvent method: 1 yes, 0 no (the file has no
// such section, or the one read is another method's), -1 not loaded yet.
int mmffHasSolvationData(int method);
// Loads the parameter file and the term tables once per process (again after freeMmffStatics), under the
// load lock, so concurrent set-ups wait for one complete load. 0, 1 (unknown solvent method) or 6.
// With counts, it says whether this call read them (from the file or the program's image) and what the
// file pass counted, taken under the lock.
struct MmffRuleCounts {
    bool readNow = false;
    int32_t lineCount[kMmffSectionKinds] = {};  // data lines per section kind, as the file pass counts them
};
int loadMmffTables(uint32_t molFlags, uint32_t molFlags2, int solventMethod,
                   MmffRuleCounts* counts = nullptr);

// The rule counts a set-up that read the tables prints at print level 6: the rows each kind's table is
// sized for, the data lines of its sections ("C94S" lines included, though they share a row when read).
enum class MmffRuleGroup { kBonds, kAngles, kTorsions };
void printMmffRuleCounts(MmffRuleGroup group, const MmffRuleCounts& counts);

// 0 for MMFF94, 1 for MMFF94s (the variant bit of the record's second flag word).
inline int mmffVariant(const MmForceField& ff) {
    return (ff.molFlags2 & kMmff94sFlag) ? 1 : 0;
}

// Bond stretches with their bond-type index, then charges, van der Waals classes, solvation data and bond
// dipoles. 0; 6 bad table data; 12 memory or too many bonds; 1 solvation neither usable nor switched off.
int setupMmffBondTerms(MmffParamFile& file, TypeProperty* props, uint32_t& molFlags, MmForceField* ff);
// Index of the bond term joining a and b (0-based atoms), or -1.
int findBondTerm(int a, int b, const int32_t* bondAtoms, int nBondTerms, const int32_t* atomFirstBond);
int elementRow(int atomicNumber);
int transitionSeries(int atomicNumber);

// Angles, stretch-bends and out-of-plane terms. 0, 6 or 12.
int setupMmffAngleTerms(MmffParamFile& file, TypeProperty* props, const double* coords, uint32_t& molFlags,
                        MmForceField* ff);
// Index of the smallest ring holding atoms a, b and c (-1 none); among rings of equal size the first found,
// scanning the ring lists of a, then b, then c.
int smallestCommonRing(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c);
// Makes room for add more cosine-form angle records. 0, or 12 after the message.
int growCosineAngleArrays(int add, MmForceField* ff);
// Torsions, the 1-4 pairs and the representative torsions. 0, 6 or 12.
int setupMmffTorsions(MmffParamFile& file, TypeProperty* props, uint32_t& molFlags, uint32_t& molFlags2,
                      MmForceField* ff);

// The whole MMFF94 set-up of a record whose borrowed fields (molecule, nAtoms, element, icTable,
// inputType, atomLabel, labelStride, molFlags, molFlags2) are filled. 0, 6, 12 or 111;
// extended is set when parameters outside the standard set were needed.
int setupMmffForceField(int& n, const int32_t* element, int32_t* atomType,
                        zq::molecule::BondConnectionTable* ic, const double* coords, double& planarTolerance,
                        uint32_t& molFlags, int& extended, MmForceField* ff);
void writeTypeCountProps(MmForceField* ff);
void writeTypeCountPropsWrap(MmForceField* ff);
// Highest type number defined so far by the parameter file.
int getMaxMmffType();

}  // namespace zq::forcefield
