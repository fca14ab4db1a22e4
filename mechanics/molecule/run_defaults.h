// What a run takes for the settings its keywords leave open: tolerances, procedure (stepping) and cycle
// limit.
#pragma once

#include <cstdint>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

// The run set-up check fills a record with these; the keyword writer leaves out what a run would derive by
// itself. Both call runDefaults, so a written keyword line read back gives the run the check gave the job.
struct RunDefaults {
    double energyTolerance = 0.0;    // kcal/mol: TOLE=, else n/4 of the base tolerance squared
    double gradientTolerance = 0.0;  // kcal/mol/Å: TOLG=, else half the base tolerance
    uint32_t procedure = 0;          // the kMmOptProcedureMask bits an optimisation runs with
    int32_t maxCycles = 0;           // an optimisation's or a dynamics run's cycle limit
};

// o: the record's options; nAtoms: its atom count; procedure: its kMmOptProcedureMask bits; maxCycles: the
// limit it holds (<= 0: none set). A base tolerance of 0 derives no tolerance.
RunDefaults runDefaults(const MmOptions& o, int nAtoms, uint32_t procedure, int32_t maxCycles);

}  // namespace zq::molecule
