// Tests of the archive copy: sections kept and dropped, the status line, the orbital cut, merging.
#include "prune/archive_prune.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

namespace {

using zq::prune::kDropHessians;
using zq::prune::kDropMechanicsHessians;
using zq::prune::kKeepHessians;
using zq::prune::kPruneNoArchive;
using zq::prune::kPruneNoOutput;
using zq::prune::kPruneOk;
using zq::prune::pruneArchive;

// The starting result of -1 is none of pruneArchive's codes, so a copy that was never run cannot
// pass for one of them.
struct Copy {
    int result = -1;
    std::string text;
};

// pruneArchive over in-memory archives.
Copy runPrune(const std::string& primary, const std::string* secondary, int keep,
              int hessianMode = kDropMechanicsHessians, bool withPrimary = true) {
    // fmemopen takes a buffer it may write to, so it gets local copies of the texts. These must
    // outlive the files opened on them, which are closed before the return.
    std::string p = primary;
    std::string s = secondary ? *secondary : std::string();
    // withPrimary passes a null file, which is another case than an archive that is there but
    // empty.
    FILE* in = withPrimary ? fmemopen(p.data(), p.size(), "r") : nullptr;
    FILE* second = secondary ? fmemopen(s.data(), s.size(), "r") : nullptr;
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    Copy copy;
    copy.result = pruneArchive(in, second, out, keep, hessianMode);
    // open_memstream brings buffer and length up to date only on a flush or close, so the file is
    // closed before the text is taken. The length is passed to assign so that NUL bytes inside the
    // archive survive.
    std::fclose(out);
    copy.text.assign(buffer, length);
    std::free(buffer);
    if (second) std::fclose(second);
    if (in) std::fclose(in);
    return copy;
}

Copy runPrune(const std::string& primary, int keep, int hessianMode = kDropMechanicsHessians) {
    return runPrune(primary, nullptr, keep, hessianMode);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end is taken up to the end of the text: "a\nb" gives "a\n"
        // and "b". The pieces joined again are the text unchanged.
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t first = 0,
                   size_t count = std::string::npos) {
    std::string text;
    // The count is compared with i - first rather than added to first, because npos, which means
    // all the rest, would overflow in a sum.
    for (size_t i = first; i < lines.size() && i - first < count; ++i) text += lines[i];
    return text;
}

// The status line as the engines write it (75 characters).
std::string statusLine(int atoms, int basis, int orbitals, const char* task = "OPT", const char* freq = "",
                       const char* group = "C1") {
    // The engines pass the task word padded to eight ("NOOPT   ").
    char taskWord[16];
    std::snprintf(taskWord, sizeof taskWord, "%-8s", task);
    char line[160];
    // The tests below change this line by column, counted from 0: the eight counts take four
    // columns each, so the orbital count is at 24-27 and the last count at 28-31. The method is at
    // 33-40, the basis at 42-56, the task word at 58-65, freq at 67-70 and the group at 72-74. A
    // count wider than four characters would move everything after it.
    std::snprintf(line, sizeof line, "%4d%4d%4d%4d%4d%4d%4d%4d %-8s %-15s %8s %4s %3s\n", atoms, basis, 0, 0,
                  0, 1, orbitals, 0, "RHF", "6-31G*", taskWord, freq, group);
    return line;
}

const char kHeader[] = " Quorvel test archive\n water\n";
// Three atom lines, so a status line placed before this text has to declare 3 atoms, or the copy
// is refused.
const char kGeometry[] =
    "GEOMETRY\n"
    "  8     0.0000000     0.0000000     0.2213000\n"
    "  1     0.0000000     1.4305000    -0.8852000\n"
    "  1     0.0000000    -1.4305000    -0.8852000\n";

// One orbital section: energies four to a line, then per orbital its coefficient lines, four values to a
// line; every value tells its orbital and line apart.
struct OrbitalSection {
    // Both lists are flat. energyLines[3] holds orbitals 13 to 16; with 30 basis functions an
    // orbital has 8 coefficient lines, so orbital 2 begins at coefficientLines[8].
    std::vector<std::string> energyLines;
    std::vector<std::string> coefficientLines;
};

// A value takes 12 characters, so a full line has 48 and its line end. Orbital 1 has the energy
// -9.75, and its coefficient for function 5 is 1.005. shift moves every value, which lets a test
// tell the BETA section from WAVEFUNC.
OrbitalSection orbitalSection(int orbitals, int basis, double shift) {
    OrbitalSection s;
    for (int first = 1; first <= orbitals; first += 4) {
        std::string line;
        for (int o = first; o < first + 4 && o <= orbitals; ++o) {
            char value[32];
            std::snprintf(value, sizeof value, " %11.5f", -10.0 + 0.25 * o + shift);
            line += value;
        }
        s.energyLines.push_back(line + "\n");
    }
    for (int o = 1; o <= orbitals; ++o) {
        // The coefficients of each orbital start on a new line. With 30 functions the eighth line
        // therefore holds only two values, and the next orbital does not fill it up.
        for (int b = 1; b <= basis; b += 4) {
            std::string line;
            for (int v = b; v < b + 4 && v <= basis; ++v) {
                char value[32];
                std::snprintf(value, sizeof value, " %11.5f", o + v / 1000.0 + shift);
                line += value;
            }
            s.coefficientLines.push_back(line + "\n");
        }
    }
    return s;
}

std::string sectionText(const char* tag, const OrbitalSection& s) {
    return std::string(tag) + "\n" + joined(s.energyLines) + joined(s.coefficientLines);
}

struct OrbitalArchive {
    OrbitalSection alpha;
    OrbitalSection beta;
    std::string text;
};

// The sections are returned beside the text, so a test can build its expected copy from the same
// lines that went in.
OrbitalArchive orbitalArchive(int orbitals, int basis) {
    OrbitalArchive a;
    a.alpha = orbitalSection(orbitals, basis, 0.0);
    a.beta = orbitalSection(orbitals, basis, 0.5);
    a.text = kHeader + statusLine(3, basis, orbitals) + kGeometry + sectionText("WAVEFUNC", a.alpha) +
             sectionText("BETA", a.beta);
    return a;
}

// The section that begins with the tag line (up to the next tag line), "" when missing.
std::string sectionOf(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines = linesOf(text);
    std::string section;
    bool inside = false;
    for (const std::string& line : lines) {
        const bool isTag = !line.empty() && line[0] >= 'A' && line[0] <= 'Z';
        // A capital in the first column marks a tag line. The tag is compared as a prefix, so
        // "HESSIAN" also finds "HESSIAN  MMFF", and "GEOMETRY" would find "GEOMETRY2". Once a
        // section has been collected no second one is started, so the first match wins.
        if (isTag) inside = line.compare(0, tag.size(), tag) == 0 && section.empty();
        if (inside) section += line;
    }
    return section;
}

TEST(PruneArchive, OrbitalCutKeepsOccupiedAndVirtuals) {
    // HOMO 12 and four virtual orbitals of 40, with 30 basis functions (8 coefficient lines each).
    const OrbitalArchive archive = orbitalArchive(40, 30);
    // Checks the test's own input: 40 energies at four to a line make 10 lines, and 40 orbitals of
    // 8 lines make 320.
    ASSERT_EQ(archive.alpha.energyLines.size(), 10u);
    ASSERT_EQ(archive.alpha.coefficientLines.size(), 320u);
    const Copy copy = runPrune(archive.text, 16);
    ASSERT_EQ(copy.result, kPruneOk);
    const std::vector<std::string> lines = linesOf(copy.text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0] + lines[1], kHeader);
    EXPECT_EQ(lines[2].size(), 80u) << "widened to 79 characters and its line end";
    EXPECT_EQ(lines[2].substr(24, 4), "  16");
    // The expected line is the input line with only the orbital count changed from 40 to 16. Its
    // line end is taken off, 75 characters are padded to 79, and the line end is put back.
    std::string expectedStatus = statusLine(3, 30, 40);
    expectedStatus.replace(24, 4, "  16");
    expectedStatus.pop_back();
    EXPECT_EQ(lines[2], expectedStatus + std::string(79 - expectedStatus.size(), ' ') + "\n");
    EXPECT_EQ(sectionOf(copy.text, "GEOMETRY"), kGeometry);

