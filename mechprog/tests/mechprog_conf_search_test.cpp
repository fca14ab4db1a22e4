// Butane's systematic search through the built ZQMech: the conformer folders (each rerun by ZQMech to its
// energy, with the job's constraint set-up on its keyword line), the single-result records, the property runs
// through the ZQSpd stand-in and their failure; and the finish's replacement of the job archive by the
// engine's result for the lowest conformer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/tests/molecule_file.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule_io/keyword_reach.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/searches/conf_finish.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

using zq::conformers::ConfListPtr;
using zq::conformers::newConfList;
using zq::conformers::storeConformer;
using zq::molecule_io::kMolDirWritten;
using zq::molecule_io::writeMoleculeDir;
using zq::runs::ConformerRunScope;
using zq::runs::runConformerMechanics;

namespace {

namespace fs = std::filesystem;
using zq::test::capturedOutput;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const zq::test::MoleculeText& butaneText() {
    static const std::vector<zq::test::MoleculeText> kMolecules =
        zq::test::readMoleculeFile(std::string(ZQ_EXAMPLES) + "/../mechanics/conformers/tests/data/molecules.txt");
    return kMolecules.at(0);
}

// Runs ZQMech on a molecule folder or job folder holding the named input; the exit status.
int runMech(const std::string& folder, const std::string& input) {
    const std::vector<std::string> words = {
        ZQ_MECH_PROGRAM, "*PATH*" + folder + "/?NAME?butane", "-u", "-i", input, "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    return zq::test::finishChild(child);
}

// Butane as a job input with the keyword line.
std::string butaneInput(const std::string& keywords) {
    const zq::test::MoleculeText& m = butaneText();
    std::string text = keywords + "\nButane\n\n";
    for (size_t a = 0; a < m.elements.size(); ++a) {
        char line[96];
        std::snprintf(line, sizeof line, "%s %.6f %.6f %.6f\n", m.elements[a] == 6 ? "C" : "H", m.xyz[3 * a],
                      m.xyz[3 * a + 1], m.xyz[3 * a + 2]);
        text += line;
    }
    text += "END\nBONDS\n";
    for (const std::vector<int>& b : m.bonds)
        text += std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + "\n";
    text += "END\n";
    return text;
}

// Butane with the keyword line, run by ZQMech in dir.
int runButane(const TempDir& dir, const std::string& keywords) {
    writeFile(dir / "input.cur", butaneInput(keywords));
    return runMech(dir.path(), "input.cur");
}

// The energy (kcal/mol) of an archive's ENERGY section; NaN when it has none.
double archiveEnergy(const std::string& path) {
    const std::string text = readFile(path);
    const size_t at = text.find("\nENERGY");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + text.find('\n', at + 1), nullptr);
}

double proparcReal(const std::string& text, const std::string& name) {
    const std::string key = "PROP VALUE " + name + " =";
    const size_t at = text.find(key);
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
}

class ButaneSearch : public ::testing::Test {
  protected:
    void SetUp() override { unsetenv("ZQSPD_FAIL_CODE"); }
    void TearDown() override { unsetenv("ZQSPD_FAIL_CODE"); }
    std::string conformer(int i) const { return dir_ / ("Conformer." + std::to_string(i)); }
    TempDir dir_{"zq_butane_search"};
};

TEST_F(ButaneSearch, FoldersRerunToTheirEnergies) {
    ASSERT_EQ(runButane(dir_, "MMFF94 SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE"), 0)
        << readFile(dir_ / "output");
    EXPECT_NE(readFile(dir_ / "output").find("\nSkipping properties calculation\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(conformer(3)));
    const double expected[] = {-5.0759733, -4.2937642};  // anti, gauche (kcal/mol)
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const double saved = archiveEnergy(conformer(i) + "/archive");
        EXPECT_NEAR(saved, expected[i - 1], 1e-6);
        EXPECT_NE(readFile(conformer(i) + "/proparc").find("PROP VALUE:STATIC G =       " + std::to_string(i) + ".0"),
                  std::string::npos);
        ASSERT_EQ(runMech(conformer(i), "input"), 0) << readFile(conformer(i) + "/output");
        EXPECT_NEAR(archiveEnergy(conformer(i) + "/archive"), saved, 1e-6);
    }
}

// Each conformer folder is rerun by the sibling engine from its input alone: the folder's keyword line
// carries the job's constraint set-up, so the rerun relaxes the conformer as the search did. The line used to
// drop HONOR_NOES: with the NOE C1..C4 below 2.8 A the search kept one conformer at -1.5406 kcal/mol and its
// folder reran to the free gauche minimum, -4.2938. A plain search's line gains no word (its folders, and so
// the drug-set searches' files, stay as they were). Pins hold the atoms where the job starts, which no folder
// can say: such a search is refused before its first conformer.
TEST_F(ButaneSearch, FoldersCarryTheJobsConstraintSetUp) {
    struct Case {
        const char* keywords;
        const char* section;
        const char* word;     // on every folder's line; null: none of the set-up words
        const char* refusal;  // the job's reason, status 1
    };
    const Case kCases[] = {
        {"OPT CONSTRAIN HONOR_NOES", "CONSTRAIN\nNOE1 1 4 2.8\nEND\n", " HONOR_NOES", nullptr},
        {"OPT TOLE=500 TOLG=200 TOLB=5", "", " TOLE=500 TOLG=200 TOLB=5", nullptr},
        {"OPT MAXSYMATOMS=10", "", " MAXSYMATOMS=10", nullptr},  // above 10 atoms: stepped, no symmetry
        {"", "", nullptr, nullptr},
        {"OPT", "", nullptr, nullptr},
        {"PINHEAVY", "", nullptr, " PINHEAVY cannot be carried to the conformers' runs"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_butane_setup");
        writeFile(
            dir / "input.cur",
            butaneInput(std::string("MMFF94 SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE ") +
                        c.keywords) +
                c.section);
        const int status = runMech(dir.path(), "input.cur");
        if (c.refusal) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(readFile(dir / "ret_code").find(c.refusal), std::string::npos)
                << readFile(dir / "ret_code");
            EXPECT_FALSE(fs::exists(dir / "Conformer.1"));
            continue;
        }
        ASSERT_EQ(status, 0) << readFile(dir / "output");
        ASSERT_TRUE(fs::exists(dir / "Conformer.1"));
        for (int i = 1; fs::exists(dir / ("Conformer." + std::to_string(i))); ++i) {
            SCOPED_TRACE(i);
            const std::string folder = dir / ("Conformer." + std::to_string(i));
            const std::string input = readFile(folder + "/input");
            const std::string line = input.substr(0, input.find('\n'));
            if (c.word) {
                EXPECT_NE(line.find(c.word), std::string::npos) << line;
            } else {
                for (const char* word :
                     {"HONOR_NOES", "TOLE=", "TOLB=", "PCGMETHOD=", "MAXSYMATOMS=", "NO_OPT_MACRO"})
                    EXPECT_EQ(line.find(word), std::string::npos) << line;
            }
            // Loose tolerances stop the search's run and the rerun at different points inside them.
            if (std::strstr(c.keywords, "TOLE=")) continue;
            const double saved = archiveEnergy(folder + "/archive");
            ASSERT_EQ(runMech(folder, "input"), 0) << readFile(folder + "/output");
            EXPECT_NEAR(archiveEnergy(folder + "/archive"), saved, 1e-6);
        }
    }
}

// The coordinates of a molecule input (a conformer folder's), read by the engine's reader.
std::vector<double> inputCoords(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    char title[256] = "";
    int32_t status = 0;
    MmMoleculePtr mol(zq::molecule_io::readMmFile(file, nullptr, title, 0, &status));
    std::fclose(file);
    if (!mol || status != 0) return {};
    return std::vector<double>(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
}

// The dihedral of the carbons C1-C2-C3-C4 (degrees).
double carbonDihedral(const std::vector<double>& xyz) {
    if (xyz.size() < 12) return std::nan("");
    return zq::geometry::getDihedral(&xyz[0], &xyz[3], &xyz[6], &xyz[9]) * zq::units::kDegPerRad;
}

// A search keeps its constraints however it is named. SEARCHMETHOD= alone sets no OPT, and the run's set-up
// dropped the constraints of a job without it before the search turned the minimisation on: with TORS 1 2 3 4
// 60 the search ended exit 0 at the free minima (anti -5.0760, gauche -4.2938 kcal/mol) and every folder's
// line read "MMFF94  OPT" with no constraint section. Each form now ends where the OPT search does.
TEST_F(ButaneSearch, SearchKeepsItsConstraintsHoweverNamed) {
    const std::string base = "MMFF94 SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE CONSTRAIN ";
    const std::string section = "CONSTRAIN\nTORS 1 2 3 4 60\nEND\n";
    const char* const kForms[] = {"SEARCHMETHOD=SYST OPT", "SEARCHMETHOD=SYST", "SEARCHMETHOD=SYST NOOPT",
                                  "CONFANAL", "SCONFANAL"};
    std::vector<double> reference;  // the OPT search's folders' energies (kcal/mol)
    for (const char* form : kForms) {
        SCOPED_TRACE(form);
        TempDir dir("zq_butane_constrained");
        writeFile(dir / "input.cur", butaneInput(base + form) + section);
        ASSERT_EQ(runMech(dir.path(), "input.cur"), 0) << readFile(dir / "output");
        if (std::strcmp(form, "SCONFANAL") == 0) {
            // One result: the lowest conformer is the job's own archive, no folder.
            EXPECT_FALSE(fs::exists(dir / "Conformer.1"));
            ASSERT_FALSE(reference.empty());
            EXPECT_NEAR(archiveEnergy(dir / "archive"), reference[0], 1e-6);
            continue;
        }
        std::vector<double> energies;
        for (int i = 1; fs::exists(dir / ("Conformer." + std::to_string(i))); ++i) {
            SCOPED_TRACE(i);
            const std::string folder = dir / ("Conformer." + std::to_string(i));
            const std::string input = readFile(folder + "/input");
            const std::string line = input.substr(0, input.find('\n'));
            EXPECT_NE(line.find("  OPT CONSTRAIN"), std::string::npos) << line;
            EXPECT_NE(input.find("\n TORS   1   2   3   4    60.00000000\n"), std::string::npos) << input;
            EXPECT_NEAR(carbonDihedral(inputCoords(folder + "/input")), 60.0, 0.1);
            energies.push_back(archiveEnergy(folder + "/archive"));
        }
        if (reference.empty()) reference = energies;
        ASSERT_EQ(energies.size(), reference.size());
        ASSERT_FALSE(energies.empty());
        for (size_t i = 0; i < energies.size(); ++i) EXPECT_NEAR(energies[i], reference[i], 1e-6) << i;
        EXPECT_GT(energies[0], -4.29);  // held away from the free gauche minimum, -4.2938
    }
}

// Pentane from its all-anti start, C1-C2-C3-C4 held at 60 degrees. The walk turned the held bond like any other
// and the minimiser turned it back against the held torsion by bending the substituents through each other:
// from this start the first conformer lay at 149.10 kcal/mol, and from other starts seeds 2, 8, 9 and 11 ended
// exit 0 with a tangled lowest conformer (111.80). The held bond is now turned onto its target once and left
// out of the flips; every seed ends at the systematic search's minimum with no conformer tangled.
TEST(PentaneSearch, HeldBondIsNotTurnedByTheWalk) {
    const std::string molecule =
        "Pentane\n\n"
    "C 2.345896 0.504939 0.425885\n"
    "C 0.964679 -0.083982 0.669564\n"
    "C 0.082811 0.030051 -0.574523\n"
    "C -1.282201 -0.642386 -0.413666\n"
    "C -2.167934 0.022982 0.628359\n"
    "H 2.858812 -0.019745 -0.386495\n"
    "H 2.959877 0.416666 1.327660\n"
    "H 2.279062 1.565383 0.162547\n"
    "H 1.068745 -1.136377 0.957694\n"
    "H 0.503709 0.441572 1.512651\n"
    "H -0.056093 1.086575 -0.834534\n"
    "H 0.597330 -0.438407 -1.422790\n"
    "H -1.799594 -0.612627 -1.380063\n"
    "H -1.149572 -1.700087 -0.158057\n"
    "H -3.159890 -0.440262 0.628625\n"
    "H -1.753221 -0.083687 1.634906\n"
    "H -2.292415 1.089393 0.415518\n"
    "END\n"
    "BONDS\n"
    "1 2 1\n"
    "2 3 1\n"
    "3 4 1\n"
    "4 5 1\n"
    "1 6 1\n"
    "1 7 1\n"
    "1 8 1\n"
    "2 9 1\n"
    "2 10 1\n"
    "3 11 1\n"
    "3 12 1\n"
    "4 13 1\n"
    "4 14 1\n"
    "5 15 1\n"
    "5 16 1\n"
    "5 17 1\n"
    "END\n"
    ;
    const std::string section = "CONSTRAIN\nTORS 1 2 3 4 60\nEND\n";
    const std::string base = "MMFF94 OPT CONSTRAIN SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE ";
    // The lowest conformer's energy and every conformer's held dihedral and energy.
    const auto search = [&](const std::string& keywords, double* lowest) {
        TempDir dir("zq_pentane_held");
        writeFile(dir / "input.cur", base + keywords + "\n" + molecule + section);
        ASSERT_EQ(runMech(dir.path(), "input.cur"), 0) << readFile(dir / "output");
        ASSERT_TRUE(fs::exists(dir / "Conformer.1")) << readFile(dir / "output");
        *lowest = archiveEnergy(dir / "Conformer.1/archive");
        for (int i = 1; fs::exists(dir / ("Conformer." + std::to_string(i))); ++i) {
            SCOPED_TRACE(i);
            const std::string folder = dir / ("Conformer." + std::to_string(i));
            EXPECT_NEAR(carbonDihedral(inputCoords(folder + "/input")), 60.0, 0.1);
            EXPECT_LT(archiveEnergy(folder + "/archive"), 0.0);  // a tangled conformer lay above 100
        }
    };
    double systematic = 0.0;
    {
        SCOPED_TRACE("SYST");
        search("SEARCHMETHOD=SYST", &systematic);
    }
    EXPECT_NEAR(systematic, -4.3773, 1e-3);
    for (int seed : {1, 2, 3, 8, 9, 11}) {
        SCOPED_TRACE(seed);
        double lowest = 0.0;
        search("SEARCHMETHOD=MC MCCONFS=10 RAND_SEED=" + std::to_string(seed), &lowest);
        EXPECT_NEAR(lowest, systematic, 1e-4);
    }
}

// One conformer's run in this process and the same conformer's folder run by the sibling engine, from the
// same start, give the same energy: the folder's run relaxes under the job's tolerances and NOE constraints.
// Its line used to carry neither (loose tolerances: the engine went on to the minimum the process had stopped
// short of; the NOE: the free minimum).
TEST_F(ButaneSearch, ConformerRunInProcessAndThroughTheEngineAgree) {
    struct Case {
        const char* keywords;
        const char* section;
    };
    const Case kCases[] = {
        {"POSTSOLVENT=NONE TOLE=500 TOLG=200 TOLB=5", ""},
        {"POSTSOLVENT=NONE CONSTRAIN HONOR_NOES", "CONSTRAIN\nNOE1 1 4 2.8\nEND\n"},
        {"POSTSOLVENT=NONE", ""},
        {"CONSTRAIN HONOR_NOES", "CONSTRAIN\nNOE1 1 4 2.8\nEND\n"},  // the default final solvation
    };
    // The process's own runs read the shipped parameter files.
    struct ProgramRoot {
        ProgramRoot() { setProgramRoot(ZQ_SHIPPED_DATA_DIR); }
        ~ProgramRoot() { setProgramRoot(""); }
    } root;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_butane_conformer");
        writeFile(
            dir / "job.cur",
            butaneInput(std::string("MMFF94 OPT DEFUNITS=KCAL PRINTLEV=0 ") + c.keywords) +
                c.section);
        FILE* file = std::fopen((dir / "job.cur").c_str(), "r");
        ASSERT_NE(file, nullptr);
        char title[256] = "";
        int32_t status = 0;
        MmMoleculePtr mol(zq::molecule_io::readMmFile(file, nullptr, title, 0, &status));
        std::fclose(file);
        ASSERT_TRUE(mol) << status;
        // A start away from the minimum, so that the tolerances decide where each run stops.
        mol->coords[0] += 0.25;
        mol->coords[13] -= 0.2;
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
        const std::string folder = dir / "conformer";
        ASSERT_EQ(writeMoleculeDir(mol.get(), folder.c_str(), nullptr,
                                   zq::molecule_io::childRunKeywords(
                                       mol.get(), {zq::molecule_io::ChildRun::kConformerFolder})
                                       .c_str(),
                                   nullptr, 0),
                  kMolDirWritten);
        {
            const ConformerRunScope scope(mol.get());
            ASSERT_EQ(runConformerMechanics(mol.get(), 0, nullptr), 0);
        }
        ASSERT_EQ(runMech(folder, "input"), 0) << readFile(folder + "/output");
        EXPECT_NEAR(archiveEnergy(folder + "/archive"), mol->energy, 1e-6);
    }
}

// A link planted under a conformer folder's name is never written through: the search fails with a message
// at the first folder it cannot write, the place the link points to is left as it was, and no folder of
// that save's set is put in place (a set is all or nothing: only an earlier save's stays).
TEST_F(ButaneSearch, LinkedConformerFoldersFailTheSearch) {
    for (int linked : {1, 2}) {
        SCOPED_TRACE(linked);
        TempDir job("zq_butane_search");
        TempDir outside("zq_butane_outside");
        writeFile(outside / "keep", "x\n");
        const std::string link = job / ("Conformer." + std::to_string(linked));
        ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
        EXPECT_NE(runButane(job, "MMFF94 SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE"), 0);
        const std::string output = readFile(job / "output");
        const std::string name =
            "Conformer." + std::to_string(linked) + "': a link of that name is in the way";
        EXPECT_NE(output.find(name), std::string::npos) << output;
        EXPECT_NE(output.find("Unable to write conformer " + std::to_string(linked)), std::string::npos);
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
        EXPECT_EQ(readFile(outside / "keep"), "x\n");
        EXPECT_TRUE(fs::is_symlink(link));
        if (linked == 2) {
            EXPECT_TRUE(fs::exists(job / "Conformer.1/archive"));  // the save of one conformer while it ran
        } else {
            EXPECT_FALSE(fs::exists(job / "Conformer.2"));
        }
    }
}

TEST_F(ButaneSearch, SingleResultRecordsAndNoFolder) {
    ASSERT_EQ(runButane(dir_,
                        "MMFF94 SEARCHMETHOD=SYST SCONFANAL SAVEINPROPARC DO_PROPARC DEFUNITS=KCAL POSTSOLVENT=NONE"),
              0)
        << readFile(dir_ / "output");
    const std::string props = readFile(dir_ / "proparc");
    EXPECT_GT(proparcReal(props, "USED_SEED"), 0.0) << props;
    EXPECT_NEAR(proparcReal(props, "PARTITION_ENERGY_INCREMENT"), 0.2723, 5e-5) << props;
    EXPECT_EQ(proparcReal(props, "SYSTEMATIC_CONFORMERS"), 3.0);
    EXPECT_EQ(proparcReal(props, "CONFORMERS_SAVED"), 2.0);
    for (const char* name : {"CONF_COORDS 2  12 BEGIN", "CONF_ENERGY_LIST 2 BEGIN", "CONF_AVG_OVALITY 4 BEGIN"})
        EXPECT_NE(props.find(name), std::string::npos) << name;
    EXPECT_NEAR(archiveEnergy(dir_ / "archive"), -5.0759733, 1e-6);
    EXPECT_FALSE(fs::exists(conformer(1)));
}

// With the default final solvation each folder's property run prints its energies, in the job's unit and
// named.
TEST_F(ButaneSearch, FolderOutputsGiveEnergiesInTheJobsUnit) {
    struct Case {
        const char* units;
        const char* label;
        double factor;  // kcal/mol to the unit
    };
    for (const Case& c : {Case{"DEFUNITS=KCAL", " kcal/mol\n", 1.0}, Case{"", " kJ/mol\n", 4.184}}) {
        SCOPED_TRACE(c.label);
        TempDir dir("zq_butane_units");
        ASSERT_EQ(runButane(dir, std::string("MMFF94 SEARCHMETHOD=SYST ") + c.units), 0)
            << readFile(dir / "output");
        const double expected[] = {-5.0759733, -4.2937642};  // anti, gauche (kcal/mol, gas phase)
        for (int i = 1; i <= 2; ++i) {
            const std::string out = readFile(dir / ("Conformer." + std::to_string(i)) + "/output");
            const size_t solvation = out.find(" Solvation energy ");
            const size_t combined = out.find(" Combined energy  ");
            ASSERT_NE(combined, std::string::npos) << out;
            ASSERT_NE(solvation, std::string::npos) << out;
            const double s = std::strtod(out.c_str() + solvation + 18, nullptr);
            const double e = std::strtod(out.c_str() + combined + 18, nullptr);
            EXPECT_NEAR(e - s, expected[i - 1] * c.factor, 1e-3) << out;
            EXPECT_EQ(out.compare(out.find('\n', combined) - std::strlen(c.label) + 1, std::strlen(c.label),
                                  c.label),
                      0)
                << out;
        }
    }
}

TEST_F(ButaneSearch, PropertyRunsThroughTheSiblingEngineAndTheirFailure) {
    ASSERT_EQ(runButane(dir_, "MMFF94 SEARCHMETHOD=SYST DEFUNITS=KCAL POSTSOLVENT=NONE"), 0)
        << readFile(dir_ / "output");
    EXPECT_NE(readFile(dir_ / "output").find("\nCalculating properties ...\n"), std::string::npos);
    // The engine's job finds the folder's archive as its previous one and keeps what the folder's property
    // archive held: the conformer writer's STATIC records.
    const char* const kLabels[] = {"t ", "g-"};
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const std::string props = readFile(conformer(i) + "/proparc");
        EXPECT_NE(props.find("PROP VALUE MM_ENERGY "), std::string::npos) << props;
        EXPECT_NE(props.find("PROP VALUE:STATIC G =       " + std::to_string(i) + ".0"), std::string::npos) << props;
        EXPECT_NE(props.find("PROP VALUE:STATIC DEGENCOUNT =       " + std::to_string(i) + ".0"), std::string::npos);
        EXPECT_NE(props.find("PROP STRING:STATIC TORLABEL = \"" + std::string(kLabels[i - 1]) + "\""),
                  std::string::npos);
    }

    TempDir failing("zq_butane_search");
    setenv("ZQSPD_FAIL_CODE", "1", 1);
    EXPECT_EQ(runButane(failing, "MMFF94 SEARCHMETHOD=SYST DEFUNITS=KCAL POSTSOLVENT=NONE"), 1);
    EXPECT_NE(readFile(failing / "output").find("  An error occured while calculating properties\n"),
              std::string::npos)
        << readFile(failing / "output");
    // A failed run leaves each folder as written, archive included.
    const double expected[] = {-5.0759733, -4.2937642};
    for (int i = 1; i <= 2; ++i)
        EXPECT_NEAR(archiveEnergy(failing / ("Conformer." + std::to_string(i)) + "/archive"), expected[i - 1], 1e-6);
}

// A search whose job folder is renamed (a new folder made under its name) or removed and made again while the
// run stands still holding it: its conformer folders, and the property runs the sibling engine makes in them,
// go only into the folder it holds; the folder now under the name keeps what its new owner put there.
TEST(ButaneSearchFolder, MovedOrRemovedDuringTheRunGetsTheSetOnlyWhereItWent) {
    struct Case {
        const char* what;
        bool removed;
    };
    for (const Case& k : {Case{"renamed, a new folder made under its name", false}, Case{"removed and made again", true}}) {
        SCOPED_TRACE(k.what);
        TempDir tmp("zq_butane_moved");
        const std::string job = tmp / "job", moved = tmp / "moved";
        ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
        writeFile(job + "/input.cur", butaneInput("MMFF94 SEARCHMETHOD=SYST DEFUNITS=KCAL POSTSOLVENT=NONE"));
        zq::test::PausedRun run(
            {ZQ_MECH_PROGRAM, "*PATH*" + job + "/?NAME?butane", "-u", "-i", "input.cur", "-o", "output"},
            tmp / "pause");
        ASSERT_TRUE(run.held());
        if (k.removed) {
            ASSERT_TRUE(fs::remove_all(job) > 0);
        } else {
            ASSERT_EQ(rename(job.c_str(), moved.c_str()), 0);
        }
        ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
        writeFile(job + "/mine", "the new job's file\n");
        std::string console;
        const int status = run.finish(&console);
        EXPECT_EQ(std::distance(fs::directory_iterator(job), fs::directory_iterator()), 1) << console;
        if (k.removed) {
            EXPECT_NE(status, 0);
            EXPECT_NE(console.find("The job folder '" + job + "/' was removed during the run"), std::string::npos)
                << console;
            continue;
        }
        EXPECT_EQ(status, 0) << readFile(moved + "/output");
        const std::string returned = readFile(moved + "/ret_code");
        EXPECT_EQ(returned.substr(returned.find('\n') + 1),
                  "Successful completion; the job folder was moved during the run, its results are in '" + moved +
                      "/'\n");
        EXPECT_NE(readFile(moved + "/output").find("The job folder '" + job + "/' was moved during the run"),
                  std::string::npos);
        for (int i = 1; i <= 2; ++i)
            EXPECT_NE(readFile(moved + "/Conformer." + std::to_string(i) + "/proparc").find("PROP VALUE MM_ENERGY "),
                      std::string::npos)
                << i;
    }
}

// Without /proc (a mount namespace where /proc names no process) a search reaches its job folder through the
// hold's descriptor all the same: renamed during the run, with another run holding the new folder made under
// the old name, its conformer folders and its end go with the folder it holds, and the end names where.
TEST(ButaneSearchFolder, MovedWithoutProcGetsTheSetOnlyWhereItWent) {
    std::string whyNot;
    if (zq::test::withoutProc({ZQ_MECH_PROGRAM}, &whyNot).empty()) GTEST_SKIP() << whyNot;
    TempDir tmp("zq_butane_noproc");
    const std::string job = tmp / "job", moved = tmp / "moved";
    auto mech = [&](const std::string& folder) {
        return zq::test::withoutProc(
            {ZQ_MECH_PROGRAM, "*PATH*" + folder + "/?NAME?butane", "-u", "-i", "input.cur", "-o", "output"},
            &whyNot);
    };
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    writeFile(job + "/input.cur", butaneInput("MMFF94 SEARCHMETHOD=SYST DEFUNITS=KCAL POSTSOLVENT=NONE"));
    zq::test::PausedRun search(mech(job), tmp / "pause");
    ASSERT_TRUE(search.held());
    ASSERT_EQ(rename(job.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(job.c_str(), 0755), 0);
    writeFile(job + "/input.cur", butaneInput("MMFF94 OPT DEFUNITS=KCAL POSTSOLVENT=NONE"));
    zq::test::PausedRun other(mech(job), tmp / "pause2");
    ASSERT_TRUE(other.held());
    std::string console;
    EXPECT_EQ(search.finish(&console), 0) << console << readFile(moved + "/output");
    std::string othersConsole;
    EXPECT_EQ(other.finish(&othersConsole), 0) << othersConsole;

    const std::string where = fs::canonical(moved).string() + "/";
    const std::string returned = readFile(moved + "/ret_code");
    EXPECT_EQ(returned.substr(returned.find('\n') + 1),
              "Successful completion; the job folder was moved during the run, its results are in '" + where +
                  "'\n");
    EXPECT_NE(readFile(moved + "/output").find("The job folder '" + job + "/' was moved during the run"),
              std::string::npos);
    for (int i = 1; i <= 2; ++i)
        EXPECT_NE(
            readFile(moved + "/Conformer." + std::to_string(i) + "/proparc").find("PROP VALUE MM_ENERGY "),
            std::string::npos)
            << i;
    // The other run's folder holds its own files only.
    for (const auto& entry : fs::directory_iterator(job))
        EXPECT_EQ(entry.path().filename().string().rfind("Conformer", 0), std::string::npos) << entry.path();
    const std::string others = readFile(job + "/ret_code");
    EXPECT_EQ(others.substr(others.find('\n') + 1), "Successful completion\n") << othersConsole;
}

// A search with an engine method (MECH: mechanics, which the ZQSpd stand-in runs through ZQMech) optimises each
// conformer with held torsions in process and then once more through the engine in the scratch folder; its
// energies are the engine's. In a slot (CPUCNT=1) the driver's own slot keywords must not reach the engine.
TEST_F(ButaneSearch, EngineMethodRunsEachConformerThroughTheEngine) {
    struct Case {
        const char* extra;
        const char* scratch;
    };
    for (const Case& c : {Case{"", "qv_conf_scratch"}, Case{" CPUCNT=1", "qv_conf_scratch.1"},
                          Case{" NOMECHPREOPT", "qv_conf_scratch"}}) {
        SCOPED_TRACE(c.extra);
        TempDir dir("zq_butane_engine");
        const std::string trace = dir / "trace";
        setenv("ZQSPD_TRACE", trace.c_str(), 1);
        const int status =
            runButane(dir, std::string("MECH SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE") + c.extra);
        unsetenv("ZQSPD_TRACE");
        ASSERT_EQ(status, 0) << readFile(dir / "output");
        const std::string scratch = dir / c.scratch;
        const std::string runs = readFile(trace);
        // The engine is given the scratch folder through the run's hold on its job folder, a path no rename
        // of the job folder redirects: "*PATH*/proc/<pid>/fd/<n>/<scratch>?NAME?...".
        size_t count = 0;
        std::istringstream lines(runs);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("*PATH*/proc/", 0) == 0 && line.find("/" + std::string(c.scratch) + "?NAME?") != std::string::npos)
                ++count;
        EXPECT_EQ(count, 3u) << runs;
        EXPECT_FALSE(fs::exists(scratch));
        const double expected[] = {-5.0759733, -4.2937642};  // the engine's full relaxation
        for (int i = 1; i <= 2; ++i) {
            const std::string folder = dir / ("Conformer." + std::to_string(i));
            EXPECT_NEAR(archiveEnergy(folder + "/archive"), expected[i - 1], 1e-6) << i;
            EXPECT_EQ(readFile(folder + "/input").rfind("MECH  OPT\n", 0), 0u) << readFile(folder + "/input");
        }
    }
}

// An engine method's conformer runs have no NOE restraints: a search honouring NOEs is refused before its
// first conformer, while one whose NOEs only prune its list runs.
TEST_F(ButaneSearch, EngineMethodRefusesHonouredNoes) {
    const std::string base = "MECH SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE OPT CONSTRAIN";
    const std::string noe = "CONSTRAIN\nNOE1 1 4 2.8\nEND\n";
    writeFile(dir_ / "input.cur", butaneInput(base + " HONOR_NOES") + noe);
    EXPECT_EQ(runMech(dir_.path(), "input.cur"), 1);
    EXPECT_NE(readFile(dir_ / "ret_code").find(" HONOR_NOES cannot be carried to the engine method's conformer runs"),
              std::string::npos)
        << readFile(dir_ / "ret_code");
    EXPECT_FALSE(fs::exists(dir_ / "Conformer.1"));

    TempDir plain("zq_butane_noe_plain");
    writeFile(plain / "input.cur", butaneInput(base) + noe);
    EXPECT_EQ(runMech(plain.path(), "input.cur"), 0) << readFile(plain / "output");
    EXPECT_NE(readFile(plain / "output").find("Reason for exit: Successful completion"), std::string::npos);
}

// The stand-in computes no quantum method: the first conformer's refusal ends the job with the engine's text
// and status 1, and no conformer is claimed.
TEST_F(ButaneSearch, UnavailableEngineMethodEndsTheSearch) {
    EXPECT_EQ(runButane(dir_, "B3LYP SEARCHMETHOD=SYST DEFUNITS=KCAL POSTSOLVENT=NONE"), 1);
    const std::string output = readFile(dir_ / "output");
    for (const char* text : {"\n  Fatal error on first conformer \n\n", "    Begin noisy output\n",
                             "method 'B3LYP' not available in the ZQSpd stand-in", "Reason for exit:  Failed on first step"})
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    EXPECT_NE(readFile(dir_ / "ret_code").find(" Failed on first step"), std::string::npos);
    EXPECT_FALSE(fs::exists(conformer(1)));
}

// In prefix mode (a "*PATH*" word naming <folder>/butane, no -u) the job file BASE is <folder>/butane, which
// names no folder: the conformer folders lie in a folder of that name, their files named as the mode names them.
TEST_F(ButaneSearch, PrefixModeFoldersLieBelowTheBase) {
    writeFile(dir_ / "butane.qvinput",
              butaneInput("MMFF94 SEARCHMETHOD=SYST SKIPPROP DEFUNITS=KCAL POSTSOLVENT=NONE"));
    zq::test::ChildProcess child = zq::test::spawnChild({ZQ_MECH_PROGRAM, "*PATH*" + dir_.path() + "/butane"});
    ASSERT_EQ(zq::test::finishChild(child), 0) << readFile(dir_ / "butane.txt");
    EXPECT_EQ(readFile(dir_ / "butane.txt").find("Problem reseting submit logic"), std::string::npos);
    const double expected[] = {-5.0759733, -4.2937642};
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const std::string folder = dir_ / ("butane/Conformer." + std::to_string(i));
        EXPECT_NEAR(archiveEnergy(folder + "/.quorchive"), expected[i - 1], 1e-6);
        const std::string input = readFile(folder + "/.qvinput");
        const std::string line = input.substr(0, input.find('\n'));
        EXPECT_EQ(line.rfind("MMFF94  OPT DEFUNITS=KCAL ", 0), 0u) << line;
        EXPECT_NE(line.find(" POSTSOLVENT=NONE "), std::string::npos) << line;
        EXPECT_TRUE(fs::exists(folder + "/.qvinput1"));
        EXPECT_NE(readFile(folder + "/.qvproparc").find("PROP VALUE:STATIC G =       " + std::to_string(i) + ".0"),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "butane/Conformer.3"));
}

