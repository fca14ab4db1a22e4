// Ring search over the connection table: rings of up to 8 atoms, ring systems, fragments and backbones.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

enum RingStatus : int {
    kRingOk = 0,
    kRingNoMemory = 12,
};

enum RingSearchMode : int {
    kRingsOnly = 0,          // rings and the fragment count
    kRingsAndFragments = 2,  // also the fragment table and the atom order (backbone first)
};

constexpr int kMaxRingSize = 8;     // the size limit every caller uses
constexpr int kAtomRingSlots = 6;   // ring indices kept per atom in the atom-ring table
constexpr int kSmallRingSlots = 8;  // integers per atom written by getMmSmallRings

// Strict order of the ring list: atom by atom, then by size. For molecules below 1024 atoms it is the
// order of the classic key a0 × 2^20 + a1 × 2^10 + a2; unlike that key it never wraps or collides.
bool ringLess(const MmRing& a, const MmRing& b);

// Brings a cycle into canonical form: it starts at its smallest atom and runs towards the smaller of that
// atom's two ring neighbours.
void canonicalRing(std::vector<int32_t>& atoms);

// Walks every fragment of the molecule (atoms 1 .. nAtoms, bonds of value > 0 or -100) and stores the
// distinct cycles of at most maxRingSize atoms the walk closes, sorted by ringLess, with 1-based atoms.
// Fragments are numbered from 1 in the order of their lowest atom. In kRingsAndFragments mode fragmentTable
// gets nFragments + 1 pairs {start, backbone length} (start: 0-based position in order; the last pair holds
// only the end) and order the atoms (1-based) fragment by fragment, backbone first. In kRingsOnly mode
// both are zero-filled. Result 0, 12 (allocation), or a walk error (12 when an atom has more neighbours
// than the table hands out).
int searchRings(int nAtoms, const BondConnectionTable* ic, int maxRingSize, int* nRings,
                std::vector<MmRing>* rings, int mode, const int32_t* atomicNumbers, int* nFragments,
                std::vector<int32_t>* fragmentTable, std::vector<int32_t>* order);

// The search with size limit 8 (the fragment analysis only with the debug bit 0x40000000 in flags), its
// ring atoms and order made 0-based, and the atom-ring table (kAtomRingSlots per atom, nAtoms atoms) filled.
// Labels (labelWidth characters per atom) name the atoms in the fragment print; null gives default labels.
int findRingsAndFragments(int nAtoms, uint32_t flags, const BondConnectionTable* ic,
                          const int32_t* atomicNumbers, std::vector<MmRing>* rings,
                          std::vector<int32_t>* fragmentTable, std::vector<int32_t>* order,
                          int32_t* atomRings, int* nRings, int* nFragments, const char* labels,
                          int labelWidth);

void freeRingLists(int* nRings, std::vector<MmRing>* rings);

// Rings shared by atom a and, when given (>= 0), b, c and d; the outputs get the index of a common ring of
// size 3, 4, 5 and 6 (or -1). The result is the number of rings of a alone (b < 0), else the number of
// common rings, 0 when fewer than two of the atoms are in a ring.
int getCommonSmallRingsEx(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c,
                          int d, int* ring3, int* ring4, int* ring5, int* ring6);
int getCommonSmallRings(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c,
                        int d, int* ring3, int* ring4, int* ring5, int* ring6);

// A node of a spanning tree of atoms for the two debugging printers: the atom (1-based), the child count
// and up to 11 children, each a node number (1-based index into the node array; negative: ring closure).
struct AtomTreeNode {
    int32_t atom = 0;
    int32_t childCount = 0;
    int32_t children[11] = {};
};

enum AtomTreeFlags : int {
    kTreeSymbols = 0x1,   // element symbols instead of atom numbers
    kTreeBrackets = 0x2,  // brackets even around a single child
    kTreeLines = 0x10,    // one line per node, indented by depth
    kTreeClosure = 0x20,  // the node is printed as a ring closure
};

void printAtomTree(const std::vector<AtomTreeNode>& nodes, int node, int depth, const int32_t* atomicNumbers,
                   int flags);
void printAtomTreeCompact(const std::vector<AtomTreeNode>& nodes, int node, const int32_t* atomicNumbers,
                          int flags);

}  // namespace zq::molecule
