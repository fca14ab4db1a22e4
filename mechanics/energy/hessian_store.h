// Sparse Hessian store of the force-field record: block layout, growth, lookup, assembly and product.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"

namespace zq::energy {

enum : int { kHessOk = 0, kHessNoMemory = 12, kHessMissingPair = 111 };

// Class of a block-row entry (pcgPairClass); the first test that holds wins, in this order.
enum : int32_t {
    kPcgClassOwn = 0,     // the row's own (diagonal) entry
    kPcgClassBonded = 1,  // connection-table value >= 1
    kPcgClass14 = 5,      // pairSets[0]
    kPcgClassTouch = 4,   // pairSets[1]
    kPcgClassNear = 6,    // pairSets[2]
    kPcgClassMid = 7,     // pairSets[3]
    kPcgClassOther = 3,
};

// Block layout. Row i with A = pcgRowCount[i] partners and s = pcgValueStart[i] holds 6 + 9A values, the
// upper triangle of the atom's three Cartesian rows:
//   x: xx xy xz | per partner k = 1..A: (x_i,x_j) (x_i,y_j) (x_i,z_j)        from s
//   y: yy yz    | per partner:          (y_i,x_j) (y_i,y_j) (y_i,z_j)        from s + 3A + 3
//   z: zz       | per partner:          (z_i,x_j) (z_i,y_j) (z_i,z_j)        from s + 6A + 5
// so partner k has its block rows at s + 3k, s + 3A + 3k + 2 and s + 6A + 3k + 3.
inline int32_t hessRowXStart(int32_t s, int32_t /*a*/) {
    return s;
}
inline int32_t hessRowYStart(int32_t s, int32_t a) {
    return s + 3 * a + 3;
}
inline int32_t hessRowZStart(int32_t s, int32_t a) {
    return s + 6 * a + 5;
}

// Positions in pcgValues of one stored pair block, seen from the atom pair as asked for: element (axis r
// of the first atom, axis c of the second) is at at(r, c), whichever atom's row stores it.
struct HessBlockPos {
    int32_t row[3] = {-1, -1, -1};  // starts of the stored block's rows (axes of the lower atom)
    bool transposed = false;        // the first atom asked for is the higher one
    int32_t at(int r, int c) const { return transposed ? row[c] + r : row[r] + c; }
};

// 1 when the record holds block rows for its atoms (a pattern was built and grown), else 0.
int hasHessianStore(const MmForceField& ff);

// Partner position k (1..A) of atom j in the block row of atom i (i < j), scanning only i's row; -1 when
// the pair is not in the pattern, the atoms are out of range or equal, or there is no store.
int findHessianPartner(const MmForceField& ff, int i, int j);
// The block of the pair (i, j), i != j, in either order; 1, or 0 (pos untouched) when the pair is missing.
int findHessianBlock(const MmForceField& ff, int i, int j, HessBlockPos* pos);
// Positions of xx, xy, xz, yy, yz, zz of atom i's block-row diagonal; 1, or 0 when i is not held.
int findHessianDiagonal(const MmForceField& ff, int i, int32_t pos[6]);

// Adders for the kernels. Values in kcal/mol/Å².
// Adds a symmetric diagonal block given as xx, xy, xz, yy, yz, zz; 1, or 0 when atom i is not held.
int addHessianDiagonal(MmForceField& ff, int i, const double h[6]);
// Adds the 3x3 block b (row-major, rows = axes of i, columns = axes of j) of the pair (i, j), i != j;
// 1, or 0 when the pair is missing from the pattern (nothing added).
int addHessianBlock(MmForceField& ff, int i, int j, const double b[9]);
// Adds the Hessian h (3m x 3m, row-major, symmetric) of a term over the m atoms: the diagonal blocks and
// one block per atom pair. Atoms outside the molecule (ligand points as -g-1) are skipped. Returns the
// number of pairs missing from the pattern.
int addTermHessian(MmForceField& ff, const int* atoms, int m, const double* h);

// Full diagonal block of atom i (xx, xy, xz, yy, yz, zz): block-row diagonal + hessMidDiag + hessFarDiag at
// level 0 and, with a non-bonded method (or allLevels), levels 1 to 4.
void fullHessianDiagonal(const MmForceField& ff, int i, double d[6]);
// Pattern block of i < j (rows = axes of i), with the group levels added when a non-bonded method is on and
// both lie in one group with pair blocks; 1, or 0 and zeros when the pair is missing.
int patternHessianBlock(const MmForceField& ff, int i, int j, double b[9]);

// Store upkeep.
// Enlarges the block arrays to pcgPairCount when needed and rebuilds the rows from pcgPairs; 0, or 12
// after "Unable to realloc more space for the sparse (PCG) hessian\n" with the store left as it was.
[[nodiscard]] int growPcgHessian(MmForceField* ff);
void dumpPcgHessianPairs(const MmForceField* ff);
// Moves the re-classified pairs between the class sets and the pattern: 0, or growPcgHessian's 12; in
// dynamics (no store growth) the pattern's pair count.
[[nodiscard]] int applyNbClassMoves(MmForceField* ff);
// Expands the block rows into the scalar structure (1-based); 0, or 1 when pcgScalarCapacity is too small.
[[nodiscard]] int dumpPcgHessianPattern(int nRows, double* values, int32_t* rowStart, int32_t* column, MmForceField* ff);
int sizePcgHessian(MmForceField* ff);
void printHessianBlockDiagonals(const int32_t* rowStart, const int32_t* column, const double* values,
                                const MmForceField* ff);
// For kernels whose pairs the pattern must hold: the block of (i, j) as findHessianBlock finds it; 0, or
// 111 after " Internal error: atom pair %d-%d is not in the sparse (PCG) hessian pattern" (1-based) when
// the row of the lower atom ends without it.
[[nodiscard]] int findPatternBlock(const MmForceField& ff, int i, int j, HessBlockPos* pos);
// The pattern of level pcgPatternLevel (constraint terms, exclusions and the admitted non-bonded classes)
// with every pair the bonded kernels of that level add blocks for. Releases the old store, allocates the
// block arrays and grows them; 0, or 12.
[[nodiscard]] int buildPcgHessianPattern(MmForceField* ff);

// Largest pair count the block arrays may grow to (default: no limit beyond the 32-bit sizes); returns
// the previous limit. Process-wide and atomic; lets a caller bound the store's memory.
int setPcgHessianPairLimit(int maxPairs);

// Hessian-vector product over the reduced coordinates: result = H d (n values, 3 per coordinate).
void calcHD(int n, const double* d, double* result, MmForceField* ff);
double enclosingSphereRadius(const int* n, const double* coords, const int* atom, const double* radii,
                             double* result);

// Lookup and assembly of the scalar matrix.
int findPcgHessianBlock(int a, int b, int32_t pos[9], const MmForceField* ff);
int searchPcgHessianBlock(int a, int b, int32_t pos[9], const MmForceField* ff, int inner);
int findPcgHessianBlockWrap(int a, int b, int32_t pos[9], const MmForceField* ff);
int getPcgHessianBlock(int i, int j, double values[9], const MmForceField* ff);
void mapPcgHessianBlocks(MmForceField* ff);
void calcHessianBlocks(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff);
void fillPcgHessian(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff);
void fillPcgHessianMapped(const int32_t* rowStart, double* values, MmForceField* ff);
// Carries this thread's fill map over the solver's reordering of the structure it was made for (entry e of
// the old structure went to placedAt[e] of the new one, 0-based), so that the next fill need not make it
// again. 1 when carried; 0 when the map was not of the old structure or the new one is not of the form a
// map takes over (the next fill then makes one).
int followPcgReordering(int n, const int32_t* oldRowStart, const int32_t* oldColumn, const int32_t* placedAt,
                        const int32_t* rowStart, const int32_t* column);
int fillPcgHessianByLookup(int enable, double* values, MmForceField* ff);
void fillPcgHessianWrap(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff);
void fillPcgHessianMappedWrap(const int32_t* rowStart, double* values, MmForceField* ff);

}  // namespace zq::energy