    const struct {
        const char* tag;
        const OrbitalSection& section;
    } kSections[] = {{"WAVEFUNC", archive.alpha}, {"BETA", archive.beta}};
    for (const auto& s : kSections) {
        SCOPED_TRACE(s.tag);
        // 16 kept orbitals need 16 / 4 = 4 energy lines and 16 * 8 = 128 coefficient lines. The
        // same cut has to show in both sections.
        const std::string expected = std::string(s.tag) + "\n" + joined(s.section.energyLines, 0, 4) +
                                     joined(s.section.coefficientLines, 0, 128);
        EXPECT_EQ(sectionOf(copy.text, s.tag), expected);
    }
}

TEST(PruneArchive, PartlyKeptEnergyLineBlanksTheRest) {
    // k = 14: the fourth energy line (orbitals 13-16) keeps two values, blanks for the other two.
    const OrbitalArchive archive = orbitalArchive(40, 30);
    const Copy copy = runPrune(archive.text, 14);
    ASSERT_EQ(copy.result, kPruneOk);
    const std::string& fourth = archive.alpha.energyLines[3];
    // The first 24 characters are the two values kept, orbitals 13 and 14. The full line is 49
    // characters, so 49 - 25 = 24 blanks and the line end keep its width.
    const std::string kept = fourth.substr(0, 24) + std::string(fourth.size() - 25, ' ') + "\n";
    const std::string expected = "WAVEFUNC\n" + joined(archive.alpha.energyLines, 0, 3) + kept +
                                 joined(archive.alpha.coefficientLines, 0, 14 * 8);
    EXPECT_EQ(sectionOf(copy.text, "WAVEFUNC"), expected);
    EXPECT_EQ(linesOf(copy.text)[2].substr(24, 4), "  14");
}

