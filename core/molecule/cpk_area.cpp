// CPK volume and areas of a molecule through ZQMin, with the radii the engines use.
#include <vector>

#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"
#include "runtime/vdw_radii.h"

// Hands atoms and open valences to the library as parallel lists and shares out the areas that
// come back. A valence end counts as a hydrogen and follows all atoms, so areas[i] belongs to atom
// i and areas[atoms_.size() + k] to valence k; GetPolarCPKArea sums by that order. The mutex is
// free during the calculation, so the sizes are compared before the areas are used.
bool CMolecule::cpkCompute(double& volume, double& area, std::vector<double>& areas, CMsgStack& msgs) {
    std::vector<int> z;
    std::vector<double> xyz;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& a : atoms_) {
            z.push_back(a->GetNumber());
            xyz.insert(xyz.end(), a->GetPosition().begin(), a->GetPosition().end());
        }
        for (const auto& v : valences_) {
            z.push_back(1);
            xyz.insert(xyz.end(), v->GetEnd().begin(), v->GetEnd().end());
        }
    }
    // The user's radii override the built-in ones, as in the engines.
    double radii[kVdwRadiusCount] = {};
    const int count = kVdwRadiusCount;
    getRegVdwRadii(radii, &count);
    // Numbers outside the radius table fall back to entry 0, so that none indexes past it.
    for (int& n : z)
        if (n < 0 || n >= kVdwRadiusCount) n = 0;
    if (!minLibrary.CPKVolumeArea(z, xyz, radii, volume, area, areas, msgs)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (atoms_.size() + valences_.size() != areas.size()) return false;  // edited meanwhile
    for (size_t i = 0; i < atoms_.size(); ++i) atoms_[i]->SetExposedArea(areas[i]);
    return true;
}

bool CMolecule::GetCPKAtomAreas(std::vector<double>& areas, CMsgStack& msgs) {
    double volume = 0, area = 0;
    return cpkCompute(volume, area, areas, msgs);
}

// Messages go to a local stack and are dropped; the caller sees only the result.
bool CMolecule::GetCPKVolumeArea(double& volume, double& area) {
    CMsgStack msgs;
    std::vector<double> areas;
    return cpkCompute(volume, area, areas, msgs);
}

bool CMolecule::GetPolarCPKArea(int z, bool withHydrogens, double& area) {
    CMsgStack msgs;
    std::vector<double> areas;
    double volume = 0, total = 0;
    if (!cpkCompute(volume, total, areas, msgs)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (atoms_.size() + valences_.size() != areas.size()) return false;
    area = 0;
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (atoms_[i]->GetNumber() == z) area += areas[i];
    if (!withHydrogens) return true;
    // For z = 8 a hydroxyl group gives the oxygen's area plus its hydrogen's. Either end of the
    // bond may be the hydrogen, so both are tried.
    for (const auto& b : bonds_) {
        const CCenter *a = b->GetCenterA(), *c = b->GetB();
        if (a->GetNumber() == 1 && c->GetNumber() == z) area += areas[static_cast<size_t>(IndexOf(a))];
        if (c->GetNumber() == 1 && a->GetNumber() == z) area += areas[static_cast<size_t>(IndexOf(c))];
    }
    for (size_t k = 0; k < valences_.size(); ++k)
        if (valences_[k]->GetCenterA()->GetNumber() == z) area += areas[atoms_.size() + k];
    return true;
}
