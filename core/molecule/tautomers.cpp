// Whether a molecule has prototropic tautomers between heteroatoms.
#include "core/molecule/molecule.h"

namespace {

bool Heteroatom(int z) { return z == 7 || z == 8 || z == 16; }

}  // namespace

bool CMolecule::IsTautomers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hydrogens on each atom: bonded hydrogen atoms and open valences.
    std::vector<int> hydrogens(atoms_.size(), 0);
    for (size_t i = 0; i < atoms_.size(); ++i) hydrogens[i] = atoms_[i]->GetOpenValence();
    for (const auto& b : bonds_) {
        if (b->GetCenterA()->GetNumber() == 1) ++hydrogens[static_cast<size_t>(IndexOf(b->GetB()))];
        if (b->GetB()->GetNumber() == 1) ++hydrogens[static_cast<size_t>(IndexOf(b->GetCenterA()))];
    }
    // H-X-Y=Z: X carries the hydrogen, Y (C or N) the double bond to Z.
    for (const auto& xy : bonds_) {
        if (xy->GetType() != kBondSingle && xy->GetType() != kBondGeneric) continue;
        for (int side = 0; side < 2; ++side) {
            const CCenter* x = side ? xy->GetB() : xy->GetCenterA();
            const CCenter* y = side ? xy->GetCenterA() : xy->GetB();
            if (!Heteroatom(x->GetNumber()) || hydrogens[static_cast<size_t>(IndexOf(x))] == 0) continue;
            if (y->GetNumber() != 6 && y->GetNumber() != 7) continue;
            for (const auto& yz : bonds_) {
                if (yz.get() == xy.get() || yz->GetType() != kBondDouble) continue;
                const CCenter* z = yz->GetCenterA() == y ? yz->GetB() : yz->GetB() == y ? yz->GetCenterA() : nullptr;
                if (!z || !Heteroatom(z->GetNumber())) continue;
                // O-C=O and S-C=S give the same molecule back.
                if (x->GetNumber() == z->GetNumber() && x->GetNumber() != 7) continue;
                return true;
            }
        }
    }
    return false;
}
