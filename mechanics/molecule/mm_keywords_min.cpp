// The keyword parser's first form: the words a new record and its set-up need (units, solvent, debug
// output, frozen atoms, builder runs, constraints, print level); every other word is refused.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace {

// Parses a keyword string with a small fixed vocabulary and applies it to a molecule record.
// parseMmKeywords cuts the text into words, skips comments and prefixed words, and passes the rest
// to applyWord, which changes flags and options. The first refused word ends the parse with status
// 4; accepted words are echoed if asked and added to the record's word list. checkMmKeywords runs
// the same parse on a throwaway record to test a string.
constexpr int kWordSize = 128;  // a word holds at most 127 characters
constexpr int kStatusError = 4;
constexpr int kListReserve = 1040;  // room beyond the string's length in the two word lists

std::atomic<uint32_t> g_mmDebugFlags{0};  // DEVFLAG= switches, process-wide

int printLevelOf(const MmMolecule* mol) {
    return static_cast<int>(mol->flags & kMmPrintLevelMask);
}

void setPrintLevel(MmMolecule* mol, int level) {
    // Masking the level to three bits keeps it inside its field; without that a level of 8 would
    // switch on kMmSecond.
    mol->flags = (mol->flags & ~static_cast<uint32_t>(kMmPrintLevelMask)) | static_cast<uint32_t>(level & 7);
}

// A based integer: "0x" hexadecimal, a leading "0" octal, else decimal; 0 when there is none. end: after it.
long basedInteger(const char* text, const char** end) {
    // Base 0 makes strtol choose the base from the prefix: "12" gives 12, "010" gives 8 and "0x1F"
    // gives 31. With no digits, stop stays at the start of the text.
    char* stop = nullptr;
    const long value = std::strtol(text, &stop, 0);
    if (end) *end = stop;
    return value;
}

// Names must match exactly. NONE is a real choice with code 0, so an unknown name returns -1 to
// stay distinct from it.
int solventCode(const char* value) {
    static const char* const kModels[] = {"SASA_FG", "SM50R", "SM5OR", "SM50RCHEAP", "EXPLICIT_WATER"};
    static const int kCodes[] = {1, 2, 2, 3, 4};
    // The bound must equal the length of both arrays, which are paired by position.
    for (int k = 0; k < 5; ++k)
        if (std::strcmp(value, kModels[k]) == 0) return kCodes[k];
    if (std::strcmp(value, "NONE") == 0) return 0;
    return -1;
}

void appendAccepted(MmMolecule* mol, const char* word, size_t textLength) {
    // The capacity is a length limit fixed when the first word is recorded, not an allocation. A
    // text of 20 characters gives 1060, and later parses into the same record keep that figure.
    if (mol->acceptedKeywordsCapacity == 0) {
        mol->acceptedKeywordsCapacity = static_cast<int32_t>(textLength) + kListReserve;
        mol->acceptedKeywords.clear();
    }
    // Eight characters are held back for the separating space or the overflow mark. With capacity
    // 1060 and a 10-letter word the list must be shorter than 1042. Signed arithmetic lets the
    // result go negative instead of wrapping.
    const long room =
        static_cast<long>(mol->acceptedKeywordsCapacity) - static_cast<long>(std::strlen(word)) - 8;
    if (static_cast<long>(mol->acceptedKeywords.size()) < room) {
        mol->acceptedKeywords += word;
        mol->acceptedKeywords += ' ';
    } else if (mol->acceptedKeywords.size() < 3 ||
               mol->acceptedKeywords.compare(mol->acceptedKeywords.size() - 3, 3, "...") != 0) {
        // Added when the word does not fit, and only if the list does not already end in dots, so
        // a run of dropped words leaves a single mark.
        mol->acceptedKeywords += " ......";
    }
}

enum class Outcome { kAccepted, kFailed };

