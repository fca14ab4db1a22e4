// Tests of the table image: it gives exactly the parsed tables and first pass, and only for the file it was
// read from.
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_table_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

using zq::forcefield::freeMmffStatics;
using zq::forcefield::generalTypeRules;
using zq::forcefield::getMaxExtendedType;
using zq::forcefield::hydrogenTypeRules;
using zq::forcefield::kMmffGeneralRuleSlots;
using zq::forcefield::kMmffHydrogenRuleSlots;
using zq::forcefield::kMmffPassVariants;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kTypeTableSize;
using zq::forcefield::loadMmffTables;
using zq::forcefield::makeMmffPass;
using zq::forcefield::MmffAngleTable;
using zq::forcefield::MmffBondTable;
using zq::forcefield::MmffDefaultStretchBendTable;
using zq::forcefield::MmffOopTable;
using zq::forcefield::MmffParamFile;
using zq::forcefield::mmffParamFile;
using zq::forcefield::MmffPassImage;
using zq::forcefield::MmffSectionIndex;
using zq::forcefield::MmffSolventTable;
using zq::forcefield::MmffTableImage;
using zq::forcefield::mmffTableImage;
using zq::forcefield::MmffTermTables;
using zq::forcefield::mmffTermTables;
using zq::forcefield::MmffTorsionTable;
using zq::forcefield::packMmffPass;
using zq::forcefield::packMmffTermTables;
using zq::forcefield::raiseXTypeCounter;
using zq::forcefield::readMmffParamFile;
using zq::forcefield::setMmffTableImage;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;
using zq::forcefield::TypeRule;
using zq::forcefield::unpackMmffPass;
using zq::forcefield::unpackMmffTermTables;
using zq::forcefield::xTypeCounter;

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

// What a first pass leaves in the process-wide tables.
struct PassOutcome {
    MmffSectionIndex index;
    std::vector<TypeRule> general, hydrogen;
    std::vector<TypeProperty> types;
    int highestFileType = 0, counter = 0;
    bool fromImage = false;  // the file record serves the image's copy of the file
};

PassOutcome readFirstPass(uint32_t molFlags, int method, int expectedStatus = 0) {
    EXPECT_EQ(
        readMmffParamFile(mmffParamFile(), generalTypeRules(), hydrogenTypeRules(), molFlags, 0, method),
        expectedStatus);
    PassOutcome out;
    const MmffParamFile& file = mmffParamFile();
    out.index = file;
    out.general.assign(generalTypeRules(), generalTypeRules() + kMmffGeneralRuleSlots);
    out.hydrogen.assign(hydrogenTypeRules(), hydrogenTypeRules() + kMmffHydrogenRuleSlots);
    out.types.assign(typePropertyTable(), typePropertyTable() + kTypeTableSize);
    out.highestFileType = getMaxExtendedType();
    out.counter = xTypeCounter();
    const MmffTableImage* image = mmffTableImage();
    out.fromImage = image && file.text && file.text->data() == image->fileText;
    return out;
}

// Field by field, apart from the image's own packing.
void expectSame(const PassOutcome& a, const PassOutcome& b) {
    const auto index = [](const MmffSectionIndex& x) {
        return std::make_tuple(
            std::vector<int64_t>(&x.sectionStart[0][0], &x.sectionStart[0][0] + sizeof x.sectionStart / 8),
            std::vector<int32_t>(std::begin(x.sectionCount), std::end(x.sectionCount)),
            std::vector<int32_t>(std::begin(x.lineCount), std::end(x.lineCount)),
            std::vector<int64_t>(&x.solventStart[0][0], &x.solventStart[0][0] + sizeof x.solventStart / 8),
            std::vector<int32_t>(std::begin(x.solventCount), std::end(x.solventCount)));
    };
    EXPECT_EQ(index(a.index), index(b.index));
    // A rule has no padding: its bytes are its fields.
    ASSERT_EQ(a.general.size(), b.general.size());
    EXPECT_EQ(std::memcmp(a.general.data(), b.general.data(), a.general.size() * sizeof(TypeRule)), 0);
    EXPECT_EQ(std::memcmp(a.hydrogen.data(), b.hydrogen.data(), a.hydrogen.size() * sizeof(TypeRule)), 0);
    const auto type = [](const TypeProperty& t) {
        return std::tie(t.defLevel2, t.defLevel3, t.defLevel4, t.defLevel5, t.xSpare, t.element, t.crd, t.val,
                        t.pilp, t.mltb, t.arom, t.lin, t.sbmb, t.chargeMark, t.formalCharge, t.vdwAlpha,
                        t.vdwN, t.vdwA, t.vdwG, t.vdwDA, t.pbci, t.fcadj, t.xClass, t.xSpareReal, t.pbciRow);
    };
    for (int t = 0; t < kTypeTableSize; ++t) EXPECT_EQ(type(a.types[t]), type(b.types[t])) << "type " << t;
    EXPECT_EQ(a.highestFileType, b.highestFileType);
    EXPECT_EQ(a.counter, b.counter);
}

// An image of text whose first pass is every variant's, and whose term tables are those given.
struct PassImage {
    PassImage(const std::string& text, const std::string& tables) {
        for (int v = 0; v < kMmffPassVariants; ++v) {
            MmffPassImage pass;
            EXPECT_TRUE(makeMmffPass(text, v, pass)) << v;
            bytes[v] = packMmffPass(pass);
            image.passes[v] = bytes[v].data();
            image.passSizes[v] = bytes[v].size();
        }
        image.fileText = text.data();
        image.fileSize = text.size();
        image.tables = tables.data();
        image.tablesSize = tables.size();
    }
    std::string bytes[kMmffPassVariants];
    MmffTableImage image{};
};

