// Automatic choice of what a conformer search varies: rotatable bonds, ring-corner flips and pyramidal
// inversions, by rule sets and passes over the molecule's connectivity and geometry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Bits of the conformer flag word (flags3) read and set here.
enum ConfFlagBits : uint32_t {
    kConfThoroughRings = kMm3FindBoa,  // rule set 4, FINDBOA*
};

// Bits of a ring record's classification.
enum RingClassBits : int32_t {
    kRingAromaticLike = 0x01,
    kRingChairLike = 0x02,
    kRingOneSubstituent = 0x04,
    kRingPara = 0x10,
    kRingFewMarked = 0x20,
    kRingUnsaturatedFive = 0x40,
    kRingPiperazineLike = 0x80,
    kRingFused = 0x100,
};

// Messages of the selection print at this verbosity (0 silent): from the print level or the BRSELECT
// debug topic.
int flipVerbosity(const MmMolecule* mol);

// Bond and ring levels of a rule set; rule set 4 sets kConfThoroughRings.
void getFlipRuleLevels(MmMolecule* mol, int ruleSet, int* bondLevel, int* ringLevel);

// Fills bondFolds (one per bond: 0 or the rotation states) and atomCodes (one per atom: ring-flip fold
// modulo 100, plus 100 per out-of-plane flip). 1, or -10 without bond lists or ring list.
int findFlipBonds(MmMolecule* mol, std::vector<int32_t>& bondFolds, std::vector<int32_t>& atomCodes);

// Classifies every ring record and returns the group label of each atom ("" none).
std::vector<std::string> labelFlipGroups(MmMolecule* mol);

// The first candidate rule that keeps a bond out of the selection (tested in this order), or kKeepBond.
enum BondSkipRule : int {
    kKeepBond = 0,
    kSkipRingBond = 1,  // both atoms carry a ring code and the bond lies in a ring
    kSkipDummy = 2,
    kSkipTerminal = 3,
    kSkipNotSingle = 4,
    kSkipNitro = 5,
    kSkipAmide = 6,          // bond level 0 only
    kSkipEster = 7,          // bond levels below 3
    kSkipHydrogenRotor = 8,  // ring levels above 0
    kSkipMethyl = 9,
    kSkipLinear = 10,
};
int bondSkipRule(MmMolecule* mol, const std::vector<int32_t>& atomCodes, int bond, int bondLevel,
                 int ringLevel);

// Rotation states of a bond, 2 or more.
int bondFoldCount(MmMolecule* mol, int bond);
bool isLinearBond(const MmMolecule* mol, int bond);
// Whether a bond with a nonzero fold is reachable from atom without passing back through from.
bool reachesMarkedBond(const MmMolecule* mol, int atom, int from, const std::vector<int32_t>& bondFolds,
                       std::vector<char>& visited);

}  // namespace zq::conformers
