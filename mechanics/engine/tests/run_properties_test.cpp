// doMMprops needs a force-field record.
#include <gtest/gtest.h>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace {

// A fresh molecule has no force-field record and is refused with 1, as null is.
TEST(RunProperties, NeedForceFieldRecord) {
    int status = -1;
    MmMolecule* mol = createMmMolecule(3, 0, "", &status);
    ASSERT_NE(mol, nullptr);
    EXPECT_EQ(doMMprops(nullptr), 1);
    EXPECT_EQ(doMMprops(mol), 1);
    // An empty record is enough for success; the molecule owns it from here.
    mol->forceField = MmForceFieldPtr(new MmForceField());
    EXPECT_EQ(doMMprops(mol), 0);
    // createMmMolecule returned a raw pointer, so it is freed by hand.
    freeMmMolecule(mol);
}

}  // namespace