// The finish of a single-result search with an engine method, run in this process with the ZQSpd stand-in
// (which runs ZQMech): the job archive is replaced only by an archive the engine wrote.
class ArchiveRegeneration : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        setProcessCommandLine("ZQMech *PATH*" + dir_.path() + "/?NAME?butane -u");
        setProgramFolder(ZQ_MECH_PROGRAM);
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());
        unsetenv("ZQSPD_FAIL_CODE");
    }
    void TearDown() override {
        unsetenv("ZQSPD_FAIL_CODE");
        setProcessCommandLine("");
        resetJobSettings();
    }
    // Finishes a one-conformer list of butane as an engine search would.
    int finish(MmMoleculePtr& mol) {
        const zq::test::MoleculeText& m = butaneText();
        int status = -1;
        mol.reset(createMmMolecule(static_cast<int>(m.elements.size()), 0, "OPT DEFUNITS=KCAL POSTSOLVENT=NONE",
                                   &status));
        for (size_t a = 0; a < m.elements.size(); ++a)
            setMmAtom(mol.get(), static_cast<int>(a) + 1, m.elements[a], nullptr, nullptr, &m.xyz[3 * a], 1);
        for (const std::vector<int>& b : m.bonds) setMmBond(mol.get(), b[0], b[1], b[2]);
        copyField(mol->ffName, "MMFF94");
        mol->search.searchFlag = 1;
        mol->confEngineMode = 1;
        mol->energy = -4.0;
        ConfListPtr list(newConfList());
        storeConformer(mol.get(), list.get(), nullptr);
        return zq::searches::finishConfSearch(mol.get(), list.get());
    }
    TempDir dir_{"zq_regenerate"};
    zq::test::MessageCapture messages_;
};

