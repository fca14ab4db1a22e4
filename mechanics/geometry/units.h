// π, angle and energy conversions and physical constants of the mechanics modules, each defined once.
// Results depend on these bit for bit: a value that differs from the standard one says where it is used; each
// is kept because changing it would change that code's results.
#pragma once

namespace zq::units {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kFourPi = 12.566370614359172;
constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kDegPerRad = 57.29577951308232;     // 180/π
constexpr double kRadPerDeg = 0.017453292519943295;  // π/180

// π to 15 digits: the point-group element tests and operations (their tolerance decisions follow from it).
constexpr double kPiShort = 3.14159265358979;
constexpr double kTwoPiShort = 6.28318530717958;
// π to 11 digits: the barostat's van der Waals volume and area estimate.
constexpr double kPiTenDigits = 3.1415926536;
// Ten-digit angle factors: MMFF angle parameters, angle restraints, bonded kernels and run records.
constexpr double kDegPerRadShort = 57.29577951;
constexpr double kRadPerDegShort = 0.01745329252;
// The property formulas' trigonometric functions.
constexpr double kDegPerRadFormula = 57.29578;
constexpr double kRadPerDegFormula = 0.017453293;
// 180/3.14159: the alignment's printed degrees.
constexpr double kAlignDegrees = 57.29582790879778;

constexpr double kKjPerKcal = 4.184;              // thermochemical calorie
constexpr double kHartreeToKcal = 627.5095602;    // kcal/mol per hartree
constexpr double kHartreeToEv = 27.2113961;       // eV per hartree
constexpr double kBohrPerAngstrom = 1.889762;
constexpr double kAngstromPerBohr = 0.529177249;
constexpr double kCoulomb = 332.0716;             // kcal/mol Å / e², MMFF's electrostatic constant
constexpr double kCoulombPair = 2.0 * kCoulomb;   // the Born sum visits each pair once

// Gas constants: the Monte-Carlo acceptance (kcal) and the starting velocities (J) use the standard value
// rounded; the barostat's pressure uses its own 8.317763.
constexpr double kGasConstantKcal = 0.0019871;    // kcal/(mol K)
constexpr double kGasConstantJ = 8.3145;          // J/(mol K)
constexpr double kGasConstantBarostat = 8.317763; // J/(mol K)
// The conformer populations' 1/RT at 298.15 K, from R = 0.001987204 kcal/(mol K) (7 digits).
constexpr double kInvRT = 1.0 / (0.001987204 * 298.15);  // (kcal/mol)^-1

// Pressure × volume in dynamics. The dynamics' Avogadro number is the inverse of its atomic mass unit
// (1.66056405e-24 g), not today's 6.02214076e23, so that masses and energies stay consistent with each other;
// it appears here divided by 10 because the thermostat works in 10 J/mol.
constexpr double kAtmA3ToJ = 1e-30 * 101325.0;                              // J per atm·Å³
constexpr double kAtmA3To10Jmol = 1e-30 * 101325.0 * 6.022050145369758e22;  // atm·Å³ to 10 J/mol
constexpr double kAtmA3ToKcal =
    0.001 * 1e-30 * 101325.0 * 6.022050145369758e22 * 10.0 / 4.184;  // atm·Å³ to kcal/mol

}  // namespace zq::units
