// Atom label texts by the label show bits.
#include <gtest/gtest.h>

#include "core/base/entity.h"
#include "core/molecule/atom_labels.h"

namespace {

TEST(AtomLabels, TextsByKind) {
    CCenter carbon(6, {}, "C1"), chlorine(17, {}, "Cl1"), nitrogen(7, {}, "N1");
    nitrogen.SetFormalCharge(CFraction(1));
    CCenter half(8, {}, "O1");
    half.SetFormalCharge(CFraction(-1, 2));
    struct Case {
        const CCenter* atom;
        uint64_t show;
        const char* text;
    } cases[] = {
        {&carbon, 0, "C"},                         // no kind: the element
        {&carbon, 0x200, "C"},
        {&carbon, 0x2000, "12"},                   // mass number of the most abundant isotope
        {&chlorine, 0x2000, "35"},
        {&carbon, 0x800, "0"},                     // formal charge unset: the default, 0
        {&nitrogen, 0x800, "100"},                 // electrons x 100
        {&half, 0x800, "-50"},
        {&carbon, 0x200000, "?"},                  // R/S waits for the chirality results
        {&carbon, 0x0010000000000000, "?"},        // exposed area waits for results
        {&nitrogen, 0x200 | 0x2000 | 0x800, "N 14 100"},
        {&carbon, 0x400, ""},                      // a kind not drawn yet
    };
    for (const Case& c : cases) EXPECT_EQ(AtomLabelText(*c.atom, c.show), c.text) << std::hex << c.show;
    EXPECT_EQ(MostAbundantMassNumber(0), 0);
    EXPECT_EQ(MostAbundantMassNumber(26), 56);
    EXPECT_EQ(MostAbundantMassNumber(119), 0);
    EXPECT_EQ(MostAbundantMassNumber(-1), 0);
}

}  // namespace
