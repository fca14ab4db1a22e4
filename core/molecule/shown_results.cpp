// What the molecule shows of its results: the orbital plot's steps and its name and energy, the dipole arrow,
// and the computed charges of the atom labels.
#include <cmath>
#include <limits>
#include <string>

#include "core/base/vec3_math.h"
#include "core/molecule/atom_labels.h"
#include "core/molecule/molecule.h"
#include "core/results/archive_text.h"
#include "mechanics/geometry/units.h"

namespace {

// The charge sets the property panel shows, the first one the results hold.
const char* const kShownChargeSets[] = {"ESPCHARGES", "MULCHARGES"};

}  // namespace

// The caller holds mutex_. The result is at least 1 on both paths.
int CMolecule::occupiedOrbitalsUnlocked() const {
    // The analysis's own count where it has one: the orbitals it computed and the graphics step draws.
    if (const CProperty* homo = FindProperty("HOMO_N")) {
        const double n = homo->GetRawValue();
        // Range and wholeness are tested before the cast; a NaN fails the first comparison, and an
        // unusable value falls through to the electron count.
        if (n >= 1 && n <= kArchiveMaxOrbitals && n == std::floor(n)) return static_cast<int>(n);
    }
    // Each entry of valences_ adds one electron to the sum of atomic numbers, and a positive
    // charge takes electrons away.
    long electrons = static_cast<long>(valences_.size()) - calcs_.GetCharge();
    for (const auto& a : atoms_) electrons += a->GetNumber();
    // Unpaired electrons count as occupied orbitals of their own: 10 electrons with multiplicity 1
    // give 5, 9 with multiplicity 2 give (9 + 1) / 2 = 5, and 16 with multiplicity 3 give (16 + 2)
    // / 2 = 9. The floor of 1 covers a molecule without electrons.
    return static_cast<int>(std::max(1L, (electrons + calcs_.GetMultiplicity() - 1) / 2));
}

bool CMolecule::IncrementMO(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto archive = outputs_.find(KeptStreamEntry("Archive"));
    ArchiveOrbitals orbitals;
    std::string why;
    const bool known = archive != outputs_.end() && ReadArchiveOrbitals(archive->second, orbitals, why);
    // A missing or unreadable archive is passed on as a basis count of 0, and the reason for it is
    // dropped.
    return graphics_.IncrementMO(step, occupiedOrbitalsUnlocked(), known ? orbitals.basisCount : 0);
}

bool CMolecule::RestoreMO() {
    std::lock_guard<std::mutex> lock(mutex_);
    return graphics_.RestoreMO();
}

// The caller holds mutex_. Each thing that is lacking shortens the text instead of failing:
// without a readable archive, or with a number outside its energies, the orbital's name stands
// alone.
std::string CMolecule::orbitalTextUnlocked() const {
    const std::string orbital = graphics_.GetShownOrbital();
    if (orbital.empty()) return orbital;
    if (!results_.IsCurrent())
        return orbital + ": analysis needed";  // the kept energies are another molecule's
    const auto archive = outputs_.find(KeptStreamEntry("Archive"));
    ArchiveOrbitals orbitals;
    std::string why;
    if (archive == outputs_.end() || !ReadArchiveOrbitals(archive->second, orbitals, why)) return orbital;
    const long number = OrbitalNumber(orbital, occupiedOrbitalsUnlocked());
    // Orbital numbers start at 1, so number 5 reads energies[4]. The test for less than 1 comes
    // first because a negative number cast to size_t would become huge. An energy of -0.5 hartree
    // is shown as -13.61 eV.
    if (number < 1 || static_cast<size_t>(number) > orbitals.energies.size()) return orbital;
    const double ev = orbitals.energies[static_cast<size_t>(number) - 1] * zq::units::kHartreeToEv;
    return Format("%s: %.2f eV", orbital.c_str(), ev);
}

