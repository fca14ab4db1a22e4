// The compiled-in MMFF94 type rules, written in a short pattern text and turned into rule records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mechanics/forcefield/type_rules.h"

namespace zq::forcefield {

// One rule from its pattern text:
//   NAME TYPE ELEMENT BONDS [CLASS ...] [p=PRIORITY] [g=GEOMETRY] [lig=N] [lp=N]
// ELEMENT: an element symbol, '*' for any, Tn for an atom already of type n, or a marker word (END1,
// END2, END3, END4, END@, ENDL, DEF); BONDS: a count, ">=m" for at least m, or '-' (no bond test: only
// with '*' or Tn). CLASS: s, d, t, q or a, its count (">=m" at least m) and optionally ':' and neighbour
// codes separated by ',' (element symbols, Tn, X any but H, M metal, @ a usual MMFF94 element, OFS,
// CH, HAL, 0 any). Returns false with a message in error for a bad text.
bool parseMmffRuleText(const std::string& text, TypeRule& rule, std::string& error);

// Fills the general and hydrogen tables with their compiled-in rules, each followed by its end record
// (the parameter file appends behind them). The slots behind are not written: the tables come zeroed (static
// storage at start-up), so that pages no rule reaches are never touched.
void fillCompiledMmffRules(TypeRule* general, int generalSlots, TypeRule* hydrogen, int hydrogenSlots);

// Every compiled-in rule table parsed from its texts, one table after the other: the rules a program may
// carry parsed at build time (mmff_image_gen).
std::vector<TypeRule> parseCompiledMmffRules();

// Those rules as bytes, count records of sizeof(TypeRule); a program defines zqMmffRuleImage when it carries
// them, and the tables are then copied instead of parsed at start-up.
struct MmffRuleImage {
    const unsigned char* bytes;
    size_t count;
};
extern const MmffRuleImage zqMmffRuleImage;

}  // namespace zq::forcefield