TEST_F(ArchiveRegeneration, OnlyAnArchiveTheEngineWroteReplacesTheJobs) {
    const std::string archive = jobFilePath("ARCHIVE");
    const std::string scratch = jobFilePath("BASE") + "qv_conf_scratch";
    MmMoleculePtr mol;
    struct Failure {
        const char* code;  // ZQSPD_FAIL_CODE; 0: the engine ends well without writing anything
        const char* message;
    };
    const Failure kFailures[] = {
        {"1", " failed (-10); the job archive is kept\n"},
        {"0", " wrote no archive; the job archive is kept\n"},
    };
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.code);
        writeFile(archive, "the job's own archive\n");
        setenv("ZQSPD_FAIL_CODE", f.code, 1);
        capturedOutput().clear();
        EXPECT_EQ(finish(mol), -10);
        EXPECT_NE(capturedOutput().find(f.message), std::string::npos) << capturedOutput();
        EXPECT_EQ(readFile(archive), "the job's own archive\n");
        EXPECT_TRUE(fs::is_directory(scratch));  // left for inspection
        EXPECT_EQ(mol->flags & kMmNoPreviousArchive, 0u);
    }
    unsetenv("ZQSPD_FAIL_CODE");

    // A target the rename cannot replace (a folder with a file in it) keeps it and says so.
    fs::remove(archive);
    fs::create_directory(archive);
    writeFile(archive + "/keep", "x");
    capturedOutput().clear();
    EXPECT_EQ(finish(mol), -10);
    EXPECT_NE(capturedOutput().find(" Rename of " + scratch + "/archive to " + archive + " returned "),
              std::string::npos)
        << capturedOutput();
    EXPECT_EQ(readFile(archive + "/keep"), "x");
    fs::remove_all(archive);

    writeFile(archive, "the job's own archive\n");
    capturedOutput().clear();
    ASSERT_EQ(finish(mol), 0) << capturedOutput();
    EXPECT_NE(capturedOutput().find("\n  Regenerating the engine result of the lowest conformer\n"),
              std::string::npos);
    EXPECT_NEAR(archiveEnergy(archive), -4.2937642, 1e-6);  // the engine optimised it to the gauche minimum
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_NE(mol->flags & kMmNoPreviousArchive, 0u);  // the job does not write its archive again
}

}  // namespace
