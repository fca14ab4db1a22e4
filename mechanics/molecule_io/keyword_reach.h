// How far each keyword of the keyword tables reaches: into the keyword line of another mechanics run of the
// job's molecule (a profile point or a conformer folder run by the sibling engine), only into this job's own
// process, or nowhere, so that a run through the sibling engine is refused. One row per table entry; a test
// holds the rows against the whole vocabulary. Also the one composer of that other run's keyword line.
#pragma once

#include <string>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule_io {

enum class KeywordReach {
    kLine,      // the line's own words, each composer's rule: run kind, force field, CONSTRAIN, PARTIAL, symmetry
    kModel,     // written from the record by energyModelKeywords
    kSetup,     // written from the record by constraintSetupKeywords
    kOwnWord,   // its word written while the record holds its bits (carriedOwnWords)
    kSections,  // the input's own sections carry it (frozen atoms)
    kRunRule,   // each point's and conformer's run sets it by one rule, in process and on the line alike
    kProcess,   // acts on this job's own process only: input reading, output, the search, dynamics, tests
    kRefused,   // cannot be told to another run: a profile through the sibling engine is refused
};

struct KeywordReachRow {
    const char* pattern;  // the table entry's pattern, exactly
    KeywordReach reach;
    // kOwnWord: the word written (null for an entry that only clears its counterpart's bits); kRefused: the
    // word named in the refusal.
    const char* word = nullptr;
    // kRefused: whether the record holds the setting.
    bool (*held)(const MmMolecule&) = nullptr;
};

struct KeywordReachTable {
    const KeywordReachRow* rows;
    size_t count;
    const KeywordReachRow* begin() const { return rows; }
    const KeywordReachRow* end() const { return rows + count; }
};

KeywordReachTable keywordReachTable();

// The kOwnWord words whose bits the record holds, each with a leading blank, in table order.
std::string carriedOwnWords(const MmMolecule* mol);
// The word of the first kRefused row whose setting the record holds, or null.
const char* engineRefusedKeyword(const MmMolecule* mol);

// The other mechanics runs of the job's molecule that are handed a keyword line.
enum class ChildRun {
    kProfilePoint,     // a coordinate-driving profile point
    kConformerFolder,  // a search's conformer folder run by the sibling engine
};
struct ChildRunLine {
    ChildRun purpose = ChildRun::kConformerFolder;
    bool breakSymmetry = false;  // profile point: the drive breaks the point group (NOSYMTRY unless kept)
    int printLevel = 0;          // profile point: the point run's own print level, written when above 0
};
// The keyword line of another mechanics run of the job's molecule: the run kind, the engine method or the
// force field with the job's energy model, constraint set-up and own words, CONSTRAIN and PARTIAL, the
// passed-on words.
std::string childRunKeywords(const MmMolecule* mol, const ChildRunLine& line);

// The limit a search optimisation runs under, as a keyword: "TOLB=.005" for a sparse SLCONFANAL search's
// single result, else "OPTCYCLE=" 2.5 cycles per atom plus 50. A search's conformer runs apply it in process;
// a profile point carries it on its line, so both run kinds stop alike.
std::string conformerRunLimit(const MmMolecule* mol);

}  // namespace zq::molecule_io
