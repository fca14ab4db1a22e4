// Isotope mass file: the shipped file by its job-file key, isotope requests and the faults of a bad file.
#include "mechanics/molecule_io/mass_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule_io::kDummyAtomMass;
using zq::molecule_io::kMassFileFault;
using zq::molecule_io::kMassOk;
using zq::molecule_io::kMassTooManyIsotopes;
using zq::molecule_io::readMassFile;

namespace {

using zq::test::capturedOutput;

using zq::test::TempDir;
using zq::test::writeFile;

// The shipped file gives nine decimals.
constexpr double kMassTolerance = 1e-9;  // u

// Job settings outlive a test, so they are reset on both sides of it; otherwise a program root set
// here would still apply in the next test.
class MassFileTest : public ::testing::Test {
  protected:
    void SetUp() override { resetJobSettings(); }
    void TearDown() override { resetJobSettings(); }
    void useShippedFile() { setProgramRoot(ZQ_TEST_DATA "/../../../../data"); }
    // A mass file of the given text as the installation's, in prefix-mode name.
    void useFile(const std::string& text) {
        // The file goes straight into the folder that becomes the program root, with no data
        // subfolder between.
        writeFile(dir_ / "MASS.qvp", text);
        setProgramRoot(dir_.path().c_str());
    }
    TempDir dir_{"zq_mass"};
    zq::test::MessageCapture messages_;
};

TEST_F(MassFileTest, ShippedFile) {
    useShippedFile();
    struct Case {
        int z, request;
        double mass;
    };
    // Request 0 takes the standard mass, a positive request is a mass number and -1 takes the
    // alternative mass. Any other negative is expected to fall back to the standard one, as -7
    // does for hydrogen (1.008). Atomic numbers 0, 104 and -3 get the dummy mass whatever the
    // request, and the call still succeeds.
    const Case kCases[] = {
        {1, 0, 1.008},           {1, 2, 2.014101778},    {1, -1, 1.007825032},    {1, -7, 1.008},
        {6, -1, 12.0},           {6, 13, 13.00335484},   {8, 0, 15.999},          {17, 37, 36.96590259},
        {43, 0, 96.906365},      {0, 0, kDummyAtomMass}, {0, -1, kDummyAtomMass}, {104, 0, kDummyAtomMass},
        {-3, 5, kDummyAtomMass},
    };
    std::vector<int32_t> z, requests;
    for (const Case& c : kCases) {
        z.push_back(c.z);
        requests.push_back(c.request);
    }
    // The -1.0 filling is no possible mass, so an entry the reader skipped fails the comparison.
    std::vector<double> masses(z.size(), -1.0);
    ASSERT_EQ(readMassFile(static_cast<int>(z.size()), z.data(), requests.data(), masses.data()), kMassOk)
        << capturedOutput();
    for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(masses[i], kCases[i].mass, kMassTolerance) << i;

    // Every element the file covers has a standard and an alternative mass.
    std::vector<int32_t> all;
    for (int e = 1; e <= 103; ++e) all.push_back(e);
    for (int request : {0, -1}) {
        std::vector<int32_t> r(all.size(), request);
        std::vector<double> m(all.size(), -1.0);
        ASSERT_EQ(readMassFile(103, all.data(), r.data(), m.data()), kMassOk) << capturedOutput();
        // A loose bound that holds for real masses, since an atom weighs more in u than its atomic
        // number (hydrogen 1.0078 against 1). It catches entries left at -1.0 or set to 0.0
        // without listing 103 values.
        for (size_t i = 0; i < m.size(); ++i) EXPECT_GT(m[i], static_cast<double>(all[i])) << all[i];
    }
    // A null request array counts as all zeros: index 5 is carbon, which gets its standard 12.011.
    std::vector<double> m(all.size(), -1.0);
    EXPECT_EQ(readMassFile(103, all.data(), nullptr, m.data()), kMassOk);
    EXPECT_NEAR(m[5], 12.011, kMassTolerance);
}

TEST_F(MassFileTest, FourIsotopesPerElement) {
    useShippedFile();
    const int32_t carbons[] = {6, 6, 6, 6, 6, 6, 1};
    // Only distinct mass numbers of one element count towards the limit. Here carbon has 11, 12,
    // 13 and 14; the second 13, the 0 and hydrogen's 2 add nothing. In the next array 10 replaces
    // the repeated 13 and becomes the fifth.
    const int32_t four[] = {11, 12, 13, 14, 13, 0, 2};
    const int32_t five[] = {11, 12, 13, 14, 10, 0, 2};
    std::vector<double> masses(7, -1.0);
    EXPECT_EQ(readMassFile(7, carbons, four, masses.data()), kMassOk);
    // Both atoms ask for carbon 13, so the two values must be identical, hence the zero tolerance.
    EXPECT_NEAR(masses[2], masses[4], 0.0);
    EXPECT_NEAR(masses[5], 12.011, kMassTolerance);
    // Too many isotopes must be found before any mass is stored: even the atoms ahead of the fifth
    // isotope keep their -1.0.
    std::vector<double> untouched(7, -1.0);
    EXPECT_EQ(readMassFile(7, carbons, five, untouched.data()), kMassTooManyIsotopes);
    EXPECT_NE(capturedOutput().find("Too many isotopes values for atom C (6)\n"), std::string::npos)
        << capturedOutput();
    EXPECT_EQ(untouched, std::vector<double>(7, -1.0));
}

TEST_F(MassFileTest, FileFaults) {
    const int32_t z[] = {1, 6, 8, 1};
    struct Case {
        const char* what;
        std::string text;  // null-like: "-" means no file at all
        const int32_t requests[4];
        int status;
        double masses[4];  // -1: not filled
        const char* message;
    };
    // A line starting with 0 opens an element and gives its standard mass; a line starting with 1
    // adds pairs of mass number and mass, where number 0 is the alternative. So hydrogen has 1.5,
    // alternative 1.25, and 2.5 for isotope 2. The 5.5 comes before any element and must have no
    // effect, as must "7 8 9" and the words. Carbon's line ends in CR LF, and oxygen has no
    // alternative.
    const std::string good =
        "# comment\n! comment\n1 0 5.5\n0 1 H 1.5\n1 0 1.25 2 2.5 3 3.5\n0 6 C 12.5\r\n1 0 12.25\n"
        "7 8 9\nnot a number\n0 8 O 16.5\n";
    // The expected masses separate two kinds of fault. A missing file or a bad atomic number, even
    // on the last line, leaves the whole array at -1. A mass the file lacks gives 0.0 for that
    // atom, while the atoms after it are still filled.
    const Case kCases[] = {
        {"no file", "-", {0, 0, 0, 0}, kMassFileFault, {-1, -1, -1, -1}, "Unable to find mass file\n"},
        {"good", good, {0, -1, 0, 2}, kMassOk, {1.5, 12.25, 16.5, 2.5}, nullptr},
        {"bad atomic number",
         good + "0 104 Rf 267.0\n",
         {0, 0, 0, 0},
         kMassFileFault,
         {-1, -1, -1, -1},
         "Bad atomic number 104 in mass file\n"},
        {"negative atomic number",
         "0 -1 X 1.0\n",
         {0, 0, 0, 0},
         kMassFileFault,
         {-1, -1, -1, -1},
         "Bad atomic number -1 in mass file\n"},
        {"element not listed",
         "0 1 H 1.5\n0 6 C 12.5\n",
         {0, 0, 0, 0},
         kMassFileFault,
         {1.5, 12.5, 0.0, 1.5},
         "Mass file gives no standard mass for O (8)\n"},
        {"isotope not given",
         good,
         {0, 0, 0, 4},
         kMassFileFault,
         {1.5, 12.5, 16.5, 0.0},
         "Mass file gives no mass for isotope 4 of H (1)\n"},
        {"no alternative",
         good,
         {0, 0, -1, 0},
         kMassFileFault,
         {1.5, 12.5, 0.0, 1.5},
         "Mass file gives no alternative mass for O (8)\n"},
        {"long lines",
         "0 1 H 1.5 " + std::string(600, 'x') + "\n0 6 C 12.5\n0 8 O 16.5\n",
         {0, 0, 0, 0},
         kMassOk,
         {1.5, 12.5, 16.5, 1.5},
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Text left from an earlier case could satisfy the search for this case's message.
        capturedOutput().clear();
        resetJobSettings();
        // The cases share one folder, so the previous file has to go. The result is ignored
        // because the first case has nothing to remove.
        std::remove((dir_ / "MASS.qvp").c_str());
        if (c.text == "-") {
            setProgramRoot(dir_.path().c_str());
        } else {
            useFile(c.text);
        }
        double masses[4] = {-1, -1, -1, -1};
        EXPECT_EQ(readMassFile(4, z, c.requests, masses), c.status);
        // Exact comparison works because the masses in these texts, such as 1.5 and 12.25, are
        // exact in binary.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(masses[i], c.masses[i]) << i;
        if (c.message) {
            EXPECT_NE(capturedOutput().find(c.message), std::string::npos) << capturedOutput();
        }
    }
}

}  // namespace