// One keyword word; value is the text after its first "=".
Outcome applyWord(MmMolecule* mol, const char* word, const char* value, int& status) {
    MmOptions& o = mol->options;
    if (matchKeyword("DEFUNITS=*", word)) {
        // The unit field is cleared before the value is examined, so a value none of the branches
        // knows has the same effect on it as KCAL. Only leading letters are compared: HARTREE
        // matches through HART.
        mol->flags2 &= ~static_cast<uint32_t>(kMm2EnergyUnitMask);
        if (std::strncmp(value, "KCAL", 4) == 0) {
            // kcal/mol: the unit bits stay clear
        } else if (std::strncmp(value, "AU", 2) == 0 || std::strncmp(value, "HART", 4) == 0) {
            mol->flags2 |= kUnitAu;
        } else if (std::strncmp(value, "KJ", 2) == 0) {
            mol->flags2 |= kUnitKj;
        } else if (std::strncmp(value, "MK", 2) == 0) {
            mol->flags2 |= kUnitMks;
        } else if (std::strncmp(value, "CG", 2) == 0) {
            mol->flags2 |= kMm2CgsUnit;
        }
        return Outcome::kAccepted;
    }
    if (matchKeyword("SOLVENT=*|ADDSOLVENT=*|POSTSOLVENT=*", word)) {
        const int code = solventCode(value);
        if (code < 0) {
            // Under NOBADKEYWORDS an unknown model counts as accepted, yet the solvent settings
            // stay untouched.
            if (mol->flags & kMmAcceptUnknownWords) return Outcome::kAccepted;
            printMsg("\nInvalid Solvation Method '%s'  (%s)\n", value, word);
            status = kStatusError;
            return Outcome::kFailed;
        }
        // SOLVENT and ADDSOLVENT set the model of the run and drop any post-run model. POSTSOLVENT
        // changes just the low three bits of postSolventModel and leaves the run's model alone.
        if (std::strncmp(word, "SOLV", 4) == 0 || std::strncmp(word, "ADDS", 4) == 0) {
            mol->flags2 =
                (mol->flags2 & ~static_cast<uint32_t>(kMm2SolventMask)) | static_cast<uint32_t>(code);
            o.postSolventModel &= ~7;
        } else {
            o.postSolventModel = (o.postSolventModel & ~7) | code;
        }
        return Outcome::kAccepted;
    }
    if (matchKeyword("DUMPKE*|PRIVATEIO|PRIVATEIO=*|PRIVATE_IO", word)) {
        // If echo was off until now, earlier keywords went unprinted; with keysApplied at 4 the
        // message reports 3.
        if (!(mol->flags & 0x100) && mol->keysApplied > 1)
            printMsg(" [Missing at least %d keywords] ", static_cast<int>(mol->keysApplied) - 1);
        mol->flags |= 0x100;  // the debug file itself is opened by setMmKeys
        return Outcome::kAccepted;
    }
    if (matchKeyword("FREEZE=*", word)) {
        mol->flags |= kMmFrozenAtoms;
        const char* end = nullptr;
        const long first = basedInteger(value, &end);
        // A separator after the first number makes a range: "5-12" freezes 5 to 12. A single
        // number is the upper end instead, so "12" means 1 to 12.
        if (end && (*end == '-' || *end == '~')) {
            o.firstFrozenAtom = static_cast<int32_t>(first);
            o.lastFrozenAtom = static_cast<int32_t>(basedInteger(end + 1, nullptr));
        } else {
            o.firstFrozenAtom = 1;
            o.lastFrozenAtom = static_cast<int32_t>(first);
        }
        return Outcome::kAccepted;
    }
    if (matchKeyword("PARTIAL|USEFROZ*|FREEZE", word)) {
        mol->flags |= kMmFrozenAtoms;
        return Outcome::kAccepted;
    }
    if (matchKeyword("BUILDER_PARENT", word)) {
        mol->flags |= kMmForBuilder;
        if (printLevelOf(mol) >= 2 && (mol->flags & 0x100))
            printMsg(" [ignore PRINTLEV=0 in BUILDER CMD] ");
        else
            setPrintLevel(mol, 0);
        return Outcome::kAccepted;
    }
    if (matchKeyword("NOT_INTERACTIVE", word)) {
        mol->flags &= ~static_cast<uint32_t>(kMmForBuilder);
        return Outcome::kAccepted;
    }
    if (matchKeyword("ADD_H1|ADD_H2|ADD_H3", word)) {
        // The digit after ADD_H shifts into the two-bit hydrogen field: 1 gives 0x100000, 2 gives
        // 0x200000 and 3 gives both. Since the bits are only added, ADD_H1 followed by ADD_H2
        // equals ADD_H3.
        mol->flags2 |= static_cast<uint32_t>(word[5] - '0') << 20;
        return Outcome::kAccepted;
    }
    if (matchKeyword("CONSTRAIN", word)) {
        mol->flags |= kMmApplyConstraints;
        return Outcome::kAccepted;
    }
    if (matchKeyword("OPT", word)) {
        mol->flags |= kMmOptimise;
        return Outcome::kAccepted;
    }
    if (matchKeyword("NOBADKEYWORDS", word)) {
        mol->flags |= kMmAcceptUnknownWords;
        return Outcome::kAccepted;
    }
    if (matchKeyword("FLAGBADKEYWORDS", word)) {
        mol->flags &= ~static_cast<uint32_t>(kMmAcceptUnknownWords);
        return Outcome::kAccepted;
    }
    // The named levels must be tried before the general PRINTLEV pattern, whose handler expects a
    // number and would refuse them.
    if (matchKeyword("PRINTLEV=NORMAL|PRINTLEV=VERBOSE|PRINTLEV=TERSE|PRINTLEV=OFF", word)) {
        // The first letter decides: NORMAL is 1, VERBOSE 3, and both TERSE and OFF are 0.
        setPrintLevel(mol, value[0] == 'N' ? 1 : value[0] == 'V' ? 3 : 0);
        return Outcome::kAccepted;
    }
    if (matchKeyword("PRINTLEV=*", word)) {
        int n = 0;
        if (std::sscanf(value, "%d", &n) != 1) {
            printMsg("\n Invalid option for '%s'\n", word);
            status = kStatusError;
            return Outcome::kFailed;
        }
        if (n < 0 || n > 7) {
            printMsg("\nInvalid print level '%s' (%d)\n", value, n);
            status = kStatusError;
            return Outcome::kFailed;
        }
        setPrintLevel(mol, n);
        // Levels 4 to 7 also turn on coordinate printing and 0 turns it off; 1 to 3 leave that bit
        // as it was.
        if (n >= 4) mol->flags |= 0x8000;
        if (n == 0) mol->flags &= ~0x8000u;
        mol->printLevel = n;
        return Outcome::kAccepted;
    }
    // Reached when no pattern matched. As NOBADKEYWORDS is itself a word of the text, it excuses
    // only unknown words that come after it, unless the record already carried the bit.
    if (mol->flags & kMmAcceptUnknownWords) return Outcome::kAccepted;
    printMsg("\nInvalid QUORVEL Mechanics option: %s\n", word);
    status = kStatusError;
    return Outcome::kFailed;
}

}  // namespace

