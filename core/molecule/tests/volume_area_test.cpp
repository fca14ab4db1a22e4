// CPK volume and areas through ZQMin: FreeSASA's per-atom areas of drug-set molecules with the user's radii
// set to the reference's Bondi radii, the polar area's atoms and the labels that show the areas.
// (Named to run after the minimiser suite, whose refusal cases need ZQMin not yet loaded in the process.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/molecule/atom_labels.h"
#include "core/molecule/molecule.h"
#include "core/molecule/tests/cpk_sasa.h"
#include "testsupport/test_support.h"

namespace {

// ZQMin comes from the build's bin/.
const bool kInstallSet = [] { return setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 1) == 0; }();

// The user's settings folder for one test: the engines' radii read from its registry file.
class UserRadii {
public:
    explicit UserRadii(const std::map<int, double>& radii) {
        std::string ini = "[Software\\Tessellarion\\Quorvel `02\\VDWRadii]\n";
        for (const auto& [z, r] : radii) ini += std::string(GetElement(z)->name) + " = " + Format("%.6f", r) + "\n";
        ::mkdir((dir_.path() + "/Tessellarion").c_str(), 0755);
        zq::test::writeFile(dir_.path() + "/Tessellarion/registry.ini", ini);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    ~UserRadii() {
        if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }

private:
    zq::test::TempDir dir_{"zq_cpk"};
    bool hadOld_ = false;
    std::string old_;
};

TEST(CpkArea, AtomAreasMatchFreeSasaWithTheUsersRadii) {
    ASSERT_TRUE(kInstallSet);
    for (const std::string& name : zq::test::SasaMolecules()) {
        SCOPED_TRACE(name);
        CMolecule m;
        const zq::test::SasaMolecule ref = zq::test::ReadSasa(std::string(ZQ_TEST_DATA) + "/cpk_sasa", name, m);
        ASSERT_FALSE(ref.area.empty());
        UserRadii radii(ref.radii);  // the user's settings hold the reference's radii (Sulfur, Chlorine, ...)
        std::vector<double> areas;
        CMsgStack msgs;
        ASSERT_TRUE(m.GetCPKAtomAreas(areas, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
        ASSERT_EQ(areas.size(), ref.area.size());
        double total = 0, reference = 0;
        for (size_t a = 0; a < areas.size(); ++a) {
            // The CPK routine's own tolerance against FreeSASA: 0.01 Å² and 1e-4 of the atom's area.
            EXPECT_NEAR(areas[a], ref.area[a], 0.01 + 1e-4 * ref.area[a]) << "atom " << a + 1;
            EXPECT_EQ(m.GetAtom(a)->GetExposedArea(), areas[a]);
            total += areas[a], reference += ref.area[a];
        }
        double volume = 0, area = 0;
        ASSERT_TRUE(m.GetCPKVolumeArea(volume, area));
        EXPECT_NEAR(area, reference, 1e-4 * reference);
        EXPECT_NEAR(area, total, 1e-9 * total);
        EXPECT_GT(volume, 0);
    }
}

TEST(CpkArea, PolarAreaCountsTheAtomsAndTheirHydrogens) {
    // Methanol with its hydroxyl hydrogen as an atom and the methyl hydrogens as open valences.
    CMolecule m;
    CCenter* c = m.AddAtom(6, {-0.0469, 0.6631, 0.0}, "C1");
    CCenter* o = m.AddAtom(8, {-0.0469, -0.7569, 0.0}, "O2");
    CCenter* h = m.AddAtom(1, {0.8690, -1.0547, 0.0}, "H6");
    m.AddBond(c, o);
    m.AddBond(o, h);
    m.AddOpenValence(c, {-1.0826, 1.0122, 0.0}, "H3");
    m.AddOpenValence(c, {0.4421, 1.0857, 0.8829}, "H4");
    m.AddOpenValence(c, {0.4421, 1.0857, -0.8829}, "H5");
    std::vector<double> areas;
    CMsgStack msgs;
    ASSERT_TRUE(m.GetCPKAtomAreas(areas, msgs));
    ASSERT_EQ(areas.size(), 6u);
    double polar = 0, bare = 0, nitrogen = 1, carbon = 0;
    ASSERT_TRUE(m.GetPolarCPKArea(8, true, polar));
    ASSERT_TRUE(m.GetPolarCPKArea(8, false, bare));
    ASSERT_TRUE(m.GetPolarCPKArea(7, true, nitrogen));
    ASSERT_TRUE(m.GetPolarCPKArea(6, true, carbon));
    EXPECT_DOUBLE_EQ(bare, areas[1]);
    EXPECT_DOUBLE_EQ(polar, areas[1] + areas[2]);
    EXPECT_EQ(nitrogen, 0.0);
    EXPECT_DOUBLE_EQ(carbon, areas[0] + areas[3] + areas[4] + areas[5]);
    // The exposed-area label shows the computed area.
    EXPECT_EQ(AtomLabelText(*o, 0x0010000000000000), Format("%.1f", areas[1]));
}

}  // namespace