TEST(PruneArchive, NoCutWhenTheCountToKeepIsNotBelowTheOrbitals) {
    const OrbitalArchive archive = orbitalArchive(22, 9);
    // 0 and -3 ask for no cut, 22 is exactly the number of orbitals, and 30 is more than there
    // are.
    for (int keep : {0, 22, 30, -3}) {
        SCOPED_TRACE(keep);
        const Copy copy = runPrune(archive.text, keep);
        ASSERT_EQ(copy.result, kPruneOk);
        std::string status = statusLine(3, 9, 22);
        // The status line is still padded to 79 characters and keeps its orbital count of 22: the
        // widening does not depend on a cut.
        status.pop_back();
        status += std::string(79 - status.size(), ' ') + "\n";
        EXPECT_EQ(copy.text, kHeader + status + kGeometry + sectionText("WAVEFUNC", archive.alpha) +
                                 sectionText("BETA", archive.beta));
    }
}

TEST(PruneArchive, SectionsKeptAndDropped) {
    struct Case {
        const char* name;
        std::string body;      // after the status line
        std::string expected;  // after the status line
        int hessianMode;
    };
    // The method name after the tag decides in kDropMechanicsHessians mode. The cases below set it
    // against a tag with no name, with a basis set and with another method.
    const std::string mmHessian = "HESSIAN  MMFF\n   9\n   0.45E+00\n";
    const Case kCases[] = {
        {"mechanics Hessian dropped", kGeometry + mmHessian, kGeometry, kDropMechanicsHessians},
        {"Hessian without method kept", kGeometry + std::string("HESSIAN\n   9\n"),
         kGeometry + std::string("HESSIAN\n   9\n"), kDropMechanicsHessians},
        {"Hessian of a basis set kept", "HESSIAN  6-31G*\n   9\n", "HESSIAN  6-31G*\n   9\n",
         kDropMechanicsHessians},
        {"Hessian of another method kept", "HESSIAN  B3LYP\n   9\n", "HESSIAN  B3LYP\n   9\n",
         kDropMechanicsHessians},
        {"every Hessian kept in mode 0", mmHessian, mmHessian, kKeepHessians},
        {"every Hessian dropped in mode 1", "HESSIAN  B3LYP\n   9\nBASIS\n  x\n", "BASIS\n  x\n",
         kDropHessians},
        {"lines before the first tag line dropped", " stray\n\n" + std::string(kGeometry), kGeometry,
         kDropMechanicsHessians},
        {"unknown sections dropped", std::string(kGeometry) + "DIPOLE\n   1.7\nBASIS\n  8 S 3\n",
         std::string(kGeometry) + "BASIS\n  8 S 3\n", kDropMechanicsHessians},
        {"names are compared letter case included",
         "Geometry\n  1 0 0 0\nGEOMETRY2 \n  1 0 0 0\n  1 0 0 1\n  1 0 0 2\n",
         "GEOMETRY2 \n  1 0 0 0\n  1 0 0 1\n  1 0 0 2\n", kDropMechanicsHessians},
        {"a lower-case line is data", "BASIS\nsto-3g\n", "BASIS\nsto-3g\n", kDropMechanicsHessians},
        {"MP2DENS only after WAVEFUNC", "MP2DENS\n 1\nWAVEFUNC\n 2\nMP2DENS\n 3\n",
         "WAVEFUNC\n 2\nMP2DENS\n 3\n", kDropMechanicsHessians},
        {"energy after the geometry in place",
         std::string(kGeometry) + "ENERGY  \n   -74.9   0.0\nBASIS\n b\n",
         std::string(kGeometry) + "ENERGY  \n   -74.9   0.0\nBASIS\n b\n", kDropMechanicsHessians},
        {"energy before the geometry at the end: tag and next line",
         "ENERGY  \n   -74.9   0.0\n extra\n" + std::string(kGeometry) + "BASIS\n b\n",
         std::string(kGeometry) + "BASIS\n b\nENERGY  \n   -74.9   0.0\n", kDropMechanicsHessians},
        {"an energy after the geometry wins over an earlier one",
         "ENERGY  \n   -1.0\n" + std::string(kGeometry) + "ENERGY  \n   -2.0\n",
         std::string(kGeometry) + "ENERGY  \n   -2.0\n", kDropMechanicsHessians},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // With no basis functions and no orbitals declared, the status line is copied unwidened,
        // so the cases need to spell out only the body. The keep of 5 cuts nothing here, not even
        // in the case with a WAVEFUNC section.
        const std::string status = statusLine(3, 0, 0);
        const Copy copy = runPrune(kHeader + status + c.body, 5, c.hessianMode);
        ASSERT_EQ(copy.result, kPruneOk);
        EXPECT_EQ(copy.text, kHeader + status + c.expected);
    }
}

