// The mechanics keyword tables: one entry per keyword pattern, and the value readers the handlers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule_io {

// The keyword parser: reads one keyword string into the record. The cycle limit maxCycles is in and out;
// the hint table (names, count, capacity) may be absent. 0 success, 4 error, 1 for errors that end at once.
int parseMmKeywords(const char* text, MmMolecule* mol, int32_t* maxCycles, std::vector<char>* hintNames,
                    int32_t* hintCount, int32_t* hintCapacity);
// 1 when the string parses with status 0 into a fresh scratch record, else 0.
int checkMmKeywords(const char* text);
// Error-function self-test (the TESTERF keyword): ignores the first argument; 0 in *code when erf agrees at
// four points.
int* testErf(int* ignored, int* code);

// Parse state of one parseMmKeywords call, handed to every handler. Handlers read word/value and write the
// record, the status and the per-call fields below; nothing here outlives the call.
struct KeywordContext {
    MmMolecule* mol = nullptr;
    const char* text = nullptr;     // the whole keyword string
    size_t wordOffset = 0;          // where the current word begins in text
    char* word = nullptr;           // current word, upper-cased outside quotes, at most 127 characters
    const char* value = nullptr;    // text after the first "=" of the word ("" when none)
    int status = 0;                 // 0, or the status the string ends with (4 or 1)
    int accepted = 0;               // accepted words so far (echo layout; 0 = this is the first)
    int32_t* maxCycles = nullptr;   // the caller's cycle limit (OPTCYCLE=), in and out
    std::vector<char>* hintNames = nullptr;  // the record's hint table; all three null when absent
    int32_t* hintCount = nullptr;
    int32_t* hintCapacity = nullptr;
    // The number of a numeric keyword (an entry with a range), read once by the parser before the handler
    // runs: the handler uses this, never the text again. hasNumber is false for a word without "=".
    bool hasNumber = false;
    double number = 0.0;
    int32_t integer = 0;    // number, for the integer kinds
    double simTime = -1.0;  // SIM_TIME=
    double tolScale = 0.0;  // UPTOL=
    bool confAnal = false;  // CONFANAL given
    bool recordOn = false;  // words are added to acceptedKeywords (flags 0x400000 clear)
    bool passOnOn = false;  // searchType >= 1 and methodText not empty
    // A handler may change these for the current word; they start from the entry's flags.
    bool recordWord = true;   // add the word to acceptedKeywords
    bool passOnWord = false;  // add the word to passOnKeywords
};

// What a handler tells the parser.
enum class KeywordOutcome {
    kAccepted,   // effect applied; the word is echoed, counted, recorded (and passed on) as flagged
    kSkipped,    // ignored: not echoed, not counted, not recorded (an ignored SOLVENT= word)
    kFailed,     // ctx.status set (4 or 1): the string ends, the end-of-string rules run, the call returns 4
    kReturnNow,  // ctx.status set (4 or 1): the call returns ctx.status at once (no newline, no end rules)
};

using KeywordHandler = KeywordOutcome (*)(KeywordContext& ctx);

enum KeywordEntryFlags : unsigned {
    kKwNone = 0,
    kKwNotRecorded = 0x1,  // never added to acceptedKeywords (READKEYS=*, ADD2SOLVBOX=*...)
    kKwPassOn = 0x2,       // also added to passOnKeywords while the pass-on switch is on (GEOMETRYCY*)
    kKwPathValue = 0x4,    // the value may be a file path: the handler, echo and lists get it as written
};

// The record's flag word a handler-less entry changes.
enum class FlagWord : uint8_t { kNone, kFlags, kFlags2, kFlags3 };

// How a keyword's value is read. Every kind reads the whole value: text after the number (5abc, a decimal
// comma 1,5) is refused, so the number a range check saw is the number the handler uses.
enum class ValueKind : uint8_t {
    kText,          // a name, a list or nothing: the handler reads it
    kInteger,       // decimal digits with an optional sign
    kBasedInteger,  // also "0x" hexadecimal and a leading "0" octal
    kReal,          // a floating-point number (a decimal point; an exponent)
};

// The range a numeric value must lie in, in the keyword's own units. A value outside it, or one that is not
// finite, would run on to NaN coordinates or a silent wrong setting, so the string fails instead.
struct ValueRange {
    double low, high;
    bool lowOpen = false;  // low itself is refused
};

// One keyword: a pattern with "|" alternatives, "*" = one or more further characters, "?" = one character,
// capitals taking either case (matchKeyword); the first entry whose pattern matches takes the word. An entry
// without a handler only clears and then sets bits of one flag word (flagRow) and is always accepted.
struct KeywordEntry {
    const char* pattern;
    KeywordHandler handler;
    unsigned flags = kKwNone;
    FlagWord word = FlagWord::kNone;
    uint32_t clearBits = 0;
    uint32_t setBits = 0;
    // A keyword with a number after its "=": the parser reads the number (of kind) before the handler runs
    // and refuses a value that is no number ("Invalid option"), one with text after the number, one that is
    // not finite or outside the range (" Bad value", status 1).
    const ValueRange* range = nullptr;
    ValueKind kind = ValueKind::kText;
};

