// Readers of the engines' texts that come back into a molecule: the job archive's geometry and energy, and
// the property archive's records as molecule properties. Both bound every count by the bytes they were given.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/base/entity.h"
#include "core/base/records.h"

// What a job archive holds of the molecule: elements and coordinates (Å; from GEOMETRY2 when present, else
// GEOMETRY, both written in bohr) and the energy as written.
struct ArchiveGeometry {
    std::vector<int> elements;
    std::vector<Vec3> coords;
    bool hasEnergy = false;
    double energy = 0.0;
    bool fromGeometry2 = false;
};

// False with one message naming `source` and the line; `out` is then unchanged. Coordinates beyond
// kArchiveMaxCoordinate and an energy that is not finite are refused.
bool ReadArchiveGeometry(const std::string& text, const std::string& source, ArchiveGeometry& out, CMsgStack& msgs);

// The records of a property archive as properties: every numeric or text table by its own name, the
// vibration modes as FREQ_VAL (frequencies, 1/cm), FREQ_LAB (their symmetry labels) and NORMAL_MODES (one row
// of 3n components per mode), a DIPOLE block as DIPOLE_VEC, the CHELP charges as ESPCHARGES and the Mulliken
// charges (MULLIKEN or MULLIKEN_CHARGES) as MULCHARGES, one charge a row. `atoms` is the engine's atom count
// (for the blocks and modes whose size the archive leaves out). False with a message when nothing usable was
// read, or when a value is not finite ("nan", "1e999"): the message names its line.
bool ReadPropertyArchive(const std::string& text, int atoms, const std::string& source, std::vector<CProperty>& out,
                         CMsgStack& msgs);

// The level of theory of a finished job archive, from its status line (line 3): a quantum archive's
// wave-function kind and basis set (or semi-empirical method) joined by "/" ("RHF/3-21G"), a mechanics
// archive's force field ("MMFF94"). Empty for an unfinished job (status not 0) or a text without that line.
std::string ArchiveAnalysisLevel(const std::string& archive);

// The orbitals a job archive keeps: the basis function count of its status line (columns 4-7, the molecule's
// orbital count) and the energies (hartree, lowest first) of the WAVEFUNC section's orbitals, alpha ones for an
// open shell. The pruning step keeps the occupied orbitals and a few virtual ones, so there may be fewer
// energies than basis functions.
struct ArchiveOrbitals {
    int basisCount = 0;
    std::vector<double> energies;
};

// False with the reason (naming the line) when the text has no such section or it is not as the engines write
// it: the orbital count of the status line (columns 24-27) above the basis count or kArchiveMaxOrbitals, an
// energy line without exactly its four numbers (fewer on the last), a number that is not finite or not a whole
// word. `out` is then unchanged.
bool ReadArchiveOrbitals(const std::string& text, ArchiveOrbitals& out, std::string& why);
constexpr int kArchiveMaxOrbitals = 100000;

// The lines of an engine text without their line ends (LF or CR-LF).
std::vector<std::string> SplitTextLines(const std::string& text);

// The engines' own bound on a coordinate (Å); an archive beyond it is refused.
constexpr double kArchiveMaxCoordinate = 1.0e6;
// Bohr per ångström; the engines write archive geometries in bohr with exactly this factor.
constexpr double kArchiveBohrPerAngstrom = 1.8897259885789233;