TEST(PruneArchive, StatusLineIsWidenedAndFilled) {
    struct Case {
        const char* name;
        std::string status;
        std::string expected;
    };
    const std::string quantum = statusLine(3, 13, 13);
    // The eight counts and " RHF" make 36 characters, so 43 blanks bring the line to 79.
    const std::string shortLine = "   3  13   0   0   0   1  13   0 RHF\n";  // 36 characters
    // 75 characters, ten blanks and an x make 86. A line beyond 79 must be neither cut nor
    // changed.
    const std::string wide = quantum.substr(0, 75) + std::string(10, ' ') + "x\n";
    const std::string exact = quantum.substr(0, 75) + "   \n";  // 78 characters: left as it is
    const Case kCases[] = {
        {"engine line", quantum, quantum.substr(0, 75) + std::string(4, ' ') + "\n"},
        {"short line stays one line", shortLine, shortLine.substr(0, 36) + std::string(43, ' ') + "\n"},
        {"wide line", wide, wide},
        {"78 characters", exact, exact},
        {"line end CR-LF", quantum.substr(0, 75) + "\r\n",
         quantum.substr(0, 75) + std::string(4, ' ') + "\n"},
        {"mechanics archive: no widening", statusLine(3, 0, 0), statusLine(3, 0, 0)},
    };
    // No cut is asked for, so every difference between the status line read and the one written
    // comes from the widening alone.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Copy copy = runPrune(kHeader + c.status + kGeometry, 0);
        ASSERT_EQ(copy.result, kPruneOk);
        EXPECT_EQ(copy.text, kHeader + c.expected + kGeometry);
    }
}

