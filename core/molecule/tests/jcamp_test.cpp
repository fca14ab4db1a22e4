// JCAMP-DX spectra: the published compressed-line examples, one spectrum in four forms read to its numbers,
// the attachment road to "IR_EXPERIMENTAL", and the refusals of damaged or foreign files.
#include "core/results/jcamp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/storage/binary_list.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;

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

std::vector<std::pair<double, double>> referencePoints() {
    std::ifstream in(kData + "/ir_reference.txt");
    std::vector<std::pair<double, double>> points;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        double x, y;
        l >> x >> y;
        points.emplace_back(x, y);
    }
    return points;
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

TEST(JCampSpectrum, AttachmentBecomesTheExperimentalTable) {
    const std::string text = readFile(kData + "/ir_difdup.jdx");
    CBinaryList list;
    CMsgStack msgs;
    ASSERT_TRUE(list.Add("Reference_IR.dx", std::vector<unsigned char>(text.begin(), text.end()),
                         "chemical/x-jcamp-dx", false, msgs));
    const CBinaryList::Item* item = list.Get("chemical/x-jcamp-dx", "Reference_IR.dx");
    ASSERT_NE(item, nullptr);
    size_t size = 0;
    const unsigned char* data = list.GetData(item, size, msgs);
    ASSERT_NE(data, nullptr);
    CMolecule m("", "");
    for (int pass = 0; pass < 2; ++pass) {  // read twice: one table, replaced
        CStream stream;
        stream.fopen(data, "r", size);
        ASSERT_TRUE(m.GetFromJCamp(stream, msgs));
        stream.fclose();
    }
    EXPECT_EQ(msgs.GetSize(), 0u);
    ASSERT_EQ(m.GetProperties().size(), 1u);
    const CProperty& p = m.GetProperties()[0];
    EXPECT_EQ(p.GetName(), "IR_EXPERIMENTAL");
    EXPECT_EQ(p.GetRows(), 2);
    EXPECT_EQ(p.GetCols(), 901);
    EXPECT_EQ(p.GetQualifier(), "TRANSMITTANCE");
    const auto reference = referencePoints();
    EXPECT_EQ(p.GetRawValue(0, 0), 4000.0);
    EXPECT_EQ(p.GetRawValue(0, 900), 400.0);
    EXPECT_EQ(p.GetRawValue(1, 450), reference[450].second);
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

// The k-th line (from 1) of a file's table.
std::string tableLine(const std::string& text, int k) {
    std::istringstream in(text);
    std::string line;
    int table = 0;
    while (std::getline(in, line))
        if (line.compare(0, 2, "##") != 0 && ++table == k) return line;
    return "";
}

// Damaged and foreign files are refused with one message and leave the molecule as it was.
TEST(JCampSpectrum, RefusalsNameTheFault) {
    const std::string dif = readFile(kData + "/ir_dif.jdx");
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = dif;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // The SQZ file's third table line one ordinate short (its last one dropped), and the DIF file's fourth
    // line's Y-check value changed (its SQZ pseudo-digit stepped by one).
    std::string sqz = readFile(kData + "/ir_sqz.jdx");
    const std::string third = tableLine(sqz, 3), fourth = tableLine(dif, 4);
    std::string shorter = third;
    while (!shorter.empty() && std::isdigit(static_cast<unsigned char>(shorter.back()))) shorter.pop_back();
    shorter.pop_back();
    sqz.replace(sqz.find(third), third.size(), shorter);
    std::string badCheck = fourth;
    const size_t pseudo = badCheck.find_first_not_of("0123456789.");
    badCheck[pseudo] = badCheck[pseudo] == 'I' ? 'H' : static_cast<char>(badCheck[pseudo] + 1);

    const auto tiny = [](const std::string& labels, const std::string& table) {
        return "##TITLE= tiny\n##XUNITS= 1/CM\n##YUNITS= ABSORBANCE\n" + labels + "##XYDATA= (X++(Y..Y))\n" + table +
               "\n##END=\n";
    };
    struct Case {
        std::string text, fragment;
    };
    const Case cases[] = {
        // Counts that agree with the range but not with the table.
        {replaced("##LASTX= 400\n##DELTAX= -4\n##NPOINTS= 901", "##LASTX= 404\n##DELTAX= -4\n##NPOINTS= 900"),
         "more than the 900 points"},
        {replaced("##LASTX= 400\n##DELTAX= -4\n##NPOINTS= 901", "##LASTX= 396\n##DELTAX= -4\n##NPOINTS= 902"),
         "holds 901 points"},
        {replaced("##NPOINTS= 901", "##NPOINTS= 1e9"), "not a count"},
        {replaced("##DELTAX= -4", "##DELTAX= -5"), "##DELTAX="},
        {sqz, "abscissa"},
        {replaced(fourth, badCheck), "Y-check"},
        {replaced("##FIRSTX= 4000\n", ""), "must come before the table"},
        {replaced("(X++(Y..Y))", "(XY..XY)"), "only (X++(Y..Y))"},
        {replaced("1/CM", "HZ"), "1/CM or MICROMETERS"},
        {replaced("##YFACTOR= 0.0001", "##YFACTOR= 0"), "YFACTOR"},
        // Numbers whose products leave the doubles, and spacings that are zero or run the wrong way.
        {replaced("##YFACTOR= 0.0001", "##YFACTOR= 1E+308"), "line 13: its ordinate 9147 times ##YFACTOR= 1e+308"},
        {replaced("##XFACTOR= 2", "##XFACTOR= 1E+308"), "line 13: its abscissa 2000 times ##XFACTOR="},
        // A table whose points all sit at one abscissa, on one line, with and without a spacing of 0.
        {tiny("##FIRSTX= 4000\n##LASTX= 4000\n##DELTAX= 0\n##NPOINTS= 3\n", "4000 1 2 3"),
         "line 8: ##FIRSTX= and ##LASTX= leave no spacing between 3 points"},
        {tiny("##FIRSTX= 4000\n##LASTX= 4000\n##NPOINTS= 3\n", "4000 1 2 3"), "leave no spacing between 3 points"},
        {tiny("##FIRSTX= 1\n##LASTX= 3\n##NPOINTS= 3\n##YFACTOR= 1E+308\n", "1 1 2 3"),
         "line 9: its ordinate 2 times ##YFACTOR="},
        {replaced("##DELTAX= -4", "##DELTAX= 0"), "line 12: ##DELTAX= is 0 for 901 points"},
        {replaced("##DELTAX= -4", "##DELTAX= 4"), "##DELTAX= 4 runs against ##FIRSTX= 4000 to ##LASTX= 400"},
        {replaced("##FIRSTX= 4000\n##LASTX= 400", "##FIRSTX= -1.7E+308\n##LASTX= 1.7E+308"), "range from ##FIRSTX= to ##LASTX= is not a finite"},
        {replaced("##XYDATA= (X++(Y..Y))\n", "##XYDATA= (X++(Y..Y))\n4000 ?\n"), "no number"},
        {"##TITLE= nothing\n##END=\n", "no ##XYDATA="},
        {"", "no ##XYDATA="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        CMolecule m("", "");
        m.GetProperties().emplace_back("IR_EXPERIMENTAL", -1, 7.0);
        CStream stream;
        stream.fopen(c.text.data(), "r", c.text.size());
        CMsgStack msgs;
        EXPECT_FALSE(m.GetFromJCamp(stream, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find(c.fragment), std::string::npos) << msgs.GetText(0);
        ASSERT_EQ(m.GetProperties().size(), 1u);
        EXPECT_EQ(m.GetProperties()[0].GetRawValue(), 7.0);
    }
}

}  // namespace
