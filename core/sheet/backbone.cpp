// Per-residue backbone dihedrals from the atoms' PDB names and the peptide bonds between residues.
#include "core/sheet/backbone.h"

#include <set>
#include <utility>

#include "core/molecule/molecule.h"
#include "core/sheet/formula_parser.h"

namespace {

struct Backbone {
    const CCenter *n = nullptr, *ca = nullptr, *c = nullptr;
    bool complete() const { return n && ca && c; }
};

Backbone BackboneOf(const CResidue& r) {
    Backbone b;
    for (size_t i = 0; i < r.NumberOfChildren(); ++i) {
        const auto* atom = dynamic_cast<const CCenter*>(r.GetChild(i));
        if (!atom) continue;
        const std::string& name = atom->GetPdbName();
        if (name == "N" && !b.n) b.n = atom;
        else if (name == "CA" && !b.ca) b.ca = atom;
        else if (name == "C" && !b.c) b.c = atom;
    }
    return b;
}

}  // namespace

BackboneTable GetBackboneTable(const CMolecule& molecule) {
    std::vector<const CResidue*> residues;
    for (size_t i = 0; i < molecule.NumberOfMetas(); ++i)
        if (const auto* r = dynamic_cast<const CResidue*>(molecule.GetMeta(i))) residues.push_back(r);
    std::set<std::pair<const CCenter*, const CCenter*>> bonded;
    for (size_t i = 0; i < molecule.NumberOfBonds(); ++i) {
        const CLink* b = molecule.GetBond(i);
        bonded.insert({b->GetCenterA(), b->GetB()});
        bonded.insert({b->GetB(), b->GetCenterA()});
    }
    std::vector<Backbone> chain;
    for (const CResidue* r : residues) chain.push_back(BackboneOf(*r));
    // The peptide bond C(k)-N(k+1).
    auto linked = [&](size_t k) {
        return k + 1 < chain.size() && chain[k].complete() && chain[k + 1].complete() &&
               bonded.count({chain[k].c, chain[k + 1].n});
    };
    BackboneTable t;
    for (size_t k = 0; k < chain.size(); ++k) {
        const Backbone& b = chain[k];
        double phi = MissingValue(), psi = MissingValue();
        if (k > 0 && linked(k - 1))
            phi = CMolecule::Dihedral(chain[k - 1].c->GetPosition(), b.n->GetPosition(), b.ca->GetPosition(),
                                      b.c->GetPosition());
        if (linked(k))
            psi = CMolecule::Dihedral(b.n->GetPosition(), b.ca->GetPosition(), b.c->GetPosition(),
                                      chain[k + 1].n->GetPosition());
        t.phi.push_back(phi);
        t.psi.push_back(psi);
        t.sec.push_back(residues[k]->GetSecondaryStructure());
    }
    return t;
}
