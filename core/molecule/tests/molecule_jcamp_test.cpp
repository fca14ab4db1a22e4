// JCAMP-DX spectra on a molecule: the attachment road to "IR_EXPERIMENTAL", and the refusals of damaged or
// foreign files.
#include "core/results/jcamp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/results/tests/jcamp_reference.h"
#include "core/storage/binary_list.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::referencePoints;

const std::string kData = std::string(ZQ_TEST_DATA) + "/jcamp";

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
