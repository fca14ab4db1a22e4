/*
 * Parses one text block into local lists first, then adds atoms and bonds to the molecule. A
 * malformed line therefore returns before the molecule is touched, but a bad entry in the order is
 * found during placement and leaves the atoms already added.
 */
#include "core/molecule/smiles_input.h"

#include <sstream>
#include <vector>

bool ReadAtomsAndBonds(std::istream& in, CMolecule& m, std::string& name, const std::vector<int>* order) {
    struct Atom {
        int z, charge, hydrogens;
    };
    struct Bond {
        size_t a, b;
        int order;
    };
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "mol") {
            std::getline(fields >> std::ws, name);
            started = true;
        } else if (word == "atom") {
            Atom a{};
            if (!(fields >> a.z >> a.charge >> a.hydrogens) || a.hydrogens < 0) return false;
            atoms.push_back(a);
        } else if (word == "bond") {
            Bond b{};
            // Bonds may name only atoms already read; a negative index wraps to a huge unsigned
            // value and fails the range check.
            if (!(fields >> b.a >> b.b >> b.order) || b.a >= atoms.size() || b.b >= atoms.size()) return false;
            bonds.push_back(b);
        } else if (word == "end") {
            break;
        }  // other lines (the reference's "smiles" and "rdkit") are not the molecule's
    }
    if (!started) return false;
    if (order && order->size() != atoms.size()) return false;
    std::vector<CCenter*> placed(atoms.size(), nullptr);
    for (size_t k = 0; k < atoms.size(); ++k) {
        const size_t i = order ? static_cast<size_t>((*order)[k]) : k;
        if (i >= atoms.size() || placed[i]) return false;
        const double x = static_cast<double>(k);
        placed[i] = m.AddAtom(atoms[i].z, {x, 0, 0});
        if (atoms[i].charge != 0) placed[i]->SetFormalCharge(CFraction(atoms[i].charge));
        for (int h = 0; h < atoms[i].hydrogens; ++h) m.AddOpenValence(placed[i], {x, 1.0 + h, 0});
    }
    // Bond indices count atom lines, so placed maps them correctly under any order.
    for (const Bond& b : bonds) m.AddBond(placed[b.a], placed[b.b], b.order);
    return true;
}