TEST(PruneArchive, LinesAreReadWhole) {
    // Lines far longer than any buffer: a long header line must not push the status line down, a
    // long data line must not become a tag line, a long coefficient line counts once.
    const std::string longTitle = " title" + std::string(3000, 'x') + "\n";
    // Capital letters all along: wherever a reader cut this line, the next piece would look like a tag.
    std::string longData = "  1";
    // Adds 2400 characters to the line. It follows the three atom lines of kGeometry and is
    // counted as an atom line itself, which is why the status line below declares 4 atoms.
    for (int i = 0; i < 300; ++i) longData += "GEOMETRY";
    longData += "\n";
    OrbitalArchive archive = orbitalArchive(8, 8);
    // Still one coefficient line despite its 1003 characters. Counted as more, it would use up the
    // lines of the next orbital, and the section would end too early.
    archive.alpha.coefficientLines[0] = std::string(1000, ' ') + "1.0\n";
    const std::string text = " program\n" + longTitle + statusLine(4, 8, 8) + kGeometry + longData +
                             sectionText("WAVEFUNC", archive.alpha);
    // 8 basis functions give two coefficient lines per orbital, so keeping 2 orbitals leaves four
    // of them. Of the first energy line two values stay, followed by 24 blanks.
    const Copy copy = runPrune(text, 2);
    ASSERT_EQ(copy.result, kPruneOk);
    const std::vector<std::string> lines = linesOf(copy.text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], longTitle);
    EXPECT_EQ(lines[2].substr(24, 4), "   2");
    EXPECT_EQ(sectionOf(copy.text, "GEOMETRY"), kGeometry + longData);
    EXPECT_EQ(sectionOf(copy.text, "WAVEFUNC"), "WAVEFUNC\n" + archive.alpha.energyLines[0].substr(0, 24) +
                                                    std::string(24, ' ') + "\n" +
                                                    joined(archive.alpha.coefficientLines, 0, 4));
}

