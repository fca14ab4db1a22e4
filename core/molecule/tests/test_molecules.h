// Molecules as the builder's palette makes them (heavy atoms, bonds, hydrogens as labelled open valences),
// built through the core's calls; geometries from RDKit's MMFF94 (ETKDG seed 7).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"

namespace zq::test {

// The open valence of atom `atom` whose end lies nearest p: the one a deleted or broken bond left toward p.
inline CLink* ValenceToward(const CMolecule& m, size_t atom, const Vec3& p) {
    CLink* best = nullptr;
    const CCenter* a = m.GetAtom(atom);
    for (int k = 0; k < a->GetOpenValence(); ++k) {
        CLink* v = a->GetOpenValenceLink(k);
        if (!best || CMolecule::Distance(v->GetEnd(), p) < CMolecule::Distance(best->GetEnd(), p)) best = v;
    }
    return best;
}

struct BuiltMolecule {
    std::string name;
    std::unique_ptr<CMolecule> mol;
};

inline std::vector<BuiltMolecule> PaletteMolecules() {
    std::vector<BuiltMolecule> out;
    {  // ethanol: the hydroxyl hydrogen an atom of its own, the others open valences
        auto m = std::make_unique<CMolecule>();
        m->SetName("Ethanol");
        CCenter* c1 = m->AddAtom(6, {-0.8628, 0.2206, 0.2045}, "C1");
        CCenter* c2 = m->AddAtom(6, {0.4056, -0.3731, -0.3724}, "C2");
        CCenter* o3 = m->AddAtom(8, {1.5279, 0.4019, 0.0236}, "O3");
        CCenter* h9 = m->AddAtom(1, {1.5625, 0.3924, 0.9953}, "H9");
        m->AddBond(c1, c2, kBondSingle);
        m->AddBond(c2, o3, kBondGeneric);
        m->AddBond(o3, h9, kBondSingle);
        m->AddOpenValence(c1, {-1.7390, -0.3558, -0.1051}, "H4");
        m->AddOpenValence(c1, {-0.9869, 1.2576, -0.1241}, "H5");
        m->AddOpenValence(c1, {-0.8201, 0.2362, 1.2985}, "H6");
        m->AddOpenValence(c2, {0.5497, -1.4015, -0.0277}, "H7");
        m->AddOpenValence(c2, {0.3631, -0.3783, -1.4654}, "H8");
        out.push_back({"ethanol", std::move(m)});
    }
    {  // methylammonium: a set formal charge
        auto m = std::make_unique<CMolecule>();
        m->SetName("Methylammonium \"cation\"\nsecond line");
        CCenter* c = m->AddAtom(6, {-0.7488, 0.0791, -0.0139}, "C 1");
        CCenter* n = m->AddAtom(7, {0.7184, -0.0759, 0.0133}, "N\"2\\");
        n->SetFormalCharge(CFraction(1));
        m->AddBond(c, n, kBondSingle);
        m->AddOpenValence(c, {-1.1449, -0.6197, -0.7530}, "H3");
        m->AddOpenValence(c, {-0.9705, 1.1114, -0.2913}, "H4");
        m->AddOpenValence(c, {-1.1273, -0.1490, 0.9843}, "H5");
        m->AddOpenValence(n, {0.9893, -1.0343, 0.2702}, "H6");
        m->AddOpenValence(n, {1.1500, 0.5611, 0.6957}, "H7");
        m->AddOpenValence(n, {1.1338, 0.1273, -0.9054}, "H8");
        m->GetCalculations().SetCharge(1);
        out.push_back({"methylammonium", std::move(m)});
    }
    {  // benzene: aromatic ring bonds, a label with UTF-8 and an empty one
        auto m = std::make_unique<CMolecule>();
        m->SetName("Benzène");
        const double xyz[6][3] = {{1.0721, 0.8919, -0.0260},  {1.3087, -0.4825, -0.0045}, {0.2366, -1.3744, 0.0215},
                                  {-1.0721, -0.8919, 0.0260}, {-1.3087, 0.4825, 0.0045},  {-0.2366, 1.3744, -0.0215}};
        const double h[6][3] = {{1.9073, 1.5868, -0.0462},  {2.3283, -0.8584, -0.0080}, {0.4210, -2.4453, 0.0383},
                                {-1.9073, -1.5868, 0.0462}, {-2.3283, 0.8584, 0.0080},  {-0.4210, 2.4453, -0.0383}};
        std::vector<CCenter*> ring;
        for (int i = 0; i < 6; ++i) ring.push_back(m->AddAtom(6, {xyz[i][0], xyz[i][1], xyz[i][2]}));
        ring[0]->SetLabel("Cα");
        for (int i = 0; i < 6; ++i) m->AddBond(ring[i], ring[(i + 1) % 6], kBondAromatic);
        for (int i = 0; i < 6; ++i) m->AddOpenValence(ring[i], {h[i][0], h[i][1], h[i][2]}, i == 3 ? "" : "H%");
        m->SetModel(kModelSpaceFilling);
        m->SetShow(kShowLabels);
        m->SetState(kStateBuild);
        out.push_back({"benzene", std::move(m)});
    }
    return out;
}

}  // namespace zq::test
