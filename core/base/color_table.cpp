// The colour entries' names and defaults (packed red | green << 8 | blue << 16 | alpha << 24).
#include "core/base/elements.h"
#include "core/base/prefs.h"

namespace {
// Builds the colour list of CColorPrefs, whose entries are found by position. The constructor
// appends the blocks in a fixed order: 0-43 single colours, 44-50 curve groups, 51-77 residues,
// 78-82 secondary structure, 83-103 groups, 104-112 chains and 113-231 elements. ElementColorEntry
// counts on the last block starting at 113, so a row added to or taken from an earlier table
// shifts everything behind it. The tables are made of constant expressions and are therefore ready
// when the global colorPrefs in prefs.cpp is constructed before main.
constexpr uint32_t rgb(unsigned r, unsigned g, unsigned b) { return PackColor(r, g, b); }

struct Entry {
    const char* name;
    uint32_t color;
};

// Entries 0-43: single colours. 36 (workspace background) and 39 (fragment preview background) are fixed
// positions; the rest are ours.
const Entry kSingles[] = {
    {"Selection", rgb(255, 255, 0)},            // 0
    {"Highlight", rgb(0, 255, 255)},            // 1
    {"Surface Positive", rgb(0, 0, 255)},       // 2
    {"Surface Negative", rgb(255, 0, 0)},       // 3
    {"Surface Neutral", rgb(200, 200, 200)},    // 4
    {"Surface Mesh", rgb(128, 128, 128)},       // 5
    {"Bond", rgb(180, 180, 180)},               // 6
    {"Slice", rgb(255, 255, 255)},              // 7
    {"Distance", rgb(255, 200, 0)},             // 8
    {"Open Valence", rgb(220, 220, 220)},       // 9
    {"Hydrogen Bond", rgb(0, 200, 0)},          // 10
    {"Dipole", rgb(255, 0, 255)},               // 11
    {"Box", rgb(255, 255, 255)},                // 12
    {"Label", rgb(255, 255, 255)},              // 13
    {"Measurement", rgb(255, 160, 0)},          // 14
    {"Annotation", rgb(255, 255, 255)},         // 15
    {"Plot Frame", rgb(255, 255, 255)},         // 16
    {"Vibration Arrow", rgb(0, 255, 0)},        // 17
    {"Constraint", rgb(255, 128, 0)},           // 18
    {"Image Frame", rgb(160, 160, 160)},        // 19
    {"Orbital Positive", rgb(255, 0, 0)},       // 20
    {"Orbital Negative", rgb(0, 0, 255)},       // 21
    {"Potential Low", rgb(255, 0, 0)},          // 22
    {"Potential High", rgb(0, 0, 255)},         // 23
    {"Density", rgb(160, 160, 255)},            // 24
    {"Spin Density", rgb(0, 255, 128)},         // 25
    {"Ribbon", rgb(255, 128, 0)},               // 26
    {"Ribbon Edge", rgb(128, 64, 0)},           // 27
    {"Unit Cell", rgb(128, 128, 255)},          // 28
    {"Pharmacophore", rgb(255, 128, 255)},      // 29
    {"Excluded Volume", rgb(128, 128, 128)},    // 30
    {"Axis", rgb(255, 255, 255)},               // 31
    {"Grid", rgb(64, 64, 64)},                  // 32
    {"Legend", rgb(255, 255, 255)},             // 33
    {"Text", rgb(255, 255, 255)},               // 34
    {"Rubber Band", rgb(255, 255, 255)},        // 35
    {"Background", rgb(0, 0, 0)},               // 36
    {"Sheet Background", rgb(255, 255, 255)},   // 37
    {"Schematic", rgb(0, 128, 255)},            // 38
    {"Preview Background", rgb(40, 40, 40)},    // 39
    {"Plot Background", rgb(0, 0, 0)},          // 40
    {"Plot Grid", rgb(96, 96, 96)},             // 41
    {"Plot", rgb(255, 255, 255)},               // 42
    {"Plot Text", rgb(255, 255, 255)},          // 43
};

// Seven colours shared by the curve groups, groups and chains. The constructor's loops and its
// modulo use the number 7 directly, so a change of length must be made there as well.
const uint32_t kCurves[7] = {rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(0, 128, 255), rgb(255, 255, 0),
                             rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 128, 0)};

