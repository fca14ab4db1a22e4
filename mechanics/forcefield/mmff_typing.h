// MMFF94 atom typing: symbolic and numeric types and formal charges from the connection table.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/connection_table.h"

namespace zq::forcefield {

enum MmffTypingStatus : int {
    kMmffTypingOk = 0,
    kMmffTypingArom = 6,  // the parameter file's AROM section is bad
    kMmffTypingNoMemory = 12,
    kMmffTypingFragments = 111,  // a conformer analysis refused for several fragments
};

// Types atoms 1 .. n. The connection table is changed in place (bridges, ligand links, aromatic and ionic
// bonds). atomType (n), typeLabel (8 characters per atom) and formalCharge (n) receive the results.
// labelTable holds labelCount records of kMmHintWidth characters (the molecule's hint texts). Result 0,
// -k when k atoms got x-types, or a positive status (see MmffTypingStatus; other values come from the
// ring search or from adding a connection).
int buildRingDS(MmffParamFile& paramFile, int& n, const int32_t* element,
                zq::molecule::BondConnectionTable* ic, uint32_t& molFlags, const double* coords,
                double& planarTolerance, int32_t* atomType, char* typeLabel, double* formalCharge,
                const char* labelTable, int labelCount, MmForceField* ff, TypeProperty* props);

}  // namespace zq::forcefield
