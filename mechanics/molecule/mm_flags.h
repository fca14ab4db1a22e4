// The bits of the molecule record's three flag words (flags, flags2, flags3), each named once after the
// keyword that sets it. The force-field record copies flags and flags2 into molFlags and molFlags2 at set-up,
// so code reading those copies uses the same names. Several keywords may set one bit; the comment lists them.
#pragma once

#include <cstdint>

enum MmFlags : uint32_t {
    kMmPrintLevelMask = 0x7,             // PRINTLEV=
    kMmSecond = 0x8,                     // SECOND, MIN2SYM
    kMmNoSymmetry = 0x10,                // NOSYMTRY, NOMOVE
    kMmIsomerCheck = 0x20,               // ISOMERCHECK
    kMmMaintainD0 = 0x40,                // MAINTAIND0, FREED0 (d0Mode), set by the run set-up check
    kMmDoPropArc = 0x80,                 // DO_PROPARC; NO_PROPARC clears it
    kMmEcho = 0x100,                     // ECHO
    kMmOptimise = 0x200,                 // OPT
    kMmDefZero = 0x400,                  // DEFZERO
    kMmApplyConstraints = 0x800,         // CONSTRAIN
    kMmFMissing = 0x1000,                // FMISSING
    kMmFrozenAtoms = 0x2000,             // PARTIAL, USEFROZ, FREEZE
    kMmForBuilder = 0x4000,              // BUILDER_PARENT; NOT_INTERACTIVE clears it
    kMmPrintCoords = 0x8000,             // PRINTCOORDS
    kMmOptProcedureMask = 0x70000,       // the optimisation procedure:
    kMmOptTs = 0x10000,                  //   TSOPT (with OPT)
    kMmOptThaw = 0x20000,                //   THAW
    kMmOptStepped = 0x40000,             //   STEPPED_MIN
    kMmOptNoHugeHess = 0x50000,          //   NO_HUGEHESS
    kMmOptThawNonHs = 0x60000,           //   THAW_NON_HS; SIMPLE_MIN sets the whole mask
    kMmNoPreviousArchive = 0x80000,      // NO_ARCHIVE
    kMmNewVelocities = 0x100000,         // NEW_VEL*
    kMmTrackNbFrozenE = 0x200000,        // TRACK_NB_FROZEN_E (with kMmFrozenAtoms)
    kMmRawKeywordLines = 0x400000,       // the input reader records keyword lines itself
    kMmFfFallback = 0x800000,            // EXTEND
    kMmFrequencyMask = 0x3000000,        // FREQ_ANA* sets the whole mask
    kMmFreqNumerical = 0x1000000,        //   FREQ, NUMERICALFRE*
    kMmFreqApprox = 0x2000000,           //   FREQ_APPROX
    kMmNoTermZmat = 0x4000000,           // NO_TERM_ZMAT; TERM_ZMAT clears it
    kMmOnlyPropIn = 0x8000000,           // ONLYPROPIN (with kMmDoPropArc)
    kMmUnrotate = 0x10000000,            // UNROTATE
    kMmAcceptUnknownWords = 0x20000000,  // NOBADKEYWORDS
    kMmDebugWalk = 0x40000000,           // SMIRC
    kMmXxxDebug = 0x80000000,            // XXXDEBUG
};