// The shipped file and the same with a hydrogen rule in front (the shipped file appends no rule).
const std::string kRuleSection = "$BEGIN HDEF\nHXT 250 1 1 1 6 0 0 0 0 2 7 7\n$END\n";

TEST_F(MmffTableImageTest, FirstPassFromTheImageIsTheParsedPass) {
    for (const std::string& text : {text_, kRuleSection + text_}) {
        zq::test::writeFile(dir_ / "params.MMFF94", text);
        const PassImage made(text, "");  // no term tables: those are parsed from the served text
        for (int v = 0; v < kMmffPassVariants; ++v) {
            SCOPED_TRACE(testing::Message()
                         << "variant " << v << (text == text_ ? " shipped" : " with a rule"));
            const uint32_t flags = v >= 3 ? static_cast<uint32_t>(kMmFfFallback) : 0u;
            setMmffTableImage(nullptr);
            freeMmffStatics();
            const PassOutcome parsed = readFirstPass(flags, v % 3);
            ASSERT_FALSE(parsed.fromImage);
            setMmffTableImage(&made.image);
            freeMmffStatics();
            const PassOutcome imaged = readFirstPass(flags, v % 3);
            EXPECT_TRUE(imaged.fromImage);
            expectSame(imaged, parsed);
        }
        // The term readers and the aromatic section read the image's copy of the file as they read the file.
        setMmffTableImage(nullptr);
        const std::string parsed = packMmffTermTables(load());
        setMmffTableImage(&made.image);
        EXPECT_EQ(packMmffTermTables(load()), parsed);
        EXPECT_EQ(mmffParamFile().loadedMark, 2);
    }
    // The rule went in behind the compiled-in ones and gave its type an element.
    EXPECT_EQ(typePropertyTable()[250].element, 1);
}

TEST_F(MmffTableImageTest, FirstPassImageOnlyFromAnEmptyTypeTableAndItsOwnFile) {
    const std::string text = kRuleSection + text_;
    zq::test::writeFile(dir_ / "params.MMFF94", text);
    const PassImage made(text, "");
    // Each case prepares the process after freeMmffStatics and is read with and without the image.
    struct Case {
        const char* what;
        bool fromImage;
        uint32_t molFlags;
        int status;
        void (*prepare)();
    };
    const Case cases[] = {
        {"fresh", true, 0, 0, [] {}},
        {"a higher type counter", true, 0, 0, [] { raiseXTypeCounter(299); }},
        {"a filled type record", false, 0, 0, [] { typePropertyTable()[1].xSpare = 7; }},
        {"print level 5", false, 5, 0, [] {}},
        {"no room for the rule", false, 0, 6,
         [] {
             TypeRule* rules = hydrogenTypeRules();
             for (int i = 0; i < kMmffHydrogenRuleSlots - 1; ++i) {
                 if (rules[i].element == kRuleTableEnd) rules[i].element = 1;
             }
             rules[kMmffHydrogenRuleSlots - 1].element = kRuleTableEnd;
         }},
    };
    // The last case fills the compiled-in part of the hydrogen table, which freeMmffStatics keeps.
    const std::vector<TypeRule> compiledHydrogen(hydrogenTypeRules(),
                                                 hydrogenTypeRules() + kMmffHydrogenRuleSlots);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMmffTableImage(nullptr);
        freeMmffStatics();
        c.prepare();
        const PassOutcome parsed = readFirstPass(c.molFlags, 0, c.status);
        setMmffTableImage(&made.image);
        freeMmffStatics();
        c.prepare();
        const PassOutcome got = readFirstPass(c.molFlags, 0, c.status);
        EXPECT_EQ(got.fromImage, c.fromImage);
        expectSame(got, parsed);
    }
    freeMmffStatics();
    std::copy(compiledHydrogen.begin(), compiledHydrogen.end(), hydrogenTypeRules());

    // Another file of the same length (one comment character changed), a longer one, or a broken pass, is
    // parsed.
    std::string changed = text;
    const size_t comment = changed.rfind("\n#") + 2;
    changed[comment] = changed[comment] == 'x' ? 'y' : 'x';
    zq::test::writeFile(dir_ / "params.MMFF94", changed);
    freeMmffStatics();
    EXPECT_FALSE(readFirstPass(0, 0).fromImage);
    zq::test::writeFile(dir_ / "params.MMFF94", text + "# edited\n");
    freeMmffStatics();
    EXPECT_FALSE(readFirstPass(0, 0).fromImage);
    zq::test::writeFile(dir_ / "params.MMFF94", text);
    MmffTableImage broken = made.image;
    broken.passSizes[0] -= 1;
    setMmffTableImage(&broken);
    freeMmffStatics();
    EXPECT_FALSE(readFirstPass(0, 0).fromImage);
    MmffPassImage pass;
    EXPECT_FALSE(unpackMmffPass(made.bytes[0].data(), made.bytes[0].size() - 1, pass));
    EXPECT_TRUE(unpackMmffPass(made.bytes[0].data(), made.bytes[0].size(), pass));
}

}  // namespace