int parseMmKeywords(const char* text, MmMolecule* mol, int32_t* /*cycleLimit*/,
                    std::vector<char>* /*hintNames*/, int32_t* /*hintCount*/, int32_t* /*hintCapacity*/) {
    // Missing text or a missing record counts as success with nothing done.
    if (!text || !mol) return 0;
    const size_t textLength = std::strlen(text);
    int status = 0;
    int accepted = 0;
    char word[kWordSize];
    char value[kWordSize];
    const char* p = text;
    while ((p = splitKeyValue(p, word, value, kWordSize)) != nullptr && word[0] != '\0') {
        // A word with one of these prefixes and something behind it is passed over without being
        // checked, echoed or counted.
        if ((std::strncmp(word, "MM:", 3) == 0 || std::strncmp(word, "BE:", 3) == 0) && word[3] != '\0')
            continue;
        if (word[0] == '#') {
            // A word starting with "##" ends the parse and ignores all that follows; a single "#"
            // skips just that word.
            if (word[1] == '#') break;
            continue;
        }
        if (std::strcmp(word, "C") == 0) continue;
        const Outcome outcome = applyWord(mol, word, value, status);
        // Changes made by the words before the failing one stay in the record; nothing is rolled
        // back.
        if (outcome == Outcome::kFailed) return kStatusError;
        // Tested after the word is applied, so a word that turns echo on is itself printed. The
        // count breaks the line before the sixth word, the eleventh and so on.
        if (mol->flags & 0x100) {
            if (accepted == 0)
                printMsg("KEYWORDS: ");
            else if (accepted % 5 == 0)
                printMsg("\n      ... ");
            printMsg("%s ", word);
        }
        ++accepted;
        // With kMmRawKeywordLines set the input reader keeps the lines itself, so adding words
        // here would record them twice.
        if (!(mol->flags & kMmRawKeywordLines)) appendAccepted(mol, word, textLength);
    }
    if ((mol->flags & 0x100) && accepted > 0 && textLength > 0) printMsg("\n");
    return status != 0 ? kStatusError : 0;
}

// Returns 1 for a valid string and 0 otherwise, the reverse of the parser's status. The scratch
// options are initialised first because the parse reads and changes them; refusal messages are
// still printed.
int checkMmKeywords(const char* text) {
    MmMolecule scratch;
    initMmOptions(&scratch.options);
    int32_t cycles = 0;
    return parseMmKeywords(text, &scratch, &cycles, nullptr, nullptr, nullptr) == 0 ? 1 : 0;
}

// One shared bit is enough for 1; a mask of 0 gives 0.
int testDebugFlag(uint32_t mask) {
    return (g_mmDebugFlags.load() & mask) != 0 ? 1 : 0;
}
