// Small molecules of the conformer-search tests, on geometries relaxed by RDKit's MMFF94.
#pragma once

#include <vector>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::search_testing {

// One row of a molecule table. An atom has no number of its own: its place in the table, counted
// from 1, is what the bond lists refer to.
struct Atom {
    // Atomic number: 6 for carbon, 1 for hydrogen.
    int element;
    double x, y, z;
};

// RDKit's MMFF94 anti minimum of butane, kcal/mol.
constexpr double kButaneAnti = -5.075973;

// Butane relaxed by RDKit's MMFF94 from an ETKDG embedding (gauche).
inline const std::vector<Atom> kButane = {
    {6, -1.554578, -0.376965, 0.378982}, {6, -0.701384, 0.392684, -0.617455},
    {6, 0.748178, -0.089818, -0.677904}, {6, 1.518776, 0.145241, 0.612101},
    {1, -1.219439, -0.210204, 1.406862}, {1, -1.524478, -1.451827, 0.174453},
    {1, -2.596922, -0.048779, 0.313028}, {1, -0.729285, 1.460796, -0.372332},
    {1, -1.145932, 0.284458, -1.613978}, {1, 1.258076, 0.441383, -1.490445},
    {1, 0.776326, -1.156335, -0.929851}, {1, 1.116806, -0.454068, 1.434239},
    {1, 1.485550, 1.199869, 0.903175},   {1, 2.568306, -0.136433, 0.479123}};
// Pairs of atom numbers counted from 1, the four carbons first and then the hydrogens. A third
// value would give the bond order; without one the bond is single.
inline const std::vector<std::vector<int>> kButaneBonds = {{1, 2},  {2, 3},  {3, 4}, {1, 5},  {1, 6},
                                                           {1, 7},  {2, 8},  {2, 9}, {3, 10}, {3, 11},
                                                           {4, 12}, {4, 13}, {4, 14}};

// Pentane relaxed by RDKit's MMFF94 from an ETKDG embedding (seed 7): trans-gauche.
inline const std::vector<Atom> kPentane = {
    {6, 2.345896, 0.504939, 0.425885},    {6, 0.964679, -0.083982, 0.669564},
    {6, 0.082811, 0.030051, -0.574523},   {6, -1.282201, -0.642386, -0.413666},
    {6, -2.167934, 0.022982, 0.628359},   {1, 2.858812, -0.019745, -0.386495},
    {1, 2.959877, 0.416666, 1.327660},    {1, 2.279062, 1.565383, 0.162547},
    {1, 1.068745, -1.136377, 0.957694},   {1, 0.503709, 0.441572, 1.512651},
    {1, -0.056093, 1.086575, -0.834534},  {1, 0.597330, -0.438407, -1.422790},
    {1, -1.799594, -0.612627, -1.380063}, {1, -1.149572, -1.700087, -0.158057},
    {1, -3.159890, -0.440262, 0.628625},  {1, -1.753221, -0.083687, 1.634906},
    {1, -2.292415, 1.089393, 0.415518}};
// Same form as butane's list. The inner bonds 2-3 and 3-4, whose turns give the search tests their
// candidates, stand second and third.
inline const std::vector<std::vector<int>> kPentaneBonds = {
    {1, 2},  {2, 3},  {3, 4},  {4, 5},  {1, 6},  {1, 7},  {1, 8},  {2, 9},
    {2, 10}, {3, 11}, {3, 12}, {4, 13}, {4, 14}, {5, 15}, {5, 16}, {5, 17}};

// Creates the record for a fixed number of atoms, then fills in the atoms and after them the bonds
// that join them. The caller owns the result, which is null when the record cannot be created, for
// instance over its keywords.
inline MmMoleculePtr makeMolecule(const std::vector<Atom>& atoms, const std::vector<std::vector<int>>& bonds,
                                  const char* keywords) {
    int status = -1;
    // Owned from here on, so the early return below also releases a record that came with a
    // failing status.
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(atoms.size()), 0, keywords, &status));
    if (status != 0) return nullptr;
    for (size_t a = 0; a < atoms.size(); ++a) {
        const double xyz[3] = {atoms[a].x, atoms[a].y, atoms[a].z};
        // Atoms are numbered from 1 while the table counts from 0, hence the shift.
        setMmAtom(mol.get(), static_cast<int>(a) + 1, atoms[a].element, nullptr, nullptr, xyz, 0);
    }
    // A pair such as {1, 2} becomes a single bond, while {1, 2, 2} would become a double one.
    for (const std::vector<int>& b : bonds) setMmBond(mol.get(), b[0], b[1], b.size() > 2 ? b[2] : 1);
    return mol;
}

}  // namespace zq::search_testing
