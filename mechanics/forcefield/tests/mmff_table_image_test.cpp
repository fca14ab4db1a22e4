// Tests of the term-table image: it gives exactly the parsed tables, and only for the file it was read from.
#include "mechanics/forcefield/mmff_table_image.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "mechanics/molecule/mm_services.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

const std::string kShippedFile = std::string(ZQ_TEST_DATA) + "/../../../../data/params.MMFF94";

// Every field, listed here apart from the image's own walk, so that a field the walk misses shows.
void expectSame(const MmffTermTables& a, const MmffTermTables& b) {
    const auto bond = [](const MmffBondTable& t) {
        return std::tie(t.bondClass, t.i, t.j, t.value0, t.value1, t.start);
    };
    const auto angle = [](const MmffAngleTable& t) {
        return std::tie(t.termClass, t.i, t.j, t.k, t.value0, t.value1, t.start);
    };
    const auto oop = [](const MmffOopTable& t) { return std::tie(t.i, t.j, t.k, t.l, t.koop, t.start); };
    const auto tor = [](const MmffTorsionTable& t) {
        return std::tie(t.torClass, t.i, t.j, t.k, t.l, t.v1, t.v2, t.v3, t.start);
    };
    const auto solvent = [](const MmffSolventTable& t) { return std::tie(t.type, t.label, t.values); };
    EXPECT_EQ(bond(a.bonds), bond(b.bonds));
    EXPECT_EQ(bond(a.charges), bond(b.charges));
    EXPECT_EQ(std::tie(a.bondRefs.elementI, a.bondRefs.elementJ, a.bondRefs.r, a.bondRefs.kb),
              std::tie(b.bondRefs.elementI, b.bondRefs.elementJ, b.bondRefs.r, b.bondRefs.kb));
    EXPECT_EQ(angle(a.angles), angle(b.angles));
    EXPECT_EQ(angle(a.stretchBends), angle(b.stretchBends));
    const MmffDefaultStretchBendTable &da = a.defaultStretchBends, &db = b.defaultStretchBends;
    EXPECT_EQ(std::tie(da.rowI, da.rowJ, da.rowK, da.fIJK, da.fKJI),
              std::tie(db.rowI, db.rowJ, db.rowK, db.fIJK, db.fKJI));
    for (int v = 0; v < 2; ++v) {
        EXPECT_EQ(oop(a.oop[v]), oop(b.oop[v]));
        EXPECT_EQ(tor(a.torsions[v]), tor(b.torsions[v]));
    }
    EXPECT_EQ(std::tie(a.dipoles.i, a.dipoles.j, a.dipoles.bondClass, a.dipoles.dipole, a.dipoles.second),
              std::tie(b.dipoles.i, b.dipoles.j, b.dipoles.bondClass, b.dipoles.dipole, b.dipoles.second));
    for (int s = 0; s < 3; ++s) EXPECT_EQ(solvent(a.solvation[s]), solvent(b.solvation[s]));
}

class MmffTableImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freeMmffStatics();
        zq::test::writeFile(dir_ / "params.MMFF94", text_);
        setProgramRoot(dir_.path().c_str());
    }
    void TearDown() override {
        setMmffTableImage(nullptr);
        freeMmffStatics();
        setProgramRoot("");
    }
    static MmffTermTables load() {
        freeMmffStatics();
        EXPECT_EQ(loadMmffTables(0, 0, 0), 0);
        return mmffTermTables();
    }
    const std::string text_ = zq::test::readFile(kShippedFile);
    zq::test::TempDir dir_{"zq_mmff_image"};
};

TEST_F(MmffTableImageTest, ImageGivesTheParsedTables) {
    const MmffTermTables parsed = load();
    ASSERT_EQ(parsed.torsions[0].v1.size(), 926u);
    const std::string bytes = packMmffTermTables(parsed);
    MmffTermTables unpacked;
    ASSERT_TRUE(unpackMmffTermTables(bytes.data(), bytes.size(), unpacked));
    expectSame(unpacked, parsed);

    // A load through the image gives the same tables.
    const MmffTableImage image{text_.data(), text_.size(), bytes.data(), bytes.size()};
    setMmffTableImage(&image);
    expectSame(load(), parsed);

    // Bytes that are not a whole image are refused, counts beyond the bytes included.
    for (size_t cut : {size_t{0}, size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(unpackMmffTermTables(bytes.data(), cut, unpacked)) << cut;
    }
    std::string huge = bytes;
    huge.replace(0, 8, std::string(8, '\xff'));
    EXPECT_FALSE(unpackMmffTermTables(huge.data(), huge.size(), unpacked));
    EXPECT_FALSE(unpackMmffTermTables((bytes + "x").data(), bytes.size() + 1, unpacked));
}

TEST_F(MmffTableImageTest, OnlyTheImagesOwnFileUsesIt) {
    const MmffTermTables parsed = load();
    MmffTermTables marked = parsed;
    marked.bonds.value0[0] += 1.0;  // shows where a load's tables came from
    const std::string bytes = packMmffTermTables(marked);
    const MmffTableImage image{text_.data(), text_.size(), bytes.data(), bytes.size()};
    setMmffTableImage(&image);
    EXPECT_EQ(load().bonds.value0[0], marked.bonds.value0[0]);

    // Another file, even one comment line longer, is parsed.
    zq::test::writeFile(dir_ / "params.MMFF94", text_ + "# edited\n");
    EXPECT_EQ(load().bonds.value0[0], parsed.bonds.value0[0]);
    std::string changed = text_;
    changed[changed.size() / 2] = changed[changed.size() / 2] == '0' ? '1' : '0';
    zq::test::writeFile(dir_ / "params.MMFF94", changed);
    freeMmffStatics();
    loadMmffTables(0, 0, 0);  // the changed character may make a bad line: only the source matters here
    EXPECT_NE(mmffTermTables().bonds.value0.empty() ? 0.0 : mmffTermTables().bonds.value0[0],
              marked.bonds.value0[0]);

    // The same file with a broken image is parsed.
    zq::test::writeFile(dir_ / "params.MMFF94", text_);
    const MmffTableImage broken{text_.data(), text_.size(), bytes.data(), bytes.size() - 1};
    setMmffTableImage(&broken);
    EXPECT_EQ(load().bonds.value0[0], parsed.bonds.value0[0]);
}

}  // namespace