// Residue codes 0-26: the 20 standard amino acids, then the rest. Colours after the "shapely" scheme.
const Entry kResidueColours[27] = {
    {"ALA", rgb(140, 255, 140)}, {"ARG", rgb(0, 0, 124)},     {"ASN", rgb(255, 124, 112)},
    {"ASP", rgb(160, 0, 66)},    {"CYS", rgb(255, 255, 112)}, {"GLN", rgb(255, 76, 76)},
    {"GLU", rgb(102, 0, 0)},     {"GLY", rgb(255, 255, 255)}, {"HIS", rgb(112, 112, 255)},
    {"ILE", rgb(0, 76, 0)},      {"LEU", rgb(69, 94, 69)},    {"LYS", rgb(71, 71, 184)},
    {"MET", rgb(184, 160, 66)},  {"PHE", rgb(83, 76, 66)},    {"PRO", rgb(82, 82, 82)},
    {"SER", rgb(255, 112, 66)},  {"THR", rgb(184, 76, 0)},    {"TRP", rgb(79, 70, 0)},
    {"TYR", rgb(140, 112, 76)},  {"VAL", rgb(255, 140, 255)}, {"A", rgb(160, 160, 255)},
    {"C", rgb(255, 140, 75)},    {"G", rgb(255, 112, 112)},   {"T", rgb(160, 255, 160)},
    {"U", rgb(184, 184, 184)},   {"HOH", rgb(0, 160, 255)},   {"Other Residue", rgb(255, 0, 255)},
};

// By the residues' structure code (0 coil, 1 helix, 2 sheet, 3 turn), as entry 78 + code is read.
const Entry kSecondaryColours[5] = {{"Coil", rgb(255, 255, 255)},
                                    {"Helix", rgb(255, 0, 128)},
                                    {"Sheet", rgb(255, 200, 0)},
                                    {"Turn", rgb(96, 128, 255)},
                                    {"Other Structure", rgb(128, 128, 128)}};

// A row names its element by `z` because the list has gaps, for instance at 4 and 10; unlike in
// the other tables, its position means nothing.
struct ElementColour {
    int z;
    uint32_t color;
};
// Element colours of our choice (CPK-like); the others take kOtherElement.
const ElementColour kElementColours[] = {
    {0, rgb(255, 20, 147)},   {1, rgb(255, 255, 255)},  {2, rgb(217, 255, 255)}, {3, rgb(204, 128, 255)},
    {5, rgb(255, 181, 181)},  {6, rgb(144, 144, 144)},  {7, rgb(48, 80, 248)},   {8, rgb(255, 13, 13)},
    {9, rgb(144, 224, 80)},   {11, rgb(171, 92, 242)},  {12, rgb(138, 255, 0)},  {14, rgb(240, 200, 160)},
    {15, rgb(255, 128, 0)},   {16, rgb(255, 255, 48)},  {17, rgb(31, 240, 31)},  {19, rgb(143, 64, 212)},
    {20, rgb(61, 255, 0)},    {26, rgb(224, 102, 51)},  {29, rgb(200, 128, 51)}, {30, rgb(125, 128, 176)},
    {35, rgb(166, 41, 41)},   {53, rgb(148, 0, 148)},
};
// Taken by each element without a row of its own, such as Z 4.
constexpr uint32_t kOtherElement = rgb(255, 105, 180);
}  // namespace

CColorPrefs::CColorPrefs() {
    // Positions 0 to 43, the same numbers as the remarks beside the rows.
    for (const Entry& e : kSingles) colors_.emplace_back(e.name, "", e.color);
    // Positions 44 to 50; names count from 1, so n = 0 is "Curve Group 1" at 44.
    for (int n = 0; n < 7; ++n) colors_.emplace_back(Format("Curve Group %d", n + 1).c_str(), "", kCurves[n]);
    // Positions 51 to 77, read as 51 + residue code, so code 26 is the catch-all "Other Residue"
    // at 77.
    for (const Entry& e : kResidueColours) colors_.emplace_back(e.name, "", e.color);
    // Positions 78 to 82; the fifth row has no structure code of its own among 0 to 3.
    for (const Entry& e : kSecondaryColours) colors_.emplace_back(e.name, "", e.color);
    // Positions 83 to 103. The 21 groups run through the seven curve colours three times: "Group
    // 8" has n = 7, and 7 % 7 = 0 gives red again, as for "Group 1".
    for (int n = 0; n < 21; ++n)
        colors_.emplace_back(Format("Group %d", n + 1).c_str(), "", kCurves[n % 7]);
    // Positions 104 to 112. The shift by 3 starts the chains at another colour than the groups:
    // "Chain 1" takes kCurves[3], yellow, and "Chain 5" takes kCurves[7 % 7], red.
    for (int n = 0; n < 9; ++n)
        colors_.emplace_back(Format("Chain %d", n + 1).c_str(), "", kCurves[(n + 3) % 7]);
    // Positions 113 to 231, one for each Z from 0 (the dummy) to 118, so carbon with Z 6 lands at
    // 119.
    for (int z = 0; z <= kMaxElement; ++z) {
        // The fallback is set first and replaced when a row for this Z exists.
        uint32_t c = kOtherElement;
        for (const ElementColour& e : kElementColours)
            if (e.z == z) c = e.color;
        // GetElement gives null only outside 0 to kMaxElement, which the loop's bounds rule out.
        colors_.emplace_back(GetElement(z)->name, GetElement(z)->symbol, c);
    }
}
