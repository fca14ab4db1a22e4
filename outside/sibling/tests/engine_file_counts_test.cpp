// The counts engine files declare: an AUX entry's count in brackets and a molden shell's primitives, damaged in
// the stored water files. A count is a whole number within its bound, with nothing after it; anything else ends
// the reading with the file, the line and what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "job_folder.h"
#include "mopac_job.h"
#include "psi4_job.h"
#include "quantum_archive.h"

namespace zq::sibling {
namespace {

const std::string kCountsData = ZQ_SIBLING_DATA;

// The text with its first `from` replaced by `to` (the case fails when `from` is not there).
std::string countsDamaged(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is changed, so a pattern that occurs more than once damages its
    // earliest place.
    const size_t at = text.find(from);
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros return without a value,
    // which a function returning a string cannot do. On a miss the text goes back unchanged and
    // the case carries on, already marked as failed.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One damage to a stored file and the outcome it must have. The reason is searched for within the
// message, so a case may give just the part that tells its refusal from the others.
struct CountCase {
    const char* what;
    std::string from, to;  // the damage
    std::string reason;    // in the refusal; "" for a file that still reads
};

TEST(SiblingEngineFiles, AuxCountsAreWholeNumbersTheFileCanHold) {
    const std::string aux = zq::test::readFile(kCountsData + "/water_pm3.aux");
    // This text both finds the entry's line and is what most cases replace, so it has to match the
    // stored file to the character.
    const std::string geometry = " ATOM_X_OPT:ANGSTROMS[09]=";
    // The over-large case appends a 0 to this number, making it ten times the bound. For a file of
    // 1000 characters the bound is 501 and the case declares 5010, while the two extra digits
    // raise the damaged text's own bound only to 502.
    const std::string bound = std::to_string(aux.size() / 2 + 1);  // of the undamaged file
    // Builds the refusal up to its upper limit and stops there, because that limit follows the
    // length of each damaged text. The loop below checks the ending separately.
    auto refusal = [&](const char* entry, int line, const std::string& count) {
        return "'ZQSemi.aux' line " + std::to_string(line) + ": " + entry + " declares " + count +
               "; a count is a whole number from 0 to ";
    };
    // Line numbers count from 1, so the newlines before the entry plus one give its line. The
    // numbers taken from the undamaged file hold for every case, since no replacement here adds or
    // removes a newline.
    const int geometryLine = 1 + static_cast<int>(std::count(aux.begin(), aux.begin() + aux.find(geometry), '\n'));
    const int typesLine = 1 + static_cast<int>(std::count(aux.begin(), aux.begin() + aux.find(" ATOM_SYMTYPE"), '\n'));
    // Two cases get past the count check. A declared 08 is a valid whole number and fails later,
    // against the 9 values present and the 9 coordinates of three atoms. A bad count in AO_ZETA
    // does no harm, because a count is refused only when its entry is needed. For the count past
    // any number, the reason quotes fewer digits than the file has.
    const CountCase kCases[] = {
        {"as MOPAC writes it", geometry, geometry, ""},
        {"leading zeros", geometry, " ATOM_X_OPT:ANGSTROMS[0000009]=", ""},
        {"negative", geometry, " ATOM_X_OPT:ANGSTROMS[-9]=", refusal("ATOM_X_OPT", geometryLine, "-9 values")},
        {"signed", geometry, " ATOM_X_OPT:ANGSTROMS[+9]=", refusal("ATOM_X_OPT", geometryLine, "+9 values")},
        {"not whole", geometry, " ATOM_X_OPT:ANGSTROMS[9.0]=", refusal("ATOM_X_OPT", geometryLine, "9.0 values")},
        {"exponent", geometry, " ATOM_X_OPT:ANGSTROMS[9e0]=", refusal("ATOM_X_OPT", geometryLine, "9e0 values")},
        {"not finite", geometry, " ATOM_X_OPT:ANGSTROMS[nan]=", refusal("ATOM_X_OPT", geometryLine, "nan values")},
        {"infinite", geometry, " ATOM_X_OPT:ANGSTROMS[inf]=", refusal("ATOM_X_OPT", geometryLine, "inf values")},
        {"trailing text", geometry, " ATOM_X_OPT:ANGSTROMS[9x]=", refusal("ATOM_X_OPT", geometryLine, "9x values")},
        {"leading blank", geometry, " ATOM_X_OPT:ANGSTROMS[ 9]=", refusal("ATOM_X_OPT", geometryLine, " 9 values")},
        {"empty", geometry, " ATOM_X_OPT:ANGSTROMS[]=", refusal("ATOM_X_OPT", geometryLine, "an empty count")},
        {"unclosed", geometry, " ATOM_X_OPT:ANGSTROMS[9=", refusal("ATOM_X_OPT", geometryLine, "9 values")},
        {"more than the file holds", geometry, " ATOM_X_OPT:ANGSTROMS[" + bound + "0]=",
         refusal("ATOM_X_OPT", geometryLine, bound + "0 values")},
        {"past any number", geometry, " ATOM_X_OPT:ANGSTROMS[99999999999999999999999]=",
         refusal("ATOM_X_OPT", geometryLine, "99999999999999999999 values")},
        {"a whole count that lies", geometry, " ATOM_X_OPT:ANGSTROMS[08]=",
         "ATOM_X_OPT holds 9 values and declares 8; this molecule needs 9"},
        {"a label entry", " ATOM_SYMTYPE[06]=", " ATOM_SYMTYPE[-6]=", refusal("ATOM_SYMTYPE", typesLine, "-6 values")},
        {"an entry the step does not read", " AO_ZETA[06]=", " AO_ZETA[-6]=", ""},
    };
    for (const CountCase& c : kCases) {
        SCOPED_TRACE(c.what);
        MopacResult run;
        const std::string text = countsDamaged(aux, c.from, c.to);
        // Parsing does not report a bad count itself; the refusal comes from fillMopacArchive. The
        // name given here is the one the reason quotes.
        run.aux = parseAux(text, "ZQSemi.aux");
        QuantumArchive a;
        a.z = {8, 1, 1};
        std::string why;
        EXPECT_EQ(fillMopacArchive(run, &a, &why), c.reason.empty()) << why;
        if (!c.reason.empty()) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
        // The bound is the values the damaged text can hold, a value and a blank each.
        if (why.find("a count is") != std::string::npos) {
            // Worked out again from the damaged text, whose length can differ from that of the
            // stored file.
            const std::string end = std::to_string(text.size() / 2 + 1) + " (the values the file can hold)";
            // The min keeps the subtraction from wrapping below zero when the reason is shorter
            // than the expected ending. The whole reason is then compared and the case fails,
            // where substr would have thrown.
            EXPECT_EQ(why.substr(why.size() - std::min(why.size(), end.size())), end);
        }
    }
}

TEST(SiblingEngineFiles, MoldenShellsDeclareOneToABoundOfPrimitives) {
    const std::string molden = zq::test::readFile(kCountsData + "/water_321g.molden");
    const std::string shell = " s    3  1.00\n";  // line 8, the first shell of the oxygen
    const std::string first = "      322.0370000000         0.0592394000\n";
    // Puts single blanks where the file has columns, so the case that keeps the count at 3 also
    // shows that the spacing of a shell line does not matter.
    auto shellCase = [&](const char* what, const std::string& primitives, const std::string& reason) {
        return CountCase{what, shell, " s " + primitives + " 1.00\n", reason};
    };
    const std::string kBound = "; a shell has a whole number from 1 to 100";
    const CountCase kCases[] = {
        shellCase("as psi4 writes it", "3", ""),
        shellCase("negative", "-3", "'m' line 8: the shell declares '-3' primitives" + kBound),
        shellCase("none", "0", "'m' line 8: the shell declares '0' primitives" + kBound),
        shellCase("not whole", "3.0", "'m' line 8: the shell declares '3.0' primitives" + kBound),
        shellCase("exponent", "3e0", "'m' line 8: the shell declares '3e0' primitives" + kBound),
        shellCase("not finite", "nan", "'m' line 8: the shell declares 'nan' primitives" + kBound),
        shellCase("huge", "2000000000", "'m' line 8: the shell declares '2000000000' primitives" + kBound),
        shellCase("past any number", "99999999999999999999", "the shell declares '99999999999999999999' primitives"),
        shellCase("trailing text", "3x", "'m' line 8: the shell declares '3x' primitives" + kBound),
        {"text after the scale factor", shell, " s    3  1.00 x\n", "'m' line 8: the shell line ' s    3  1.00 x' has text"},
        {"scale factor not finite", shell, " s    3  inf\n", "'m' line 8: the scale factor 'inf' is not a finite number"},
        {"no count", shell, " s\n", "'m' line 8: the shell declares no primitives"},
        {"more declared than given", shell, " s    4  1.00\n",
         "'m' line 12: the s shell of line 8 declares 4 primitives and gives 3"},
        {"fewer declared than given", shell, " s    2  1.00\n",
         "'m' line 11: the line '       10.4206000000 "},
        {"the last shell cut at the section's end", "        0.1831920000         1.0000000000\n\n[MO]",
         "\n[MO]", "'m' line 36: the s shell of line 34 declares 1 primitives and gives 0"},
        {"text after a primitive", first, "      322.037 0.0592394 7\n",
         "'m' line 9: a primitive line with text after its 2 numbers"},
        {"exponent not finite", first, "      nan 0.0592394\n", "'m' line 9: the exponent 'nan' is not a finite positive"},
        {"negative exponent", first, "      -322.037 0.0592394\n", "'m' line 9: the exponent '-322.037' is not a finite"},
        {"coefficient past its bound", first, "      322.037 1e300\n",
         "'m' line 9: the contraction coefficient '1e300' is not a finite number"},
        {"an atom the molecule lacks", "  2 0\n", "  4 0\n", "'m' line 23: the line '  4 0' is neither a shell nor an atom line ('<atom> 0') naming one of the molecule's 3 atoms"},
        {"atom number not whole", "  2 0\n", "  2.0 0\n", "'m' line 23: the line '  2.0 0' is neither"},
        {"a shell before its atom", "  1 0\n", "", "'m' line 7: a shell before its atom's line"},
        {"a basis function past the basis", "  1  9.83223507311370315e-01\n", " 14  9.83223507311370315e-01\n",
         "'m' line 38: the orbital names basis function 14 of 13"},
        {"an unknown shell", shell, " q    3  1.00\n", "'m' line 8: the shell 'q' is none of s, p, sp, d, f and g"},
    };
    for (const CountCase& c : kCases) {
        SCOPED_TRACE(c.what);
        QuantumArchive a;
        // Three atoms are set before reading, as the reader checks atom numbers against them: atom
        // 4 is refused.
        a.z = {8, 1, 1};
        std::string why;
        EXPECT_EQ(fillFromMolden(countsDamaged(molden, c.from, c.to), &a, &why, "m"), c.reason.empty()) << why;
        if (c.reason.empty()) {
            // 3-21G gives oxygen 9 functions (three s and two sets of three p) and each hydrogen
            // 2, so 9 + 2 + 2 = 13.
            EXPECT_EQ(a.basisCount, 13);
        } else {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace zq::sibling
