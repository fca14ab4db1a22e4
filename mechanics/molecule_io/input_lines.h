// The molecule input's lines and words: the read cursor and the number and label readers the sections share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule_io {

// Statuses of the reader and its sections.
enum InputStatus : int {
    kInputOk = 0,
    kInputFailed = 1,
    kInputNoRoom = 12,  // no room for the frozen-atom points
};

namespace input {

constexpr int kSectionBuffer = 132;
constexpr int kWideBuffer = 256;
constexpr int kLabelTaken = 132;  // characters of a label read before it is cut to the slot

// One read of the atom block and sections. Line numbers in messages count from the molecule's first line.
struct Cursor {
    FILE* file = nullptr;
    MmMolecule* mol = nullptr;
    int line = 0;  // input lines read so far
    bool midLine = false;
    int capacity = 0;    // atoms the read may make
    int atomLines = 0;   // atom line numbers handed out (skipped lines and ligand points included)
    int blockAtoms = 0;  // atoms the atom block made
    int atomCount = 0;   // atoms made so far
    const int32_t* order = nullptr;
    int orderSize = 0;
    bool secondPass = false;  // a re-sort's second read: records kept from the first are not added again
    bool refused = false;     // a line did not fit its buffer or held a NUL byte: the read is refused

    // One whole line (line end kept) that keeps the line count; null at the end of the file, and from a line
    // longer than size - 2 characters on (with a message and refused set): a cut line's rest would read as
    // lines of its own.
    char* read(char* buffer, int size);
    // readLine's pieces of at most size - 2 characters, for text whose pieces are joined again; null from a
    // piece holding a NUL byte on (with a message and refused set).
    char* readPiece(char* buffer, int size);
    // Atom index of a 1-based atom line number; -1 for a line that made no atom, -2 outside the lines.
    int atomOfLine(int number) const;
    // 1-based line number of an atom index (what setMmBond maps back), 0 when none.
    int lineOfAtom(int index) const;
    // Atom index of the next atom made (order list applied); -1 when it falls outside the record.
    int nextAtomIndex() const;
};

// Whole-line helpers shared by the sections.
bool startsWithNoCase(const char* text, const char* prefix);
// Up to max decimal integers (a sign and digits, runtime/decimal_number.h) one after another; the count read.
// end (may be null) after the last. A number is a whole word between blanks: the scan stops (end at the word)
// at a word that is no number in full, so "-1.2.05" and "2.7" (as an integer) are not read as -1.2 and .05,
// or 2 and .7.
int scanInts(const char* text, int* out, int max, const char** end = nullptr);
// Up to max decimal reals, words as above: "0x10", "inf" and "nan" are no numbers (strtod took them).
int scanReals(const char* text, double* out, int max, const char** end = nullptr);
// True when p is a blank or the end of the text: a number read up to p was a whole word.
bool endsWord(const char* p);
// "Error in input file.  '<word>' is not a number in line %d\n" for the word at text (after blanks).
void reportBadNumber(const Cursor& cursor, const char* text);
// True for a word that begins as a number does: a digit, or a sign or point before a digit, the sign also a
// Unicode minus or dash (U+2212, U+2010 to U+2014, U+FE63, U+FF0D), which strtod does not take; or a word
// that strtod takes for an infinity or a NaN. Such a word where a number may stand is refused, not passed over.
bool looksLikeNumber(const char* word);
// A scan that stopped at end short of the numbers it wanted: when the word there begins like a number ("1.5"
// read as an integer, "2x", "1,5", a Unicode minus), it is reported as above and the answer is true; a word
// such as a label or the end of the line gives false. For fields that may be left out.
bool refuseBadNumber(const Cursor& cursor, const char* end);
// A scan of fields that must all be there stopped at end after given of the needed numbers: the word there is
// reported as no number, or the line's end as "Error in input file.  Line %d gives %d of the %d numbers %s
// needs\n". Always refuses; returns kInputFailed.
int refuseShortLine(const Cursor& cursor, const char* end, int given, int needed, const char* what);
// After the numbers a line needs: a further word that looks like a number was meant as one ("DIST 1 2 3 1.5"
// read 3 as the distance); true, with "Error in input file.  '<word>' follows the numbers of %s in line %d\n".
// Other text (a comment) may follow.
bool refuseExtraNumber(const Cursor& cursor, const char* end, const char* what);
// True for a line of blanks only, or whose first word begins with "#": no item, passed over.
bool isBlankOrComment(const char* line);
// The next atom number of a list written as reals (FROZEN, RIGID_GROUPS, a LIGAND point): 1 with *number set
// and *text moved past it; 0 at the end of the line; -1, with a message naming the line, for a word that is
// no number or a number that is not whole (FROZEN 2.7 froze atom 2).
int nextListedAtom(const Cursor& cursor, const char** text, int* number);
// A real truncated to an int, clamped; NaN gives 0.
int truncToInt(double value);
const char* skipBlanks(const char* text);
const char* skipWord(const char* text);
// The next run of non-blank characters (as "%s"), cut to size - 1; returns where it ended, null when none.
const char* plainWord(const char* text, char* dst, int size);
// A label at text (after blanks): quoted, or a word beginning with a letter. Fills out (kLabelTaken + 1),
// trailing blanks removed; returns where reading stopped, or null when there is no label.
const char* readLabel(const char* text, char* out);
// Stores a label in the atom's slot, cut to labelWidth - 1 characters.
void storeLabel(MmMolecule* mol, int index, const char* label);
// "Atom number %d out of range in input line %d\n".
void reportAtomRange(const Cursor& cursor, int number);

}  // namespace input
}  // namespace zq::molecule_io
