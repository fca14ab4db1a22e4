// Proteins read by the core's PDB reader survive a save and an open bit for bit, and their engine input
// reads back through the mechanics reader (built once the core reads PDB entries).
#include <gtest/gtest.h>

#include <fstream>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/input_reader.h"
#include "testsupport/test_support.h"

using zq::molecule_io::readMmFile;

namespace {

// Both the reopened molecule and the mechanics reader's result are compared with the one molecule
// read from the PDB text, so a loss on either path shows up against the same reference.
TEST(ProteinFolder, SavedAndOpenedEqualWithItsEngineInput) {
    zq::test::TempDir dir("zq_pdb_storage");
    for (const char* id : {"1CRN", "1UBQ"}) {
        SCOPED_TRACE(id);
        std::ifstream in(std::string(ZQ_PDB_DATA) + "/" + id + ".pdb");
        ASSERT_TRUE(in);
        CMolecule m;
        CMsgStack msgs;
        ASSERT_GE(m.GetFromPDB(in, 1, msgs), 1);
        ASSERT_GT(m.NumberOfAtoms(), 0u);
        const std::string path = dir / (std::string(id) + ".quormol");
        {
            // The inner scope destroys the writing handle before the folder is opened for reading;
            // a handle open for writing holds the folder for as long as it lives.
            CFileHandle h;
            ASSERT_EQ(h.Open(path, "w+", 0, msgs), CFileHandle::kOpened);
            ASSERT_TRUE(m.PutToStorage(h, msgs));
        }
        CFileHandle h;
        ASSERT_EQ(h.Open(path, "r", 0, msgs), CFileHandle::kOpened);
        CMolecule back;
        ASSERT_EQ(back.GetFromStorage(h, msgs), 1);
        EXPECT_EQ(back.PutToModelText(), m.PutToModelText());  // every number written as its shortest exact text
        ASSERT_EQ(back.NumberOfAtoms(), m.NumberOfAtoms());
        // Exact equality is meant here, unlike the tolerance used for the engine input below.
        for (size_t i = 0; i < m.NumberOfAtoms(); ++i)
            EXPECT_EQ(back.GetAtom(i)->GetPosition(), m.GetAtom(i)->GetPosition());
        EXPECT_EQ(back.NumberOfBonds(), m.NumberOfBonds());
        EXPECT_EQ(back.NumberOfOpenValences(), m.NumberOfOpenValences());

        // The stream reads straight from this string's buffer, so the string has to outlive the
        // fclose.
        std::string input = zq::test::readFile(path + "/input");
        FILE* f = fmemopen(input.data(), input.size(), "r");
        int32_t status = -1;
        MmMoleculePtr mol(zq::molecule_io::readMmFile(f, nullptr, nullptr, 0, &status));
        std::fclose(f);
        ASSERT_TRUE(mol);
        // Each open valence becomes one hydrogen with one bond, so both counts grow by the same
        // number: 1 atom with 2 open valences gives 3 atoms and 2 bonds.
        EXPECT_EQ(mol->nAtoms, static_cast<int>(m.NumberOfAtoms() + m.NumberOfOpenValences()));
        EXPECT_EQ(mol->bondCount, static_cast<int>(m.NumberOfBonds() + m.NumberOfOpenValences()));
        // The atoms precede the hydrogens in the input, so index i means the same atom on both
        // sides. Nine written decimals round by at most about 5e-10, which the tolerance covers.
        for (size_t i = 0; i < m.NumberOfAtoms(); ++i)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(mol->coords[3 * i + k], m.GetAtom(i)->GetPosition()[k], 1e-9);
    }
}

}  // namespace
