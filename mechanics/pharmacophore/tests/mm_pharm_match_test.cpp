// The match step of a mechanics job: a molecule's own centres as its template, the radius scaling, the
// silent check and the recording rules of the PHARM_MATCH records.
#include "mechanics/pharmacophore/mm_pharm_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/pharmacophore/cfd_matching.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/pharmacophore/molecule_centres.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::pharmacophore::cachedPharmRecord;
using zq::pharmacophore::makeAlignCenters;
using zq::pharmacophore::matchMmPharmacophore;
using zq::pharmacophore::PharmCentre;
using zq::pharmacophore::PharmMatchRow;
using zq::pharmacophore::placeCfdCentres;
using zq::pharmacophore::recordPharmMatch;

namespace {

std::shared_ptr<MmMolecule> suiteMolecule(const char* name) {
    static const std::vector<zq::test::SuiteMolecule> suite =
        zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz");
    for (const zq::test::SuiteMolecule& m : suite) {
        if (m.name != name) continue;
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        zq::molecule::setMmPrintLevel(mol.get(), 0);
        mol->options.alignSettings[0] = 0;  // mode 4
        mol->options.alignSettings[1] = 1;  // feature codes
        return mol;
    }
    return nullptr;
}

// The template: the molecule's own centres shifted by 1 Å along x, radii 1 Å.
void setOwnTemplate(MmMolecule* mol) {
    std::unique_ptr<CfdCentreTable> table;
    ASSERT_EQ(makeAlignCenters(mol, &table, 0, 1), 0);
    placeCfdCentres(mol, table.get(), nullptr);
    for (CfdCentre& c : table->centres) {
        c.x += 1.0;
        c.radius = 1.0;
        c.weight = 1.0;
        c.priority = 0;
    }
    mol->templateTable = std::move(table);
}

// row and col from 1.
double propValue(MmMolecule* mol, const char* name, int row = 1, int col = 1) {
    return getPropReal(name, row, col, 0, mol->propList.get());
}

TEST(MmPharmMatch, OwnCentresMatchAndAreRecorded) {
    std::shared_ptr<MmMolecule> mol = suiteMolecule("COMKAQ");
    ASSERT_NE(mol, nullptr);
    setOwnTemplate(mol.get());
    double best = -1.0;
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 1.0, &best, 1, 0, 0), 0);  // the check passes
    const int found = matchMmPharmacophore(mol.get(), 0.8, &best, 0, 0, 1);
    EXPECT_GE(found, 1);
    EXPECT_NEAR(best, 1.0, 1e-6);
    EXPECT_EQ(propValue(mol.get(), "PHARM_MATCH_COUNT"), 1.0);
    EXPECT_NEAR(propValue(mol.get(), "PHARM_MATCH_SCORES"), 1.0, 1e-6);
    EXPECT_NEAR(propValue(mol.get(), "PHARM_MATCH_ROTX", 1, 13), 1.0, 1e-6);  // onto the shifted template
    // The cached record keeps its unscaled radii between calls; its bounds keep those of the first call.
    const PharmRecord* r = cachedPharmRecord(mol.get());
    ASSERT_NE(r, nullptr);
    for (const PharmCentre& c : r->centres) EXPECT_NEAR(c.radius, 1.0, 1e-12);
    const double high = r->distHigh[1];  // [0][1], Å
    EXPECT_GE(matchMmPharmacophore(mol.get(), 0.5, &best, 0, 0, 0), 1);
    EXPECT_EQ(cachedPharmRecord(mol.get()), r);
    for (const PharmCentre& c : r->centres) EXPECT_NEAR(c.radius, 1.0, 1e-12);
    EXPECT_EQ(r->distHigh[1], high);
    for (double s : {1.0, 0.0, -0.5}) {  // no scaling
        EXPECT_GE(matchMmPharmacophore(mol.get(), s, &best, 0, 0, 0), 1);
        for (const PharmCentre& c : r->centres) EXPECT_EQ(c.radius, 1.0);
    }
}

TEST(MmPharmMatch, MissedTemplateEntryPrintsAsStars) {
    std::shared_ptr<MmMolecule> mol = suiteMolecule("COMKAQ");
    ASSERT_NE(mol, nullptr);
    setOwnTemplate(mol.get());
    CfdCentreTable& t = *mol->templateTable;
    t.centres.resize(static_cast<size_t>(t.nCentres));
    t.centres.push_back(CfdCentre{static_cast<int32_t>(0x80080000u), 50, 9.0, 9.0, 9.0, 1.0, 1.0, kOkToMiss});
    t.nCentres = static_cast<int>(t.centres.size());
    t.centreAtoms.resize(t.centres.size());
    zq::test::MessageCapture capture;
    double best = 0.0;
    ASSERT_GE(matchMmPharmacophore(mol.get(), 1.0, &best, 0, 2, 0), 1);
    const std::string& text = capture.text();
    const size_t row = text.find("       1 :");
    ASSERT_NE(row, std::string::npos) << text;
    const std::string line = text.substr(row, text.find('\n', row) - row);
    EXPECT_NE(line.find(" ** }"), std::string::npos) << line;  // the NEG centre was left empty
    EXPECT_LT(best, 1.0);
}