// Looks first for a property held by the atom itself, then for a table with one row per atom.
// Takes no lock, since atomLabelUnlocked calls it with mutex_ already held. The first match
// decides: if its value is not finite the answer is false, with no further search.
bool CMolecule::GetAtomCharge(const std::string& set, size_t i, double& charge) const {
    if (i >= atoms_.size()) return false;
    for (const CProperty& p : props_)
        if (p.IsNumber() && p.GetAtom() == static_cast<int>(i) && CompareNoCase(p.GetName(), set) == 0) {
            charge = p.GetRawValue();
            return std::isfinite(charge);
        }
    // Dummies are not archived.
    if (atoms_[i]->GetNumber() <= 0) return false;
    int row = 0;
    // Table rows skip dummies, so the row is the number of real atoms before this one: in carbon,
    // dummy, oxygen the oxygen has index 2 but row 1.
    for (size_t k = 0; k < i; ++k) row += atoms_[k]->GetNumber() > 0 ? 1 : 0;
    for (const CProperty& p : props_)
        if (p.IsNumber() && p.GetAtom() == -1 && p.GetCols() >= 1 && p.GetRows() > row && p.IsValid() &&
            CompareNoCase(p.GetName(), set) == 0) {
            charge = p.GetRawValue(row, 0);
            return std::isfinite(charge);
        }
    return false;
}

// The caller holds mutex_ and passes a valid index. With current results the sets are tried in
// order for each atom separately, so an atom lacking a value in the first set can show one from
// the second.
std::string CMolecule::atomLabelUnlocked(size_t i) const {
    const CCenter& atom = *atoms_[i];
    double charge = 0;
    if (LabelsShowCharge(show_) && results_.IsCurrent())
        for (const char* set : kShownChargeSets)
            if (GetAtomCharge(set, i, charge)) return AtomLabelText(atom, show_, &charge);
    // Pending charges are another molecule's (an atom's index may now name another atom): "?" until an
    // analysis computes this molecule's.
    if (LabelsShowCharge(show_) && !results_.IsCurrent())
        for (const CProperty& p : props_)
            for (const char* set : kShownChargeSets)
                if (p.IsNumber() && CompareNoCase(p.GetName(), set) == 0) {
                    // NaN stands for the pending value. One matching property anywhere in the
                    // molecule is enough, so atoms without a charge of their own are marked too.
                    const double pending = std::numeric_limits<double>::quiet_NaN();
                    return AtomLabelText(atom, show_, &pending);
                }
    return AtomLabelText(atom, show_);
}

std::string CMolecule::AtomLabel(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index is checked under the lock, so the atom list cannot shrink between the test and the
    // use.
    return i < atoms_.size() ? atomLabelUnlocked(i) : std::string();
}

// Takes no lock, because dipoleArrowUnlocked calls it while holding mutex_.
const CProperty* CMolecule::FindDipole() const {
    const CProperty* dipole = FindProperty("DIPOLE_VEC");
    return dipole ? dipole : FindProperty("DIPOLE");
}

bool CMolecule::dipoleArrowUnlocked(Vec3& tail, Vec3& tip) const {
    if (!results_.IsCurrent()) return false;  // a dipole of atoms that have moved since
    const CProperty* dipole = FindDipole();
    // A row or a column of three values is accepted alike. The test for no atoms keeps the mean
    // below from dividing by zero.
    if (!dipole || !dipole->IsValid() || dipole->GetRows() * dipole->GetCols() != 3 || atoms_.empty()) return false;
    const Vec3 d{dipole->GetValues()[0], dipole->GetValues()[1], dipole->GetValues()[2]};
    const double moment = vec3math::norm(d);
    // A NaN or infinite component makes the norm non-finite, so this one test covers all three.
    if (!std::isfinite(moment) || moment < kMinDrawnDipole) return false;
    // The arrow starts at the plain mean of the positions, with no weighting by mass: atoms at x =
    // 0 and x = 2 put the tail at x = 1.
    tail = {0, 0, 0};
    for (const auto& a : atoms_) tail = vec3math::add(tail, a->GetPosition());
    tail = vec3math::scaled(tail, 1.0 / static_cast<double>(atoms_.size()));
    tip = vec3math::add(tail, vec3math::scaled(d, kDipoleAngstromPerDebye));
    return true;
}

bool CMolecule::GetDipoleArrow(Vec3& tail, Vec3& tip) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dipoleArrowUnlocked(tail, tip);
}
