// Tests of the pruning settings read from a property archive.
#include "prune/prune_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/prop_list.h"

namespace {

using zq::prune::PruneSettings;
using zq::prune::readPruneSettings;

// Builds small property archives as text, has readPruneSettings read them through in-memory
// streams, and compares the orbital count to keep, the print level, the refusal and the warnings
// with tables of cases. propArchive composes the text and settingsFrom runs the reader on it; the
// last test goes through pruneArchiveFiles instead and checks the archive text it writes. A
// nonzero expected keep is HOMO_N plus the number of virtual orbitals, ten when no keyword sets
// it. A keep of 0 means no cut, which is also what asking for 0 virtual orbitals gives, not a cut
// at HOMO_N.
const char kTitle[] = " Quorvel Properties Archive 117\n    \n";

// A property archive with the given keyword entries (none: no PROP_KEYWORDS) and further lines.
std::string propArchive(std::initializer_list<const char*> keywords, const std::string& more) {
    std::string text = kTitle;
    if (keywords.size() > 0) {
        // The entry count stands before BEGIN and has to match the quoted lines up to END: {"OPT",
        // "PRUNEVIRTUAL=4"} gives "PROP_KEYWORDS 2 BEGIN" and two lines.
        text += "PROP STRING PROP_KEYWORDS " + std::to_string(keywords.size()) + " BEGIN\n";
        for (const char* k : keywords) text += std::string("  \"") + k + "\"\n";
        text += "END\n";
    }
    return text + more;
}

// Takes text by value because fmemopen needs a writable pointer and reads from that buffer, which
// must outlive the stream. The reader leaves the stream open, so it is closed here.
PruneSettings settingsFrom(std::string text, int printLevel = 0) {
    FILE* f = fmemopen(text.data(), text.size(), "r");
    PruneSettings s = readPruneSettings(f, printLevel);
    std::fclose(f);
    return s;
}

TEST(PruneSettings, KeywordsAndHomo) {
    struct Case {
        const char* name;
        std::string text;
        // Worked from HOMO_N: 12 + 4 = 16 for PRUNEVIRTUAL=4, 12 - 3 = 9 for a count of -3, and 7
        // + 10 = 17 where the vector's first number is 7 and no keyword is given.
        int keep;
        int printLevel;
    };
    const std::string homo12 = "PROP VALUE HOMO_N =     12.00000000     \n";
    const Case kCases[] = {
        {"no keywords: ten virtual orbitals", propArchive({}, homo12), 22, 0},
        {"PRUNEVIRTUAL=4", propArchive({"OPT", "PRUNEVIRTUAL=4"}, homo12), 16, 0},
        {"lower case and print level", propArchive({"prunevirtual=4", "PROPPRINTLEV=1"}, homo12), 16, 1},
        {"PRUNEARCHIVE=NO", propArchive({"PRUNEARCHIVE=NO"}, homo12), 0, 0},
        {"PRUNEVIRTUAL=NONE", propArchive({"PRUNEVIRTUAL=NONE"}, homo12), 0, 0},
        {"PRUNEVIRTUAL=0", propArchive({"PRUNEVIRTUAL=0"}, homo12), 0, 0},
        {"value without a number", propArchive({"PRUNEVIRTUAL=x4"}, homo12), 0, 0},
        {"negative count", propArchive({"PRUNEARCHIVE=-3"}, homo12), 9, 0},
        {"later entry wins", propArchive({"PRUNEVIRTUAL=NO", "PRUNEARCHIVE=2", "PROPPRINTLEV=3"}, homo12), 14,
         3},
        {"word without value is no setting", propArchive({"PRUNEVIRTUAL"}, homo12), 22, 0},
        {"HOMO_N cut toward zero", propArchive({}, "PROP VALUE HOMO_N = 12.9\n"), 22, 0},
        {"no HOMO_N", propArchive({"PRUNEVIRTUAL=4", "PROPPRINTLEV=2"}, "PROP VALUE OTHER = 1\n"), 0, 2},
        {"HOMO_N as a vector: its first number", propArchive({}, "PROP VALUE HOMO_N 2 BEGIN\n 7 9\nEND\n"),
         17, 0},
        {"one keyword text",
         std::string(kTitle) + "PROP STRING PROP_KEYWORDS = \"PRUNEVIRTUAL=1\"\n" + homo12, 13, 0},
        {"no entries", kTitle, 0, 0},
        {"empty file", "", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The starting print level is 0 here, so a case expecting 0 shows that the level passed in
        // is kept when no PROPPRINTLEV entry is present.
        const PruneSettings s = settingsFrom(c.text);
        EXPECT_EQ(s.keep, c.keep);
        EXPECT_EQ(s.printLevel, c.printLevel);
    }
    // Nothing leaks into or out of the process-wide list.
    EXPECT_TRUE(globalPropList().empty());
}

// Settings by which no archive can be cut are refused with the reason, not taken as "no cut"; a value that is
// no whole number is read as the rules say, with a warning naming the keyword.
TEST(PruneSettings, SettingsThatAllowNoCutAreRefused) {
    const std::string homo12 = "PROP VALUE HOMO_N =     12.00000000     \n";
    // The limit lies between the last two kinds of case: -11 on 12 occupied orbitals leaves 1 and
    // is accepted, while -12 leaves none and is refused. For 1e20 only the leading 1 counts, so
    // keep is 12 + 1 = 13.
    const struct {
        const char* name;
        std::string text;
        const char* refusal;  // null: none
        const char* warning;  // null: none
        int keep;
    } kCases[] = {
        {"more taken off than occupied", propArchive({"PRUNEARCHIVE=-20"}, homo12),
         "PRUNEARCHIVE=-20 takes off more orbitals than the 12 occupied ones (HOMO_N)", nullptr, 0},
        {"all occupied taken off", propArchive({"PRUNEVIRTUAL=-12"}, homo12),
         "PRUNEVIRTUAL=-12 takes off more orbitals", nullptr, 0},
        {"negative HOMO_N", propArchive({}, "PROP VALUE HOMO_N = -4\n"),
         "HOMO_N of the property archive is negative (-4)", nullptr, 0},
        {"HOMO_N nan", propArchive({}, "PROP VALUE HOMO_N = nan\n"),
         "HOMO_N of the property archive is not a finite number (nan)", nullptr, 0},
        {"HOMO_N infinite", propArchive({}, "PROP VALUE HOMO_N = inf\n"),
         "HOMO_N of the property archive is not a finite number (inf)", nullptr, 0},
        {"value without a number", propArchive({"PRUNEVIRTUAL=x4"}, homo12), nullptr,
         "Warning: PRUNEVIRTUAL=X4 is no whole number; read as 0 (no cut)", 0},
        {"value with an exponent", propArchive({"PRUNEVIRTUAL=1e20"}, homo12), nullptr,
         "Warning: PRUNEVIRTUAL=1E20 is no whole number; read as 1", 13},
        {"one less than occupied", propArchive({"PRUNEVIRTUAL=-11"}, homo12), nullptr, nullptr, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const PruneSettings s = settingsFrom(c.text);
        if (c.refusal) {
            // A substring is enough, so a table entry may hold just the start of the reason. keep
            // is not compared for a refused case.
            EXPECT_NE(s.refusal.find(c.refusal), std::string::npos) << s.refusal;
        } else {
            EXPECT_EQ(s.refusal, "");
            EXPECT_EQ(s.keep, c.keep);
        }
        // Runs for refused cases too: with a null warning the list must be empty or start with an
        // empty text. Only the first warning is compared.
        EXPECT_EQ(s.warnings.empty() ? std::string() : s.warnings[0], c.warning ? c.warning : "");
    }
}

TEST(PruneSettings, NoFileKeepsTheStartingPrintLevel) {
    const PruneSettings s = readPruneSettings(nullptr, 4);
    EXPECT_EQ(s.keep, 0);
    EXPECT_EQ(s.printLevel, 4);
    // An explicit 0 must replace the starting level of 4; a reader that took 0 for "not given"
    // would return 4 here.
    EXPECT_EQ(settingsFrom(propArchive({"PROPPRINTLEV=0"}, ""), 4).printLevel, 0);
}

// Cuts a four-orbital archive to HOMO_N 1 + 1 virtual = 2. The seventh count goes from 4 to 2, the
// energies -3 and -4 become six blanks so that their line keeps its length, and of the lines a to
// d only a and b remain. The rewritten count line is padded to 32 + 47 = 79 characters.
TEST(PruneArchiveFiles, SettingsProgressAndCopy) {
    std::string props = propArchive({"PRUNEVIRTUAL=1", "PROPPRINTLEV=1"}, "PROP VALUE HOMO_N = 1\n");
    std::string archive =
        " program\n title\n   1   4   0   0   0   1   4   0\nGEOMETRY\n  1 0 0 0\nWAVEFUNC\n -1 -2 -3 -4\n"
        " a\n b\n c\n d\n";
    FILE* propArc = fmemopen(props.data(), props.size(), "r");
    FILE* primary = fmemopen(archive.data(), archive.size(), "r");
    char* outBuffer = nullptr;
    size_t outLength = 0;
    FILE* output = open_memstream(&outBuffer, &outLength);
    char* progressBuffer = nullptr;
    size_t progressLength = 0;
    FILE* progress = open_memstream(&progressBuffer, &progressLength);
    int printLevel = 0;
    // propArc must not be closed again after this call; the other three streams stay with the
    // caller.
    EXPECT_EQ(zq::prune::pruneArchiveFiles(primary, output, propArc, &printLevel, progress),
              0);  // closes propArc
    // The open_memstream buffers and lengths are valid only after a flush or close, so both
    // streams are closed before their text is compared.
    std::fclose(output);
    std::fclose(progress);
    std::fclose(primary);
    EXPECT_EQ(printLevel, 1);
    EXPECT_EQ(std::string(progressBuffer, progressLength),
              "\n\n Pruning archive.  Keeping 2 molecular orbitals.\n");
    EXPECT_EQ(std::string(outBuffer, outLength),
              " program\n title\n   1   4   0   0   0   1   2   0" + std::string(47, ' ') +
                  "\nGEOMETRY\n  1 0 0 0\nWAVEFUNC\n -1 -2      \n a\n b\n");
    // open_memstream allocates these with malloc, and closing the stream does not free them.
    std::free(outBuffer);
    std::free(progressBuffer);
}

}  // namespace