TEST(PruneArchive, LineEndsAndOddBytes) {
    const std::string status = statusLine(3, 0, 0);
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // The text is handed on with its size, less the closing NUL of the literal. Built from the
    // pointer alone, the string would end at the NUL inside the second line.
    const char withNul[] = "GEOMETRY\n  1\0x\n  2\n  3\n";
    const Case kCases[] = {
        {"CR, CR-LF and form feed end lines", "GEOMETRY\r  1\r\n  2\f  3", "GEOMETRY\n  1\n  2\n  3\n"},
        {"NUL bytes are kept", std::string(withNul, sizeof withNul - 1),
         std::string(withNul, sizeof withNul - 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Copy copy = runPrune(kHeader + status + c.body, 0);
        ASSERT_EQ(copy.result, kPruneOk);
        EXPECT_EQ(copy.text, kHeader + status + c.expected);
    }
    // Short and empty energy lines under a cut: nothing read past their ends.
    const std::string orbital =
        kHeader + statusLine(3, 4, 12) + kGeometry + "WAVEFUNC\n -1.0\n\n  \n 1\n 2\n 3\n";
    // 12 orbitals take three energy lines, here " -1.0", an empty one and one of two blanks.
    // Keeping 3 orbitals needs only the first, which stays short instead of being padded. With 4
    // basis functions each orbital has one coefficient line, so " 1", " 2" and " 3" follow.
    const Copy copy = runPrune(orbital, 3);
    ASSERT_EQ(copy.result, kPruneOk);
    EXPECT_EQ(sectionOf(copy.text, "WAVEFUNC"), "WAVEFUNC\n -1.0\n 1\n 2\n 3\n");
}

TEST(PruneArchive, HeaderAndArguments) {
    // text is what the output holds after the call, failures included. An archive that ends after
    // its two header lines has already had them copied when the error is found, while one with a
    // single line leaves the output empty.
    struct Case {
        const char* name;
        std::string archive;
        int result;
        std::string text;
    };
    const std::string status = statusLine(3, 0, 0);
    const Case kCases[] = {
        {"empty", "", kPruneNoArchive, ""},
        {"one line", " program\n", kPruneNoArchive, ""},
        {"no status line", kHeader, kPruneNoArchive, kHeader},
        {"status line without an end", kHeader + status.substr(0, 20), kPruneOk,
         kHeader + status.substr(0, 20) + "\n"},
        {"no atoms: the body is not copied", kHeader + statusLine(0, 0, 0) + kGeometry, kPruneOk,
         kHeader + statusLine(0, 0, 0)},
        {"garbled: one huge line", std::string(zq::prune::kMaxArchiveLine + 10, 'A'), kPruneNoArchive, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Copy copy = runPrune(c.archive, 0);
        EXPECT_EQ(copy.result, c.result);
        EXPECT_EQ(copy.text, c.text);
    }
    // Here the header, the status line and the geometry are good, and the line one byte over the
    // limit comes only in the body. The whole copy still fails. The text is not compared, as part
    // of it may have been written.
    const std::string hugeLine =
        kHeader + status + kGeometry + std::string(zq::prune::kMaxArchiveLine + 1, ' ');
    EXPECT_EQ(runPrune(hugeLine, 0).result, kPruneNoArchive);

    std::string text = kHeader + status;
    FILE* in = fmemopen(text.data(), text.size(), "r");
    // The archive given here is readable, so only the null output can be the reason for the
    // result. The second call turns this round, with an output but no archive at all.
    EXPECT_EQ(pruneArchive(in, nullptr, nullptr, 0, kKeepHessians), kPruneNoOutput);
    std::fclose(in);
    EXPECT_EQ(pruneArchive(nullptr, nullptr, stdout, 0, kKeepHessians), kPruneNoArchive);
}

// Counts no archive has: the copy is refused with the reason instead of passing on an archive without its body
// or with fewer atoms than it declares.
TEST(PruneArchive, CountsNoArchiveHasAreRefused) {
    // One atom line fewer than kGeometry. The tag and its line end are 9 characters, so substr(9)
    // gives the two atom lines alone, to be put under the tag GEOMETRY2.
    const std::string two = "GEOMETRY\n  8     0.0000000     0.0000000     0.2213000\n"
                            "  1     0.0000000     1.4305000    -0.8852000\n";
    const struct {
        const char* name;
        std::string text;
        const char* why;
    } kCases[] = {
        {"atoms -3", kHeader + statusLine(-3, 6, 6) + kGeometry, "declares -3 as its atom count"},
        {"basis functions -3", kHeader + statusLine(3, -3, 6) + kGeometry, "declares -3 as its basis-function count"},
        {"orbitals -3", kHeader + statusLine(3, 6, -3) + kGeometry, "declares -3 as its orbital count"},
        {"1000 atoms declared, 3 held", kHeader + statusLine(1000, 6, 6) + kGeometry,
         "a GEOMETRY section holds 3 atom lines; the status line declares 1000"},
        {"3 declared, 2 held", kHeader + statusLine(3, 6, 6) + two + "ENERGY\n  -74.9\n",
         "a GEOMETRY section holds 2 atom lines"},
        {"a second geometry short", kHeader + statusLine(3, 6, 6) + kGeometry + "GEOMETRY2\n" + two.substr(9),
         "a GEOMETRY section holds 2 atom lines"},
        {"2 declared, 3 held", kHeader + statusLine(2, 6, 6) + kGeometry, "a GEOMETRY section holds 3 atom lines"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        FILE* in = fmemopen(text.data(), text.size(), "r");
        FILE* out = std::tmpfile();
        std::string why;
        // Every case ends with the same code, so the reason text is what tells them apart. It is
        // searched for a part only, which leaves the words around it free.
        EXPECT_EQ(pruneArchive(in, nullptr, out, 0, kDropMechanicsHessians, &why), kPruneNoArchive);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        std::fclose(out);
        std::fclose(in);
    }
    // The same archive with its counts true is copied.
    EXPECT_EQ(runPrune(kHeader + statusLine(3, 6, 6) + kGeometry, 0).result, kPruneOk);
}

TEST(MergeArchives, SecondaryFillsWhatThePrimaryLacks) {
    const std::string primaryStatus = statusLine(3, 13, 13, "NOOPT");
    const std::string secondaryStatus = statusLine(3, 0, 0, "NOOPT", "FREQ", "C2V");
    std::string widened = primaryStatus.substr(0, 75) + std::string(4, ' ') + "\n";
    // The primary has NOOPT as its task and nothing in columns 67-70, so the secondary's FREQ is
    // taken over. Its group C2V is not: the primary's C1 stays in the expected line.
    widened.replace(67, 4, "FREQ");
    // The energy stands before the geometry, so it is held back instead of being copied in place.
    const std::string primary = kHeader + primaryStatus + "ENERGY  \n  -1.0\n" + kGeometry + "BASIS\n  p\n";
    // GEOMETRY and BASIS are in both archives and must not appear twice. The loose line before the
    // first tag and the DIPOLE section come through from a secondary archive, though a primary one
    // would lose both.
    const std::string secondary = std::string(" other\n title\n") + secondaryStatus +
                                  " loose\nGEOMETRY\n  s\n" +
                                  "HESSIAN  MMFF\n  9\nENERGY  \n  -2.0\nBASIS\n  s\nDIPOLE\n  1.7\n";
    const Copy copy = runPrune(primary, &secondary, 0, kKeepHessians);
    ASSERT_EQ(copy.result, kPruneOk);
    // The primary's geometry and basis stay, the secondary adds what the primary lacks, and the
    // primary's early energy takes the place of the secondary's.
    EXPECT_EQ(copy.text, kHeader + widened + kGeometry + "BASIS\n  p\n" + " loose\n" +
                             "HESSIAN  MMFF\n  9\n" + "ENERGY  \n  -1.0\n" + "DIPOLE\n  1.7\n");
}

TEST(MergeArchives, StatusLineRules) {
    struct Case {
        const char* name;
        std::string primary;    // status line
        std::string secondary;  // status line, or empty for no secondary archive
        std::string expected;
    };
    std::string p = statusLine(3, 13, 13, "NOOPT");
    std::string pWide = p.substr(0, 75) + std::string(4, ' ') + "\n";
    std::string s = statusLine(3, 13, 13, "NOOPT", "FREQ");
    // "NOOPT" fills columns 58-62, so ABC lands in the three blanks that pad the task word to
    // eight.
    s.replace(63, 3, "ABC");
    std::string both = pWide;
    both.replace(67, 4, "FREQ");
    both.replace(63, 3, "ABC");
    std::string pOpt = statusLine(3, 13, 13, "OPT");
    std::string pOptWide = pOpt.substr(0, 75) + std::string(4, ' ') + "\n";
    std::string mech = statusLine(3, 0, 0);
    std::string mechRunning = mech;
    // Columns 28-31 hold the last of the eight counts. Unlike the atom, basis and orbital counts,
    // a negative value here is accepted, and it replaces that of the secondary's line when the
    // rest of the line is taken from there.
    mechRunning.replace(28, 4, "  -3");
    std::string sRunning = s;
    sRunning.replace(28, 4, "  -3");
    const Case kCases[] = {
        {"NOOPT primary takes FREQ and 63-65", p, s, both},
        {"optimisation keeps its own columns", pOpt, s, pOptWide},
        {"mechanics primary takes the secondary line", mech, s, s},
        {"and its unfinished status", mechRunning, s, sRunning},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Neither archive has a body, so the output is the header and the status line alone. The
        // title lines are the same in both.
        const std::string secondary = kHeader + c.secondary;
        const Copy copy = runPrune(kHeader + c.primary, &secondary, 0, kKeepHessians);
        ASSERT_EQ(copy.result, kPruneOk);
        EXPECT_EQ(copy.text, kHeader + c.expected);
    }
}

TEST(MergeArchives, HeldBackEnergyAndMissingArchives) {
    const std::string status = statusLine(3, 0, 0);
    const std::string primary = kHeader + status + "ENERGY  \n  -1.0\n" + kGeometry;
    // The primary's early energy takes the place of the secondary's first ENERGY section.
    const std::string secondary = kHeader + status + "ENERGY  \n  -2.0\nBETA\n  b\nENERGY  \n  -3.0\n";
    Copy copy = runPrune(primary, &secondary, 0, kKeepHessians);
    ASSERT_EQ(copy.result, kPruneOk);
    EXPECT_EQ(copy.text, kHeader + status + kGeometry + "ENERGY  \n  -1.0\n" + "BETA\n  b\n");

    // Only a secondary archive: its header is written.
    const std::string other = std::string(" other\n title\n") + status + kGeometry;
    // The primary is passed as null, not as an empty file. The secondary's own title lines and
    // status line then open the copy, followed by its body.
    copy = runPrune("", &other, 0, kKeepHessians, false);
    EXPECT_EQ(copy.result, kPruneOk);
    EXPECT_EQ(copy.text, other);
    // An empty secondary archive is ignored when there is a primary one.
    const std::string empty;
    copy = runPrune(kHeader + status + kGeometry, &empty, 0, kKeepHessians);
    EXPECT_EQ(copy.result, kPruneOk);
    EXPECT_EQ(copy.text, kHeader + status + kGeometry);
    // A secondary archive with one line is no archive.
    const std::string oneLine = " other\n";
    // The good primary does not save this copy: an empty secondary counts as none, but one that
    // starts and then breaks off in its header is an error.
    EXPECT_EQ(runPrune(kHeader + status, &oneLine, 0, kKeepHessians).result, kPruneNoArchive);
    EXPECT_EQ(runPrune("", &empty, 0, kKeepHessians, false).result, kPruneNoArchive);
}

TEST(PruneArchive, GoldenCopyOfTheSeedArchive) {
    // The expected copy was checked line by line against the rules once.
    const std::string seed = zq::test::readFile(ZQ_PRUNE_TEST_DATA "/orbitals.arc");
    // Stops the test here if the seed could not be read, so that a copy of nothing is never
    // compared.
    ASSERT_FALSE(seed.empty());
    // A change to the copying rules that alters this output needs a new expected file, checked by
    // hand again rather than just overwritten with the result.
    const Copy copy = runPrune(seed, 3);
    ASSERT_EQ(copy.result, kPruneOk);
    EXPECT_EQ(copy.text, zq::test::readFile(ZQ_PRUNE_TEST_DATA "/orbitals_keep3.arc"));
}

}  // namespace
