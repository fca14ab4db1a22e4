// Writes the installation's molecule folders through the core library: the tutorial and problem molecules
// (built as the builder's palette builds them) and, with ZQ_WITH_PDB, the examples 1CRN and 1UBQ read from
// their Protein Data Bank entries by the core's PDB reader, each also as a one-molecule document under
// Tutorials/Examples (a document's molecules open browsed, so its protein can have its Ramachandran plot).
// A helper of tools/make_example_molecules.sh.
//
//   make_example_molecules DATA_FOLDER [PDB_FOLDER]
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/molecule/document_store.h"
#include "core/molecule/molecule.h"
#include "core/molecule/tests/test_molecules.h"
#include "core/storage/storage.h"

namespace {

bool Save(CMolecule& m, const std::string& path) {
    CMsgStack msgs;
    CFileHandle h;
    const bool ok = h.Open(path, "w+", CFileHandle::kPurposeEdit, msgs) == CFileHandle::kOpened && m.PutToStorage(h, msgs);
    for (size_t i = 0; i < msgs.GetSize(); ++i) std::fprintf(stderr, "%s\n", msgs.GetText(i).c_str());
    if (ok) std::printf("%s: %zu atoms\n", path.c_str(), m.NumberOfAtoms());
    return ok;
}

bool SaveDocument(std::unique_ptr<CMolecule> m, const std::string& path) {
    CMolList doc;
    doc.AddMolecule(std::move(m));
    CMsgStack msgs;
    const bool ok = WriteDocumentFile(doc, path, msgs);
    for (size_t i = 0; i < msgs.GetSize(); ++i) std::fprintf(stderr, "%s\n", msgs.GetText(i).c_str());
    if (ok) std::printf("%s: a document\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_example_molecules DATA_FOLDER [PDB_FOLDER]\n");
        return 2;
    }
    const std::string data = argv[1];
    auto molecules = zq::test::PaletteMolecules();
    // Lessons open in the view state, ball and spoke, no labels: bonds and angles in plain sight.
    for (auto& built : molecules) {
        built.mol->SetState(kStateView);
        built.mol->SetModel(kModelBallSpoke);
        built.mol->ClearShow(kShowLabels);
    }
    bool ok = Save(*molecules[0].mol, data + "/Tutorials/Ethanol.quormol") &&
              Save(*molecules[2].mol, data + "/Problems/Benzene.quormol");
#ifdef ZQ_WITH_PDB
    const std::string pdb = argc > 2 ? argv[2] : "core/tests/data/pdb";
    for (const char* id : {"1CRN", "1UBQ"}) {
        std::ifstream in(pdb + "/" + id + ".pdb");
        auto m = std::make_unique<CMolecule>();
        CMsgStack msgs;
        if (!in || m->GetFromPDB(in, 1, msgs) < 1 || m->NumberOfAtoms() == 0) {
            std::fprintf(stderr, "cannot read %s/%s.pdb\n", pdb.c_str(), id);
            ok = false;
            continue;
        }
        m->SetName(id);
        ok = Save(*m, data + "/Examples/" + id + ".quormol") && ok;
        ok = SaveDocument(std::move(m), data + "/Tutorials/Examples/" + id + ".quordir") && ok;
    }
#endif
    return ok ? 0 : 1;
}
