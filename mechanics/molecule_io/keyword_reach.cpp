// The reach of every keyword table entry, the words and refusals read from it, and the other runs' lines.
#include "mechanics/molecule_io/keyword_reach.h"

#include <cstring>
#include <iterator>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule_io/input_writer.h"
#include "mechanics/molecule_io/keyword_parser.h"

namespace zq::molecule_io {

namespace {

using R = KeywordReach;

bool pinsHeld(const MmMolecule& m) {
    return m.options.pinMode != 0 || m.nPinned > 0;
}
bool hintsHeld(const MmMolecule& m) {
    return m.hintCount > 0;
}
bool alignmentHeld(const MmMolecule& m) {
    return (m.flags2 & kMm2AlignPharm) != 0;
}

constexpr KeywordReachRow kRows[] = {
    // Run control, constraints, the minimiser, frequencies, checks, convergence (keywords_run.cpp).
    {"BUILDER_PARENT", R::kProcess},
    {"NOT_INTERACTIVE", R::kProcess},
    {"NO_ARCHIVE", R::kProcess},
    {"OPT", R::kLine},
    {"NOOPT", R::kLine},
    {"SOPT", R::kLine},
    {"CONSTRAIN", R::kLine},
    {"NOCONSTR*", R::kLine},
    {"NOBONDCONSTR*", R::kLine},
    {"HONOR_NOES|CONSTRAIN_NOES", R::kSetup},
    {"PARTIAL|USEFROZ*|FREEZE", R::kLine},
    {"NOFROZ*", R::kLine},
    {"FREEZE=*", R::kSections},
    // Pins hold the heavy atoms where the job started, which another run's input cannot say.
    {"PINHEAVY|PINHEAVY=*", R::kRefused, "PINHEAVY", pinsHeld},
    {"THAW", R::kSetup},
    {"THAW=*", R::kSetup},
    {"THAW_NON_HS", R::kSetup},
    {"USEONLY=*", R::kProcess},  // the written input holds only the atoms read
    {"CHECK_HESS|CHECK_HESS=*", R::kProcess},
    {"NUM_GRAD_STEP=*", R::kProcess},
    {"SECOND", R::kLine},
    {"NOSYMTRY|NOMOVE", R::kLine},
    {"MIN2SYM", R::kLine},
    {"NO_OPT_MACRO", R::kSetup},
    {"STEPPED_MIN", R::kSetup},
    {"SIMPLE_MIN", R::kSetup},
    {"NO_HUGEHESS|NOHUGEHESS", R::kSetup},
    {"PCGMETHOD=*", R::kSetup},
    {"UNROTATE", R::kProcess},
    {"TSOPT*", R::kSetup},
    {"MAXSYMATOMS=*", R::kSetup},
    {"TERM_ZMAT", R::kProcess},
    {"NO_TERM_ZMAT", R::kProcess},
    {"RAND_SEED=*|ISEED=*|CONFSEED=*", R::kProcess},
    {"NOFREQ", R::kProcess},
    {"FREQ_APPROX", R::kProcess},
    {"FREQ_ANA*", R::kProcess},
    {"FREQ|NUMERICALFRE*", R::kProcess},
    {"NO_NEG_HESS", R::kLine},
    {"AVOID_SYMTS", R::kLine},
    {"UNDOSECOND", R::kLine},
    {"MMTHERMO", R::kProcess},
    {"TRACK_NB_FROZEN_E", R::kSetup},
    {"ISOMERCHECK", R::kOwnWord, "ISOMERCHECK"},  // a run whose isomer changed fails
    {"NOISOMERCHECK", R::kOwnWord},
    {"TRACK_CHIRAL=N*", R::kProcess},
    {"TRACK_CHIRAL=Y*", R::kProcess},
    {"TRACK_DOUBLE=N*", R::kProcess},
    {"TRACK_DOUBLE=Y*", R::kProcess},
    {"TRACK_3CHIRAL|TRACK_3CHIRAL=Y*", R::kProcess},
    {"TRACK_3CHIRAL=N*", R::kProcess},
    {"GEOMETRYCY*|OPTCYCLE*", R::kRunRule},
    {"TOLE=*", R::kSetup},
    {"GRADIENTOL*|GRADIENTTOL*|TOLG=*", R::kSetup},
    {"DISTANCETOL*|TOLB*", R::kSetup},
    {"STOLERANCE=*|TOLSYM=*", R::kLine},
    {"UPTOL=*", R::kSetup},  // the tolerances it scaled
    {"INITIALE=*|INITIAL=*", R::kSetup},
    {"CPUCNT=*", R::kProcess},
    // Force field, non-bonded ranges, solvation (keywords_forcefield.cpp).
    {"MMFF94|MERCK", R::kLine},
    {"MMFF94S", R::kLine},
    {"MMFF", R::kLine},
    {"MMFFAQ", R::kLine},
    {"MMFFUB", R::kLine},
    {"MMFFUB=*", R::kLine},
    {"MM4EXT", R::kLine},
    {"MM4INT0|MM4INT1|MM4INT2|MM4INT3", R::kLine},
    {"MM4", R::kLine},
    {"MMFF_CN_TORSION_FIX", R::kModel},
    {"SYBYL|SBYLX", R::kLine},
    {"XONLY", R::kLine},
    {"CHARMM", R::kLine},
    {"AMBER*", R::kLine},
    {"EXTEND|USE_X", R::kModel},
    {"NOEXTEND|PURE", R::kModel},
    {"FMISSING", R::kModel},
    {"DEFZERO", R::kModel},
    {"MAINTAIND0", R::kModel},
    {"FREED0", R::kModel},
    {"AROMOOPSUM=*", R::kModel},
    // Typing hints are not written into another run's input.
    {"FFHINT=*", R::kRefused, "FFHINT", hintsHeld},
    {"ADD_H1", R::kProcess},  // the written input holds the hydrogens added
    {"ADD_H2", R::kProcess},
    {"ADD_H3", R::kProcess},
    {"TEST_CLOGP", R::kProcess},
    {"LOGP=*", R::kProcess},
    {"MMFF94_LOGP|MMFF94_LOGP=*|MMFF94_LOGD=*", R::kProcess},
    {"VDW=*", R::kModel},
    {"VDW2=*", R::kModel},
    {"CUT_OFF=*", R::kModel},
    {"BUFFER=*", R::kModel},
    {"TOUCH=*", R::kModel},
    {"NEAR=*", R::kModel},
    {"FAR=*", R::kModel},
    {"LONGVDW", R::kModel},
    {"KEEPFARELECT", R::kModel},
    {"FARELECT=*", R::kModel},
    {"FARELECT2=*", R::kModel},
    {"FARELECT", R::kModel},
    {"USE_MASA_NB", R::kModel},
    {"USE_SORTED_NB", R::kModel},
    {"FLAG_COLL*", R::kProcess},
    {"FLAG_HBON*|FLAG_HYDR*", R::kProcess},
    {"FLAG_NONE", R::kProcess},
    {"ADDFROZENLP", R::kProcess},  // the written input holds the lone pairs added
    {"SOLVENT=*|ADDSOLVENT=*|POSTSOLVENT=*", R::kModel},
    {"FARMPM=1", R::kModel},
    {"FARMPM|FARMPM=2", R::kModel},
    {"FARMPM=3|FARMPM=4|FARMPM=5", R::kModel},
    {"GRID_STEP=*", R::kModel},
    {"GRID_ALPHA=*", R::kModel},
    {"ADD2SOLVBOX=*", R::kProcess},  // the written input holds the solvent added
    // Dynamics, box, profiles, conformer searches, alignment (keywords_dynamics.cpp).
    {"DO_DYN*|DYNAMIC*", R::kProcess},
    {"DYN_STEP=*", R::kProcess},
    {"TIME_STEP=*", R::kProcess},
    {"SIM_TIME=*", R::kProcess},
    {"DYN_TEMP=*|TEMP_INIT=*", R::kProcess},
    {"MULTISTEP=*", R::kProcess},
    {"PRESSURE=*", R::kProcess},
    {"VACUME|VAC", R::kModel},
    {"BOXPBC|PBC", R::kModel},
    {"SOFTWALL", R::kModel},
    {"WALL_SIGMA=*", R::kModel},
    {"WALL_EPS=*", R::kModel},
    {"CUBE=*", R::kModel},
    {"BOX_XYZ=*", R::kModel},
    {"NEW_VEL*", R::kProcess},
    {"NVE|NVT|NPH|NPT|NVT2|NVTCOL*", R::kProcess},
    {"H_NVE|H_NVT|H_NPH|H_NPT", R::kProcess},
    {"NOSE_HOOVER=*", R::kProcess},
    {"BAROSTAT=*|NH_W=*", R::kProcess},
    {"THERMOSTAT=*|NH_Q=*", R::kProcess},
    {"NO_SHAKE|SHAKE_BOND|SHAKE_ANGLE_BOND|SHAKE_H_BOND|SHAKE_H_ANGLE_BOND", R::kProcess},
    {"SHAKE_TOL=*", R::kProcess},
    {"EXTERNAL_FIELD=NONE|EXTERNAL_FIELD=0", R::kModel},
    {"EXTERNAL_FIELD=*", R::kModel},
    {"FIELD_STRENGTH=*", R::kModel},
    {"CHECKPOINT=*|CHECKPOINTS=*", R::kProcess},
    {"MAX_CHECKPOINT=*|MAX_CHECKPOINTS=*", R::kProcess},
    {"REFRESH_TIME", R::kProcess},
    {"REFRESH_TIME=*", R::kProcess},
    {"SAVETEMP=*", R::kProcess},
    {"CONFANAL", R::kProcess},
    {"SCONFANAL", R::kProcess},
    {"DYNCON|DYNCONMETHOD=*|SDYNCON", R::kProcess},
    {"KEEPSYM*", R::kLine},
    {"SKIPPROP|SKIPPROP*", R::kProcess},
    {"DOPROPS", R::kProcess},
    {"SEARCHMETHOD=*|CMETHOD=*|METHOD=*", R::kProcess},
    {"3DPLOT", R::kProcess},
    {"SPARSE=*", R::kProcess},
    {"SLCONFANAL", R::kRunRule},  // a sparse search's conformer runs stop at its tolerance
    {"DRYRUN|EXECUTE=SINGLEC*", R::kProcess},
    {"NOMECHPREOPT", R::kProcess},
    {"DOMECHPREOPT", R::kProcess},
    {"RIGIDONLY", R::kProcess},
    {"SAVEINPROPARC|SAVEINPROPARC=*", R::kProcess},
    {"FFTEST|FFGEN|FFGEN*", R::kProcess},
    {"GENSTEPS=*", R::kProcess},
    {"WINDOW=*|MAXENERGY=*", R::kProcess},
    {"KEEPALL", R::kProcess},
    {"KEEPDEGE*", R::kProcess},
    {"IGNORESP*", R::kProcess},
    {"TRACKSP*", R::kProcess},
    {"PRUNEMETHOD|PRUNEMETHOD=*", R::kProcess},
    {"USEPHAR|USEPHAR*", R::kProcess},
    {"USESTRUCT*", R::kProcess},
    {"FINDBOA*", R::kProcess},
    {"SKIPBOA*", R::kProcess},
    {"CONF_SELECTION_RULE|CONF_SELECTION_RULE=*", R::kProcess},
    {"IGNORE_USERSEL*|IGNOREUSERSEL*", R::kProcess},
    {"DISTANCEMEASURE|DISTANCEMEASURE=*", R::kProcess},
    {"PRUNETOL=*|PRUNETOLERANCE=*", R::kProcess},
    {"CONFSEXAMINED=*", R::kProcess},
    {"MAXITR=*|MAXITER=*|MAXITERS=*|MAXITRS=*", R::kProcess},
    {"MCCONFS=*", R::kProcess},
    {"MAXCONFS=*|MAXCONF=*|CONFSKEPT=*", R::kProcess},
    {"MAXMATCHES=*", R::kProcess},
    {"STARTTEMPERATURE=*", R::kProcess},
    {"IGNORENOE|IGNORENOES", R::kProcess},
    {"MINSCORE=*", R::kProcess},
    {"MATCHENANTIOMER", R::kProcess},
    {"KEEPENANTIOMER", R::kProcess},
    // The alignment's pharmacophore is not written into another run's input.
    {"ALIGNPH*", R::kRefused, "ALIGNPH", alignmentHeld},
    {"TESTALIGN*", R::kRefused, "TESTALIGN", alignmentHeld},
    {"PHARMSCALESTEPS=*", R::kProcess},
    {"NOCFDALIGN", R::kProcess},
    // Output, units, print requests, test switches (keywords_output.cpp).
    {"SAVEFILES", R::kProcess},
    {"SAVEFILES=*", R::kProcess},
    {"PRINTCOORDS", R::kProcess},
    {"NOPRINTCOORDS|NOCOORDS", R::kProcess},
    {"TYPE_ATOMS", R::kProcess},
    {"SMIRC", R::kProcess},
    {"NOBADKEYWORDS", R::kProcess},
    {"FLAGBADKEYWORDS", R::kProcess},
    {"KEEPVERB*", R::kProcess},
    {"DELETEVER*", R::kProcess},
    {"PRINTLEV=NORMAL|PRINTLEV=VERBOSE", R::kRunRule},
    {"PRINTLEV=TERSE|PRINTLEV=OFF", R::kRunRule},
    {"PRINTLEV=*", R::kRunRule},
    {"PRINT_*|DEBUGPRINT_*", R::kProcess},
    {"DUMPKE*|PRIVATEIO|PRIVATEIO=*|PRIVATE_IO", R::kProcess},
    {"PRINT=*", R::kProcess},
    {"DEFUNITS=*", R::kModel},
    {"MMTYPETABLE", R::kProcess},
    {"DEBUGEG=*", R::kProcess},
    {"DEVFLAG=*", R::kProcess},
    {"DUMP_XTRA", R::kProcess},
    {"NO_PRO*", R::kProcess},
    {"DO_PROPARC|DOPROPARC", R::kProcess},
    {"ONLYPROPIN", R::kProcess},
    {"TABULATE_WHN*", R::kProcess},
    {"READKEYS=*|READX", R::kProcess},
    {"DUMPINPUT", R::kProcess},
    {"IGNORE_WAR*", R::kOwnWord, "IGNORE_WARN"},  // lets a run go on past a warning (OPT with DEFZERO)
    {"ABORTONS*", R::kProcess},
    {"XXXDEBUG", R::kProcess},
    {"XXXSEG|XXXSIG|XXXSIG=*", R::kProcess},
    {"XXXTESTDERF", R::kProcess},
    {"SPIN_AND_WATCH|SPIN_AND_WATCH=*", R::kProcess},
};

uint32_t flagWordOf(const MmMolecule& mol, FlagWord word) {
    switch (word) {
        case FlagWord::kFlags:
            return mol.flags;
        case FlagWord::kFlags2:
            return mol.flags2;
        case FlagWord::kFlags3:
            return mol.flags3;
        default:
            return 0;
    }
}

const KeywordEntry* entryOf(const char* pattern) {
    for (const KeywordTable& table : {runKeywords(), forceFieldKeywords(), dynamicsKeywords(), outputKeywords()})
        for (const KeywordEntry& entry : table)
            if (std::strcmp(entry.pattern, pattern) == 0) return &entry;
    return nullptr;
}

}  // namespace

KeywordReachTable keywordReachTable() {
    return {kRows, std::size(kRows)};
}

std::string carriedOwnWords(const MmMolecule* mol) {
    std::string words;
    if (!mol) return words;
    for (const KeywordReachRow& row : kRows) {
        if (row.reach != KeywordReach::kOwnWord || !row.word) continue;
        const KeywordEntry* entry = entryOf(row.pattern);
        if (entry && entry->setBits != 0 && (flagWordOf(*mol, entry->word) & entry->setBits) == entry->setBits)
            words += std::string(" ") + row.word;
    }
    return words;
}

const char* engineRefusedKeyword(const MmMolecule* mol) {
    if (!mol) return nullptr;
    for (const KeywordReachRow& row : kRows)
        if (row.reach == KeywordReach::kRefused && row.held && row.held(*mol)) return row.word;
    return nullptr;
}

std::string conformerRunLimit(const MmMolecule* mol) {
    if ((mol->flags3 & kMm3SlConfAnal) && mol->search.pruneMethod > 10 && mol->search.searchFlag)
        return "TOLB=.005";
    return "OPTCYCLE=" + std::to_string(static_cast<int>(2.5 * mol->nAtoms) + 50);
}

// Each purpose's line is byte for byte the one its runs have always been handed, so that a profile point's
// and a conformer folder's input files stay identical: the words' order and spacing differ by purpose (the
// run kind first or after the force field, two blanks before a conformer's OPT, a blank after a point's
// PRINTLEV=), and so do the set-up words (a point's line gives every setting, so that the other run's
// preferences cannot stand in for the job's; a conformer folder's only those that differ from a run's
// defaults, so that a plain search's folders stay as they were).
std::string childRunKeywords(const MmMolecule* mol, const ChildRunLine& line) {
    const bool optimise = (mol->flags & kMmOptimise) != 0;
    const bool engine = mol->options.methodText[0] != '\0';
    // Without an engine method the line must name the force field, or its run takes the default one.
    const std::string method = engine ? std::string(mol->options.methodText) : forceFieldKeyword(mol);
    std::string keys;
    if (line.purpose == ChildRun::kProfilePoint) {
        // The point's run has only this line: the job's box, ranges, solvation, unit and field go with it,
        // and so do its constraint set-up and minimisation (the constraints are in the point's input).
        keys = (optimise ? " OPT " : " SOPT ") + method;
        if (!engine)
            keys += energyModelKeywords(mol) + constraintSetupKeywords(mol, SetupWords::kAll) + " " +
                    conformerRunLimit(mol) + carriedOwnWords(mol);
        keys += " CONSTRAIN";
        if (mol->flags & kMmFrozenAtoms) keys += " PARTIAL";
        if (line.breakSymmetry && !(mol->flags3 & kMm3KeepSym) && !(mol->flags & kMmNoSymmetry))
            keys += " NOSYMTRY";
        if (line.printLevel > 0) keys += " PRINTLEV=" + std::to_string(line.printLevel) + " ";
        return keys + mol->passOnKeywords;
    }
    // A conformer's run computes the job's energy in the job's unit, not a new record's default (an outside
    // engine gets only the job's passed-on words), and relaxes the conformer as the search did.
    keys = method + (optimise ? "  OPT" : " SOPT");
    if (mol->flags & kMmFrozenAtoms) keys += " PARTIAL";
    if (mol->flags & kMmApplyConstraints) keys += " CONSTRAIN";
    if (!engine)
        keys += energyModelKeywords(mol) + constraintSetupKeywords(mol, SetupWords::kChanged) +
                carriedOwnWords(mol);
    if (!mol->passOnKeywords.empty()) keys += " " + mol->passOnKeywords;
    return keys;
}

}  // namespace zq::molecule_io
