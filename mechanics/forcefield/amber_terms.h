// AMBER term set-ups: bonds, charges and van der Waals classes; angles, 1-3 stretches and impropers;
// torsions and 1-4 pairs.
#pragma once

#include <cstdint>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/molecule/force_field.h"

namespace zq::forcefield {

// Unit factors of the AMBER rules.
constexpr double kAmberBondFactor = 0.013895402358744549;      // 1/71.96625: kcal/mol/Å² to the stored k
constexpr double kAmberDegSqPerRadSq = 0.0003046174198194834;  // (π/180)²
constexpr double kAmberBendFactor = 45.61627588723656;         // 1/0.021922
constexpr double kAmberRadSqPerDegSq = 3282.806349658536;      // (180/π)²
constexpr double kAmberDegToRad = 0.01745329252;

// Reads the term rules on the first call of a process (the file lines must still be there), then builds
// the record's terms. 0, 6 (message printed) or 12.
int setupAmberBonds(AmberStatics& s, uint32_t molFlags, MmForceField* ff);
int setupAmberAngles(AmberStatics& s, const double* coords, uint32_t molFlags, MmForceField* ff);
int setupAmberTorsions(AmberStatics& s, MmForceField* ff);

// Rule readers of one kind of term section, used by the set-ups above (exposed for tests).
int readAmberBondRules(AmberStatics& s);
int readAmberAngleRules(AmberStatics& s);
int readAmberTorsionRules(AmberStatics& s);

}  // namespace zq::forcefield
