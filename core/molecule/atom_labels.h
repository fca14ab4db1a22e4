// The text written beside an atom when labels are shown, by the molecule's atom-label show bits.
#pragma once

#include <cstdint>
#include <string>

class CCenter;

// Mass number of the element's most abundant isotope; 0 for the dummy and outside 0 to 118.
int MostAbundantMassNumber(int z);

// The label kinds set in `show`, in the order element, mass number, charge (electrons x 100), R/S, exposed
// area, joined by blanks. No kind set gives the element. The charge is `computed` when given, else the atom's
// formal charge. Chirality (R or S; nothing on an atom that is no centre) and exposed areas (Å²) come with
// their computation: until then their labels read "?".
std::string AtomLabelText(const CCenter& atom, uint64_t show, const double* computed = nullptr);  // NaN: pending, "?"
// Whether the label kinds in `show` include R/S, and the charge.
bool LabelsShowChirality(uint64_t show);
bool LabelsShowCharge(uint64_t show);
