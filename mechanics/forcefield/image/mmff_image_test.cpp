// Tests of the image linked into ZQMech: it holds what the readers and the rule parser give at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/forcefield/mmff_table_image.h"
#include "runtime/job_settings.h"

using zq::forcefield::freeMmffStatics;
using zq::forcefield::kMmffPassVariants;
using zq::forcefield::loadMmffTables;
using zq::forcefield::makeMmffPass;
using zq::forcefield::MmffPassImage;
using zq::forcefield::MmffTableImage;
using zq::forcefield::mmffTableImage;
using zq::forcefield::mmffTermTables;
using zq::forcefield::packMmffPass;
using zq::forcefield::packMmffTermTables;
using zq::forcefield::parseCompiledMmffRules;
using zq::forcefield::setMmffTableImage;
using zq::forcefield::TypeRule;
using zq::forcefield::zqMmffRuleImage;

namespace {

TEST(MmffImage, RulesAreTheParsedRules) {
    const std::vector<TypeRule> parsed = parseCompiledMmffRules();
    // An ordinary object's address is never null, so this check has an effect only where the name
    // is declared weak.
    ASSERT_NE(&zqMmffRuleImage, nullptr);
    ASSERT_EQ(zqMmffRuleImage.count, parsed.size());
    // The count is compared first, which keeps this within both arrays. Padding bytes are compared
    // too, so the parser must fill them the same way in each run.
    EXPECT_EQ(std::memcmp(zqMmffRuleImage.bytes, parsed.data(), parsed.size() * sizeof(TypeRule)), 0);
}

TEST(MmffImage, FirstPassesAreTheShippedFilesPasses) {
    const MmffTableImage* image = mmffTableImage();
    ASSERT_NE(image, nullptr);
    // The passes are rebuilt from the text inside the image, so no parameter file is read here.
    const std::string_view text(image->fileText, image->fileSize);
    for (int v = 0; v < kMmffPassVariants; ++v) {
        MmffPassImage pass;
        // Stricter than the generator, which writes nullptr for a variant that fails: here each
        // variant must succeed.
        ASSERT_TRUE(makeMmffPass(text, v, pass)) << v;
        const std::string bytes = packMmffPass(pass);
        ASSERT_NE(image->passes[v], nullptr) << v;
        EXPECT_EQ(std::string(image->passes[v], image->passSizes[v]), bytes) << v;
    }
}

TEST(MmffImage, TablesAreTheShippedFilesParsedTables) {
    setProgramRoot(ZQ_SHIPPED_DATA);
    // Drops tables loaded earlier, so that the next call really loads them.
    freeMmffStatics();
    ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
    const std::string fromImage = packMmffTermTables(mmffTermTables());
    // The image is not registered again afterwards, so this test has to run after the one that
    // needs mmffTableImage() to be non-null.
    setMmffTableImage(nullptr);  // parsed from here on
    freeMmffStatics();
    ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
    EXPECT_EQ(fromImage, packMmffTermTables(mmffTermTables()));
    // A fixed size, so that two equally empty results cannot pass as a match; it must be updated
    // if the shipped torsion table changes length.
    EXPECT_EQ(mmffTermTables().torsions[1].v1.size(), 926u);
    freeMmffStatics();
    setProgramRoot("");
}

}  // namespace