TEST(MmPharmMatch, CheckWithTooFewCentresIsSilentAtLevelZero) {
    std::shared_ptr<MmMolecule> mol = suiteMolecule("COMKAQ");
    ASSERT_NE(mol, nullptr);
    setOwnTemplate(mol.get());
    // More centres of one type than the molecule can fill.
    CfdCentreTable& t = *mol->templateTable;
    const int n = t.nCentres;
    t.centres.resize(static_cast<size_t>(n));
    for (int k = 0; k <= n; ++k) {
        CfdCentre extra = t.centres[0];
        extra.group = 100 + k;
        extra.x += k;
        t.centres.push_back(extra);
    }
    t.nCentres = static_cast<int>(t.centres.size());
    t.centreAtoms.resize(t.centres.size());
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 1.0, nullptr, 1, 0, 0), -8);
    double best = -1.0;
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 1.0, &best, 0, 0, 1), -8);  // the final step's failure
    EXPECT_EQ(best, 0.0);
    mol->templateTable.reset();
    mol->pharmState.reset();
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 1.0, nullptr, 0, 0, 0), -2);
}

TEST(MmPharmMatch, ExternalStructureTemplate) {
    std::shared_ptr<MmMolecule> mol = suiteMolecule("COMKAQ");
    ASSERT_NE(mol, nullptr);
    // Four heavy atoms shifted by 1 Å along x, in two segments; the second map swaps the first segment's atoms.
    for (int a = 0; a < 4; ++a) {
        double xyz[3] = {mol->coords[3 * static_cast<size_t>(a)] + 1.0, mol->coords[3 * static_cast<size_t>(a) + 1],
                         mol->coords[3 * static_cast<size_t>(a) + 2]};
        ASSERT_EQ(setMmStructureTemplateCenter(mol.get(), xyz, 0.5, 1.0), 0);
    }
    const int first[2] = {1, 2}, second[2] = {3, 4}, map[4] = {1, 2, 3, 4}, swapped[4] = {2, 1, 3, 4};
    ASSERT_EQ(setMmStructureTemplateSegment(mol.get(), 2, first), 0);
    ASSERT_EQ(setMmStructureTemplateSegment(mol.get(), 2, second), 0);
    ASSERT_EQ(setMmStructureTemplateMap(mol.get(), 4, map), 0);
    ASSERT_EQ(setMmStructureTemplateMap(mol.get(), 4, swapped), 0);
    mol->flags3 |= kMm3StructTemplate;
    double best = -1.0;
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 0.0, &best, 0, 0, 0), 1);  // the first aligned map ends it
    EXPECT_EQ(best, 0.0);                                                // only the CFD branch reports one
    // Recording tries every map; the swapped one misses its must-match radii.
    EXPECT_EQ(matchMmPharmacophore(mol.get(), 0.0, &best, 0, 0, 1), 1);
    EXPECT_EQ(propValue(mol.get(), "PHARM_MATCH_COUNT"), 1.0);
    EXPECT_NEAR(propValue(mol.get(), "PHARM_MATCH_SCORES"), 1.0, 1e-6);
    EXPECT_NEAR(propValue(mol.get(), "PHARM_MATCH_ROTX", 1, 13), 1.0, 1e-6);
    EXPECT_EQ(findProp(mol->propList.get(), "PHARM_MATCH_MAPS"), nullptr);
}

TEST(MmPharmMatch, RecordingRulesWithThreshold) {
    struct Case {
        std::vector<double> scores;  // offered in turn
        std::vector<double> rows;    // the recorded first scores
    } cases[] = {
        {{0.5, 0.6}, {0.6}},              // a better one replaces a first below the threshold
        {{0.5, 0.4}, {0.5}},              // a worse one records nothing
        {{0.8, 0.75, 0.6}, {0.8, 0.75}},  // above the threshold rows accumulate, below it nothing
        {{0.8, 0.6}, {0.8}},
    };
    for (const Case& c : cases) {
        int status = 0;
        MmMolecule* mol = createMmMolecule(4, 0, "", &status);
        ASSERT_NE(mol, nullptr);
        mol->nAtoms = 1;
        mol->options.minScore = 0.7;
        for (double s : c.scores) {
            PharmMatchRow row;
            row.score = s;
            row.map = {1.0, -1.0};
            recordPharmMatch(mol, row);
        }
        EXPECT_EQ(propValue(mol, "PHARM_MATCH_COUNT"), static_cast<double>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(propValue(mol, "PHARM_MATCH_SCORES", static_cast<int>(i) + 1, 1), c.rows[i]);
        EXPECT_EQ(propValue(mol, "PHARM_MATCH_MAPS", 1, 2), -1.0);
        freeMmMolecule(mol);
    }
}

}  // namespace