constexpr KeywordEntry flagRow(const char* pattern, FlagWord word, uint32_t clearBits, uint32_t setBits) {
    return {pattern, nullptr, kKwNone, word, clearBits, setBits, nullptr, ValueKind::kText};
}

// A numeric keyword: the handler sees only values within range, in ctx.number and ctx.integer (the range must
// outlive the table; an integer kind's range must lie within 32 bits).
constexpr KeywordEntry ranged(const char* pattern, KeywordHandler handler, const ValueRange& range,
                              ValueKind kind, unsigned flags = kKwNone) {
    return {pattern, handler, flags, FlagWord::kNone, 0, 0, &range, kind};
}

struct KeywordTable {
    const KeywordEntry* entries;
    size_t count;
    const KeywordEntry* begin() const { return entries; }
    const KeywordEntry* end() const { return entries + count; }
};

// The parser tests the tables in this order, each in its own row order, then the silent group:
//   1. runKeywords()         run control, optimisation and frequencies   (keywords_run.cpp)
//   2. forceFieldKeywords()  force field, non-bonded ranges, solvation   (keywords_forcefield.cpp)
//   3. dynamicsKeywords()    dynamics, box, profiles, conformers, align  (keywords_dynamics.cpp)
//   4. outputKeywords()      output, units, print requests, test switches (keywords_output.cpp)
// Only patterns that two tables share would make this order visible; none do across tables. The tables are
// constant for the life of the process: the parser indexes them once by the first character of each pattern.
KeywordTable runKeywords();
KeywordTable forceFieldKeywords();
KeywordTable dynamicsKeywords();
KeywordTable outputKeywords();

// Off in a process that lends itself to the mechanics code (the shared library), which installs no traps:
// the trap-test keywords are then refused instead of raising a signal.
void setMmTrapTestsAllowed(bool allowed);

// Value readers (value = text after the first "="; leading blanks skipped).
// The number of kind at the start of text: the position after it, or null when text begins with none. An
// integer beyond 64 bits reads as +-HUGE_VAL, which every range refuses.
const char* scanNumber(const char* text, ValueKind kind, double* out);
// The one way a handler reads a number from its value: the whole value as one number of kind. No number:
// "Invalid option" (kReturnNow); text after it: " Bad value" (kFailed); else kAccepted with *out set.
KeywordOutcome readNumber(KeywordContext& ctx, const char* value, ValueKind kind, double* out);
// readNumber for a 32-bit integer kind; a value beyond 32 bits is a bad value.
KeywordOutcome readInt(KeywordContext& ctx, const char* value, ValueKind kind, int32_t* out);
// "n" gives first 1, last n; "a-b", "a~b" or "a,b" gives first a, last b (based integers). false when the
// value is not one of these forms in full.
bool readRange(const char* value, int32_t* first, int32_t* last);

// The number the parser read for a ranged entry into dst. A word without "=" that the pattern takes (TOLBX,
// OPTCYCLES) has none: "Invalid option".
KeywordOutcome takeNumber(KeywordContext& ctx, double* dst);
KeywordOutcome takeInteger(KeywordContext& ctx, int32_t* dst);

// Prints "\n Invalid option for '%s'\n" with the word, sets status 4 and returns kReturnNow.
KeywordOutcome invalidOption(KeywordContext& ctx);
// Prints " Bad value for '%s': must be ..." naming the kind's form, sets status 1 and returns kFailed.
KeywordOutcome notOneNumber(KeywordContext& ctx, ValueKind kind);
// Finite and within the range.
bool withinRange(double value, const ValueRange& range);
// Prints " Bad value for '%s': must lie from a to b" (or "above a and at most b") with the word, sets status
// 1 and returns kFailed.
KeywordOutcome outOfRange(KeywordContext& ctx, const ValueRange& range);
// Prints " Warning: %s ...\n" with the word and the reason: a value that a keyword takes without effect.
void warnNoEffect(const KeywordContext& ctx, const char* reason);
// Sets the status and returns kFailed.
inline KeywordOutcome failWith(KeywordContext& ctx, int status) {
    ctx.status = status;
    return KeywordOutcome::kFailed;
}
// Sets the status and returns kReturnNow.
inline KeywordOutcome returnNow(KeywordContext& ctx, int status) {
    ctx.status = status;
    return KeywordOutcome::kReturnNow;
}

}  // namespace zq::molecule_io
