// Backbone dihedrals and secondary structure per residue, for the Ramachandran rules.
#pragma once

#include <vector>

class CMolecule;

// One entry per residue in the molecule's order. phi is C(i-1)-N-CA-C and psi N-CA-C-N(i+1), degrees from
// -180 to 180, by the atoms' PDB names; missing (MissingValue) for a residue without N, CA and C or without
// a peptide bond to the neighbour the angle needs. sec is the residue's code: 0 coil, 1 helix, 2 sheet,
// 3 turn. Call with the molecule's lock held.
struct BackboneTable {
    std::vector<double> phi, psi, sec;
};
BackboneTable GetBackboneTable(const CMolecule& molecule);
