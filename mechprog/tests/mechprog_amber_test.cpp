// Runs the built ZQMech as a child process on AMBER optimisations of a dipeptide (Ace-Ala-NMe).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// Ace-Ala-NMe after the keyword line (RDKit conformer, mechanics/forcefield/tests/data/amber/dipeptide.sdf).
const char* const kDipeptide =
    "Ace-Ala-NMe\n"
    "\n"
    "C      2.8965     1.3181     0.5617\n"
    "C      1.9009     0.2584     0.9494\n"
    "O      2.0014    -0.3808     1.9904\n"
    "N      0.8840     0.0785     0.0439\n"
    "C     -0.0976    -0.9986     0.1935\n"
    "C      0.4085    -2.2875    -0.4408\n"
    "C     -1.4507    -0.5637    -0.4074\n"
    "O     -2.2441    -1.3425    -0.9272\n"
    "N     -1.7425     0.7725    -0.1929\n"
    "C     -3.0410     1.3109    -0.5055\n"
    "H      3.8444     0.8397     0.3020\n"
    "H      3.0436     1.9962     1.4069\n"
    "H      2.5501     1.9062    -0.2927\n"
    "H      0.9466     0.5198    -0.8656\n"
    "H     -0.2673    -1.1707     1.2634\n"
    "H      1.3626    -2.5955    -0.0002\n"
    "H      0.5642    -2.1610    -1.5182\n"
    "H     -0.3087    -3.1033    -0.3015\n"
    "H     -1.1547     1.2629     0.4722\n"
    "H     -3.3840     0.9349    -1.4731\n"
    "H     -3.7439     1.0050     0.2738\n"
    "H     -2.9683     2.4005    -0.5323\n"
    "END\n"
    "BONDS\n"
    "1 2 1\n"
    "2 3 2\n"
    "2 4 1\n"
    "4 5 1\n"
    "5 6 1\n"
    "5 7 1\n"
    "7 8 2\n"
    "7 9 1\n"
    "9 10 1\n"
    "1 11 1\n"
    "1 12 1\n"
    "1 13 1\n"
    "4 14 1\n"
    "5 15 1\n"
    "6 16 1\n"
    "6 17 1\n"
    "6 18 1\n"
    "9 19 1\n"
    "10 20 1\n"
    "10 21 1\n"
    "10 22 1\n"
    "END\n";

struct EngineRun {
    int status = -1;
    std::string output;
    std::string retCode;
};

// Writes the job input into the given folder, runs the engine on it and gathers what it left
// there. The keywords become the first line and the molecule text follows from its title on, so
// keywords must hold no line break of its own. The output and return file are read only after
// finishChild has given the status, and the result holds their text, so it doesn't depend on the
// folder afterwards.
EngineRun runDipeptide(const TempDir& dir, const std::string& keywords) {
    writeFile(dir / "input.cur", keywords + "\n" + kDipeptide);
    const std::vector<std::string> words = {
        ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?dipeptide", "-u", "-i", "input.cur", "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRun r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    return r;
}

// The largest gradient component of the final energy ("Totals  E  |Gmax|  <|Gi|>"), or -1 without one.
double finalGradientMax(const std::string& output) {
    // The search runs from the end because the final energy's line is the last of its kind. The
    // label is 11 characters long, four blanks, the word and one blank, so the stream starts at
    // the energy.
    const size_t at = output.rfind("    Totals ");
    if (at == std::string::npos) return -1.0;
    std::istringstream in(output.substr(at + 11));
    double energy = 0.0;
    std::string gmax;
    in >> energy >> gmax;
    // The mantissa and the power of ten are converted apart: "1.3906e-3" gives 1.3906 times 10 to
    // the -3, or 0.0013906. Without an 'e' the whole word is the mantissa and the factor is 1.
    const size_t e = gmax.find('e');
    return std::strtod(gmax.substr(0, e).c_str(), nullptr) *
           (e == std::string::npos ? 1.0 : std::pow(10.0, std::atoi(gmax.c_str() + e + 1)));
}

TEST(MechAmber, DipeptideOptimisations) {
    struct Case {
        const char* keywords;
        int status;
        const char* message;  // in the output
    };
    // The third case puts a dot in the file word. It is given in lower case but expected in upper
    // case in the message, and the job must end with 6.
    const Case kCases[] = {
        // The minimiser stops at its gradient test: three impropers per trigonal centre (C, C, N, N).
        {"OPT AMBER99 PRINTLEV=2", 0, " Out-Of-Plane        :              12\n"},
        {"OPT AMBER98 PRINTLEV=2", 0, " Method              :           Amber\n"},
        {"OPT AMBER99=no.such PRINTLEV=2", 6,
         "Bad AMBER file word 'NO.SUCH': letters, digits and '_' only\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        // A fresh folder for each case keeps one job's files from being read as the next one's.
        TempDir dir("zq_mechamber");
        const EngineRun r = runDipeptide(dir, c.keywords);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A job meant to fail is judged by its status and message alone.
        if (c.status != 0) continue;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.retCode.rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u) << r.retCode;
        const double gmax = finalGradientMax(r.output);
        // This lower bound catches the -1 of an output without a totals line, which would pass the
        // upper bound below.
        EXPECT_GE(gmax, 0.0) << r.output;
        EXPECT_LT(gmax, 0.01) << r.output;  // kcal/mol/Å
    }
}

}  // namespace
