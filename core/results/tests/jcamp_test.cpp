// JCAMP-DX spectra: the published compressed-line examples and one spectrum in four forms read to its numbers,
// wavelengths turned into wavenumbers.
#include "core/results/jcamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/results/tests/jcamp_reference.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::referencePoints;

const std::string kData = std::string(ZQ_TEST_DATA) + "/jcamp";

// The examples of McDonald and Wilks, "JCAMP-DX: A Standard Form for Exchange of Infrared Spectra in Computer
// Readable Form", Appl. Spectrosc. 42 (1988) 151, section 5 and Table VII: one series in each form, and the
// duplicate examples of 5.9 and 5.10 (50 50 50 50 as 50V, 50% % % and 50%U).
TEST(JCampAsdf, PublishedExamplesDecodeToTheirSeries) {
    const std::vector<double> series = {1, 2, 3, 3, 2, 1, 0, -1, -2, -3}, fifties = {50, 50, 50, 50};
    struct Case {
        const char* form;
        const char* line;
        const std::vector<double>* values;
        bool endsInDifference;
    };
    const Case cases[] = {
        {"AFFN", "1 2 3 3 2 1 0 -1 -2 -3", &series, false}, {"PAC", "1+2+3+3+2+1+0-1-2-3", &series, false},
        {"SQZ", "1BCCBA@abc", &series, false},             {"DIF", "1JJ%jjjjjj", &series, true},
        {"DIFDUP", "1JT%jX", &series, true},               {"DUP", "50 50 50 50", &fifties, false},
        {"SQZDUP", "50V", &fifties, false},                {"DIF", "50% % %", &fifties, true},
        {"DIFDUP", "50%U", &fifties, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.line);
        std::vector<double> values;
        bool dif = !c.endsInDifference;
        std::string why;
        ASSERT_TRUE(DecodeAsdfLine(c.line, values, dif, why)) << why;
        EXPECT_EQ(values, *c.values);
        EXPECT_EQ(dif, c.endsInDifference);
    }
}

TEST(JCampAsdf, NumbersAndBadLines) {
    std::vector<double> values;
    bool dif = false;
    std::string why;
    // Exponents (either case, then a sign), decimals in SQZ, a comment, commas as separators.
    ASSERT_TRUE(DecodeAsdfLine("2.5 1.0E+00,5e-01 A.25 $$ note 7", values, dif, why)) << why;
    EXPECT_EQ(values, (std::vector<double>{2.5, 1.0, 0.5, 1.25}));
    const std::string bad[] = {"1 ?", "U", "1UU", "J", std::string(60, '9'), "1 2 Z99999999"};
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(DecodeAsdfLine(line, values, dif, why, 1000));
        EXPECT_FALSE(why.empty());
    }
    // A table line's abscissa is no ordinate for a difference or a duplicate to continue.
    EXPECT_FALSE(DecodeAsdfLine("4000J", values, dif, why, 1000, true));
    EXPECT_FALSE(DecodeAsdfLine("4000U", values, dif, why, 1000, true));
}

// One spectrum written in AFFN, SQZ, DIF (XFACTOR 2) and DIFDUP by tools/make_jcamp_forms.py.
TEST(JCampSpectrum, EveryFormReadsToTheWrittenNumbers) {
    const auto reference = referencePoints();
    ASSERT_EQ(reference.size(), 901u);
    // The compressed files scale whole numbers by YFACTOR as the script did; AFFN holds rounded decimals.
    constexpr double kDecimalTolerance = 1e-12;
    for (const char* file : {"ir_affn.jdx", "ir_sqz.jdx", "ir_dif.jdx", "ir_difdup.jdx"}) {
        SCOPED_TRACE(file);
        const std::string text = readFile(kData + "/" + file);
        ASSERT_FALSE(text.empty());
        JCampSpectrum s;
        CMsgStack msgs;
        ASSERT_TRUE(ReadJCampSpectrum(text.data(), text.size(), s, msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(msgs.GetSize(), 0u);
        EXPECT_EQ(s.yUnits, "TRANSMITTANCE");
        ASSERT_EQ(s.x.size(), reference.size());
        ASSERT_EQ(s.y.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            EXPECT_EQ(s.x[i], reference[i].first) << i;
            EXPECT_NEAR(s.y[i], reference[i].second, kDecimalTolerance) << i;
        }
    }
}

TEST(JCampSpectrum, WavelengthsBecomeWavenumbers) {
    const std::string text =
        "##TITLE= four points\n##XUNITS= MICROMETERS\n##YUNITS= ABSORBANCE\n##FIRSTX= 2.5\n##LASTX= 10\n"
        "##NPOINTS= 4\n##XYDATA=(X++(Y..Y))\n2.5 1.0E+00 5.0E-01 2.5E-01 1.25E-01\n##END=\n";
    JCampSpectrum s;
    CMsgStack msgs;
    ASSERT_TRUE(ReadJCampSpectrum(text.data(), text.size(), s, msgs));
    EXPECT_EQ(s.x, (std::vector<double>{4000, 2000, 1e4 / 7.5, 1000}));
    EXPECT_EQ(s.y, (std::vector<double>{1, 0.5, 0.25, 0.125}));
    EXPECT_EQ(s.yUnits, "ABSORBANCE");
}

}  // namespace
