// How far each keyword of the keyword tables reaches: into the keyword line of another mechanics run of the
// job's molecule (a profile point or a conformer folder run by the sibling engine), only into this job's own
// process, or nowhere, so that a run through the sibling engine is refused. One row per table entry; a test
// holds the rows against the whole vocabulary.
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

}  // namespace zq::molecule_io
