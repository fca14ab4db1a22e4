// Point-group labels, symmetry operations and the map of symmetry-equivalent atoms.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace zq::geometry {

constexpr int kMaxSymOps = 48;  // the order of Oh, the largest group held

// A point-group label: three characters padded with blanks, and a terminator. For the N families ("CN ",
// "CNV", "CNH", "DN ", "DNH", "DND", "S2N") the order n of the main axis is held apart from the label.
struct PointGroupLabel {
    char text[4] = {'C', '1', ' ', '\0'};

    PointGroupLabel() = default;
    // The first three characters of label (it may be shorter), padded with blanks.
    PointGroupLabel(const char* label);  // NOLINT(google-explicit-constructor): labels read as literals
    // Compares the three characters with label padded with blanks.
    bool operator==(const char* label) const;
    bool operator!=(const char* label) const { return !(*this == label); }
    bool operator==(const PointGroupLabel& other) const;
    const char* c_str() const { return text; }
};

// One operation: a Mat3 in column order. It carries a point p to Oᵀ·p; the map builder, the coordinate
// clean-up and every user of the EquivalenceMap follow that rule.
using SymmetryOp = std::array<double, 9>;
using SymmetryOpList = std::array<SymmetryOp, kMaxSymOps>;

// For every atom and every operation, the image atom: a 1-based atom number, 0 when no atom of the same class
// lies at the image point. Indices are 0-based (operation 0 is the identity); room for kMaxSymOps operations.
class EquivalenceMap {
  public:
    EquivalenceMap() = default;
    explicit EquivalenceMap(int nAtoms) { resize(nAtoms); }

    // Sizes the map for nAtoms atoms and clears it.
    void resize(int nAtoms);
    int atomCount() const { return nAtoms_; }

    // Out-of-range indices read 0 and write nothing.
    int image(int atom, int op) const { return inRange(atom, op) ? images_[index(atom, op)] : 0; }
    void setImage(int atom, int op, int image) {
        if (inRange(atom, op)) images_[index(atom, op)] = image;
    }
    // True when the columns of operations a and b agree for every atom.
    bool sameColumn(int a, int b) const;
    // Closes up the columns after op, of nOps in use.
    void removeColumn(int op, int nOps);

  private:
    bool inRange(int atom, int op) const { return atom >= 0 && atom < nAtoms_ && op >= 0 && op < kMaxSymOps; }
    std::size_t index(int atom, int op) const { return static_cast<std::size_t>(op) * nAtoms_ + atom; }

    int nAtoms_ = 0;
    std::vector<int> images_;  // operation after operation, nAtoms_ entries each
};

// Operations a group of the given label and order needs (1 for labels the builder does not know).
int symmetryOpCount(const PointGroupLabel& label, int order);

// Writes the operations of the label and order for a molecule in standard orientation, with the map; sets
// the thread's symTolerance to tolerance. Operation 0 is the identity. "TD " may mirror the coordinates and
// the rows of the orientation matrix to reach its standard frame. Never writes past kMaxSymOps operations: a
// group that needs more ends up truncated (callers choose a label that fits, see symmetryOpCount).
void buildSymmetryOps(const PointGroupLabel& label, int order, int nAtoms, const int* classes, double* coords,
                      double* orient, int& nOps, EquivalenceMap& map, SymmetryOpList& ops, double tolerance);

// Appends the operation and its map column; false (nothing written) when the list is full.
bool addSymmetryOp(int& nOps, const double* op, int nAtoms, const int* classes, const double* coords,
                   EquivalenceMap& map, SymmetryOpList& ops);

// False when the last operation's map column equals that of an earlier operation.
bool isNewSymmetryOp(int nOps, const EquivalenceMap& map);

// The 24 operations of Td after the identity (buildSymmetryOps calls it for "TD ").
void buildTetrahedralOps(int nAtoms, const int* classes, double* coords, double* orient, int& nOps,
                         EquivalenceMap& map, SymmetryOpList& ops, double tolerance);

}  // namespace zq::geometry
