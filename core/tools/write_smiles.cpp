// Writes the core's canonical SMILES of molecules given as atoms and bonds on standard input, one line each:
//   mol <name> / atom <Z> <charge> <hydrogens> / bond <i> <j> <order> / end
// Hydrogens become open valences. Used by tools/make_name_database.py to build the name index.
#include <iostream>
#include <sstream>
#include <string>

#include "core/molecule/molecule.h"
#include "core/molecule/smiles_input.h"

int main() {
    std::string block, line;
    while (std::getline(std::cin, line)) {
        block += line + "\n";
        if (line != "end") continue;
        std::istringstream in(block);
        std::string name;
        CMolecule m;
        if (!ReadAtomsAndBonds(in, m, name)) {
            std::cerr << "write_smiles: bad molecule block\n" << block;
            return 2;
        }
        std::cout << m.PutToSmiles() << "\n";
        block.clear();
    }
    return 0;
}