enum MmFlags2 : uint32_t {
    kMm2SolventMask = 0x7,            // SOLVENT=
    kMm2SolventHigh = 0x4,            //   a solvation model of 4 or more
    kMm2Dynamics = 0x8,               // a dynamics run
    kMm2KeepVerbose = 0x10,           // KEEPVERB*
    kMm2Tabulate = 0x20,              // TABULATE_WHN*: the distance tables
    kMm2IgnoreWarn = 0x80,            // IGNORE_WAR*
    kMm2NonbondedMethodMask = 0x700,  // the non-bonded method, FARMPM=n as n << 8:
    kMm2FarMpm1 = 0x100,              //   FARMPM=1
    kMm2FarMpm2 = 0x200,              //   FARMPM, FARMPM=2
    kMm2FarMpm3 = 0x300,              //   FARMPM=3: multipole far field (oct tree only)
    kMm2FarMpm4 = 0x400,              //   FARMPM=4: multipole far field (oct tree only)
    kMm2FarMpm5 = 0x500,              //   FARMPM=5
    kMm2TypeTable = 0x800,            // MMTYPETABLE
    kMm2CnTorsionFix = 0x1000,        // MMFF_CN_TORSION_FIX
    kMm2DumpXtra = 0x2000,            // DUMP_XTRA
    kMm2FfVariant = 0x4000,           // MMFF94S, AMBER99
    kMm2Thermo = 0x8000,              // MMTHERMO
    kMm2BoxMask = 0x30000,            // the box kind:
    kMm2PeriodicBox = 0x10000,        //   BOXPBC, PBC
    kMm2SoftWall = 0x20000,           //   SOFTWALL
    kMm2ExternalField = 0x40000,      // EXTERNAL_FIELD=
    kMm2AddHMask = 0x300000,          // ADD_H3; the hydrogens to add:
    kMm2AddH1 = 0x100000,             //   ADD_H1
    kMm2AddH2 = 0x200000,             //   ADD_H2
    kMm2SecondPairSet = 0x400000,     // USE_MASA_NB: non-bonded sums from the neighbour list
    kMm2LogPTest = 0x800000,          // TEST_CLOGP, MMFF94_LOGP
    kMm2NoNegHess = 0x1000000,        // NO_NEG_HESS
    kMm2HonorNoes = 0x2000000,        // HONOR_NOES, CONSTRAIN_NOES
    kMm2TypeAtoms = 0x4000000,        // TYPE_ATOMS, MMFF94_LOGP: an atom-typing run
    kMm2AlignPharm = 0x8000000,       // TESTALIGN, ALIGNPH
    kMm2EnergyUnitMask = 0x30000000,  // the energy unit (EnergyUnit)
    kMm2CgsUnit = 0x40000000,
};

// flags3: the conformer search.
enum MmFlags3 : uint32_t {
    kMm3IgnoreSp = 0x8,            // IGNORESP*
    kMm3Track3Chiral = 0x10,       // TRACK_3CHIRAL
    kMm3NoTrackChiral = 0x20,      // TRACK_CHIRAL=N
    kMm3NoTrackDouble = 0x40,      // TRACK_DOUBLE=N
    kMm3KeepSym = 0x80,            // KEEPSYM*
    kMm3NoRigidMoves = 0x100,      // the constrained run alone reaches each point
    kMm3KeepAllConfs = 0x200,      // SLCONFANAL, a thorough search
    kMm3FindBoa = 0x400,           // FINDBOA*
    kMm3SkipProp = 0x800,          // SKIPPROP; DOPROPS clears it
    kMm3IgnoreNoes = 0x1000,       // IGNORENOE, IGNORENOES
    kMm3Thorough = 0x4000,         // a thorough search
    kMm3NoMechPreopt = 0x10000,    // NOMECHPREOPT, RIGIDONLY
    kMm3DryRun = 0x20000,          // DRYRUN, EXECUTE=SINGLEC*
    kMm3FoldsConverted = 0x40000,  // the user's flips were read
    kMm3IgnoreUserSel = 0x80000,   // IGNOREUSERSEL*
    kMm3NoRegeneration = 0x100000,
    kMm3SlConfAnal = 0x200000,   // SLCONFANAL; the sparse search sets it too
    kMm3AqueousMmff = 0x400000,  // MMFFAQ
    kMm3PharmTest = 0x800000,    // USEPHAR, with kMm3PharmGuided:
    kMm3PharmGuided = 0x1000000,
    kMm3UsePharm = 0x1800000,
    kMm3KeepDegenerate = 0x2000000,  // KEEPDEGE*
    kMm3StructTemplate = 0x4000000,  // USESTRUCT (with kMm3UsePharm): the template is an external structure
    kMm3UseStruct = 0x5800000,
    kMm3MatchEnantiomers = 0x8000000,  // MATCHENANTIOMER: also match the mirror image
};
