// Runs the built ZQMech on frozen-atom jobs: the frozen block the engine moves to the end of its atoms comes
// back in the input's order in the archive, the property archive and the printed geometry, and a previous
// archive is taken back through the same maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr double kBohrPerAngstrom = 1.8897259885789233;  // the archive writer's factor
constexpr double kWritten = 1e-9;                        // bohr: the GEOMETRY2 lines carry 14 decimals
// Two minimisations of the same job in another internal atom order end within their convergence of each
// other; a permuted atom or Hessian row is off by far more (a whole bond length, a force constant).
constexpr double kSameMinimum = 2e-3;  // bohr
constexpr double kSameHessian = 2e-3;  // hartree/bohr², against values up to about 0.6

const std::string kEthanol = std::string(ZQ_EXAMPLES) + "/ethanol/input.cur";
const std::vector<int> kEthanolElements = {6, 6, 8, 1, 1, 1, 1, 1, 1};

struct FrozenRun {
    int status = -1;
    std::string output, archive, proparc;
};

// The ethanol example with its keyword line replaced and a FROZEN section (atom 1 unless given).
FrozenRun runEthanol(const TempDir& dir, const std::string& keywords,
                     const std::string& frozen = "FROZEN\n 1\nENDFROZEN\n") {
    std::string input = readFile(kEthanol);
    input.replace(0, input.find('\n'), keywords);
    writeFile(dir / "input.cur", input + frozen);
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?ethanol", "-u", "-i", "input.cur", "-o", "output"});
    FrozenRun r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.archive = readFile(dir / "archive");
    r.proparc = readFile(dir / "proparc");
    return r;
}

struct ArchiveAtoms {
    std::vector<int> elements;
    std::vector<double> xyz;  // bohr
};

// The atoms of the section that follows `tag` (GEOMETRY2 for the precise values).
ArchiveAtoms atomsAfter(const std::string& archive, const std::string& tag) {
    ArchiveAtoms out;
    const size_t at = archive.find("\n" + tag + " \n");
    if (at == std::string::npos) return out;
    std::istringstream in(archive.substr(archive.find('\n', at + 1) + 1));
    int z = 0;
    double x = 0, y = 0, w = 0;
    while (in >> z >> x >> y >> w) {
        out.elements.push_back(z);
        out.xyz.insert(out.xyz.end(), {x, y, w});
    }
    return out;
}

std::vector<double> hessianOf(const std::string& archive) {
    std::vector<double> values;
    const size_t at = archive.find("\nHESSIAN");
    if (at == std::string::npos) return values;
    std::istringstream in(archive.substr(archive.find('\n', at + 1) + 1));
    int size = 0;
    in >> size;
    for (double v = 0; in >> v;) values.push_back(v);
    return values;
}

// The rows of a per-atom property record.
std::vector<double> propertyRows(const std::string& proparc, const std::string& name) {
    std::vector<double> values;
    const size_t at = proparc.find("PROP VALUE:BYATOM " + name + " ");
    if (at == std::string::npos) return values;
    std::istringstream in(proparc.substr(proparc.find('\n', at) + 1));
    for (double v = 0; in >> v;) values.push_back(v);
    return values;
}

// The same frozen atom, once moved to the end of the engine's atoms (FREEZE=1) and once left in place
// (PARTIAL): both jobs write the same results, in the input's order.
TEST(MechFrozenAtoms, MovedBlockGoesOutInTheInputsOrder) {
    TempDir movedDir("zq_mechfrozen"), inPlaceDir("zq_mechfrozen");
    const FrozenRun moved = runEthanol(movedDir, "OPT FREQ MMFF94 FREEZE=1 PRINTCOORDS");
    const FrozenRun inPlace = runEthanol(inPlaceDir, "OPT FREQ MMFF94 PARTIAL PRINTCOORDS");
    ASSERT_EQ(moved.status, 0) << moved.output;
    ASSERT_EQ(inPlace.status, 0) << inPlace.output;
    EXPECT_NE(moved.output.find("Optimization with 1 frozen atoms"), std::string::npos) << moved.output;
    EXPECT_EQ(moved.output.find("DEBUG"), std::string::npos) << moved.output;

    const ArchiveAtoms a = atomsAfter(moved.archive, "GEOMETRY2");
    const ArchiveAtoms b = atomsAfter(inPlace.archive, "GEOMETRY2");
    EXPECT_EQ(a.elements, kEthanolElements) << moved.archive;
    EXPECT_EQ(b.elements, kEthanolElements) << inPlace.archive;
    ASSERT_EQ(a.xyz.size(), 27u);
    ASSERT_EQ(b.xyz.size(), 27u);
    // The frozen carbon stays where the input put it.
    const double input[3] = {-1.2, 0.05, 0.0};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.xyz[c], input[c] * kBohrPerAngstrom, kWritten) << c;
    for (size_t k = 0; k < a.xyz.size(); ++k) EXPECT_NEAR(a.xyz[k], b.xyz[k], kSameMinimum) << k;

    const std::vector<double> ha = hessianOf(moved.archive), hb = hessianOf(inPlace.archive);
    ASSERT_EQ(ha.size(), 27u * 28u / 2u) << moved.archive;
    ASSERT_EQ(hb.size(), ha.size()) << inPlace.archive;
    for (size_t k = 0; k < ha.size(); ++k) EXPECT_NEAR(ha[k], hb[k], kSameHessian) << k;

    for (const char* record : {"MM_CHARGE", "MM_ATOM_TYPES", "MM_LP_COUNT"}) {
        SCOPED_TRACE(record);
        const std::vector<double> ra = propertyRows(moved.proparc, record);
        ASSERT_EQ(ra.size(), 9u) << moved.proparc;
        EXPECT_EQ(ra, propertyRows(inPlace.proparc, record));
    }
    EXPECT_DOUBLE_EQ(propertyRows(moved.proparc, "MM_CHARGE")[2], -0.68);  // the oxygen, third in the input

    // The printed geometry: the frozen carbon first, named and numbered as in the input.
    const size_t table = moved.output.rfind("------------ -- ------");
    ASSERT_NE(table, std::string::npos) << moved.output;
    const std::string firstRow = moved.output.substr(moved.output.find('\n', table) + 1, 16);
    EXPECT_EQ(firstRow, "  f   1 C1      ") << moved.output;
}

// Every record of a property archive by name: its values as words.
std::map<std::string, std::vector<std::string>> propertyRecords(const std::string& proparc) {
    std::map<std::string, std::vector<std::string>> records;
    std::istringstream in(proparc);
    std::string line;
    std::vector<std::string>* open = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("PROP ", 0) == 0) {
            std::istringstream words(line);
            std::string prop, kind, name;
            words >> prop >> kind >> name;
            open = &records[name];
            const size_t equals = line.find(" = ");
            if (equals != std::string::npos) {
                std::istringstream value(line.substr(equals + 3));
                for (std::string w; value >> w;) open->push_back(w);
                open = nullptr;
            }
        } else if (line.rfind("END", 0) == 0) {
            open = nullptr;
        } else if (open) {
            std::istringstream words(line);
            for (std::string w; words >> w;) open->push_back(w);
        }
    }
    return records;
}

// The frequency job with a frozen block moved behind the other atoms (FREEZE=2-3) and the same atoms frozen
// where they are (PARTIAL): every record the job writes, per-atom and per-coordinate ones (DIPDERIV, the
// gradient) among them, agrees with the other job's, in the input's order. The CPU times differ by nature.
TEST(MechFrozenAtoms, EveryRecordOfAFrequencyJobInTheInputsOrder) {
    TempDir movedDir("zq_mechfrozen"), inPlaceDir("zq_mechfrozen");
    const FrozenRun moved = runEthanol(movedDir, "OPT FREQ MMFF94 FREEZE=2-3", "");
    const FrozenRun inPlace =
        runEthanol(inPlaceDir, "OPT FREQ MMFF94 PARTIAL", "FROZEN\n 2\n 3\nENDFROZEN\n");
    ASSERT_EQ(moved.status, 0) << moved.output;
    ASSERT_EQ(inPlace.status, 0) << inPlace.output;
    for (const FrozenRun* run : {&moved, &inPlace})
        EXPECT_NE(run->output.find("Optimization with 2 frozen atoms"), std::string::npos) << run->output;
    const auto a = propertyRecords(moved.proparc), b = propertyRecords(inPlace.proparc);
    ASSERT_TRUE(a.count("DIPDERIV")) << moved.proparc;
    ASSERT_TRUE(a.count("GRADIENT")) << moved.proparc;
    // Two minimisations of the same job in another internal order agree within their convergence; a row on
    // another atom is off by a charge or a gradient component (0.1 and more).
    constexpr double kSameValue = 1e-4;  // relative to values of 1 and above
    for (const auto& [name, values] : a) {
        if (name.rfind("MECH_CPUTIME", 0) == 0) continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(b.count(name)) << inPlace.proparc;
        const std::vector<std::string>& other = b.at(name);
        ASSERT_EQ(values.size(), other.size());
        for (size_t k = 0; k < values.size(); ++k) {
            char* end = nullptr;
            const double x = std::strtod(values[k].c_str(), &end);
            if (*end != '\0' || values[k].empty()) {
                EXPECT_EQ(values[k], other[k]) << k;  // text
                continue;
            }
            const double y = std::strtod(other[k].c_str(), nullptr);
            EXPECT_NEAR(x, y, kSameValue * std::max(1.0, std::fabs(x))) << k;
        }
    }
    EXPECT_EQ(a.size(), b.size());
}

// A previous archive, in the input's order, reaches the moved atoms through the maps: a single point on it
// computes at the archived geometry and archives it unchanged.
TEST(MechFrozenAtoms, PreviousArchiveIsTakenBackThroughTheMaps) {
    TempDir first("zq_mechfrozen"), second("zq_mechfrozen");
    const FrozenRun opt = runEthanol(first, "OPT MMFF94 FREEZE=1");
    ASSERT_EQ(opt.status, 0) << opt.output;
    writeFile(second / "fort.11", opt.archive);
    const FrozenRun single = runEthanol(second, "NOOPT MMFF94 FREEZE=1 PRINTLEV=2 NOSYMTRY");
    ASSERT_EQ(single.status, 0) << single.output;
    EXPECT_NE(single.output.find("reading from archive"), std::string::npos) << single.output;
    EXPECT_EQ(single.output.find("do not match"), std::string::npos) << single.output;
    const ArchiveAtoms before = atomsAfter(opt.archive, "GEOMETRY2");
    const ArchiveAtoms after = atomsAfter(single.archive, "GEOMETRY2");
    EXPECT_EQ(after.elements, kEthanolElements) << single.archive;
    ASSERT_EQ(after.xyz.size(), before.xyz.size());
    for (size_t k = 0; k < after.xyz.size(); ++k) EXPECT_NEAR(after.xyz[k], before.xyz[k], kWritten) << k;
}

// FREEZE= that names no atom of ethanol's nine ends the job with the keyword's message and exit status 1: a
// reversed or negative range when the keywords are read, one past the last atom at the run's set-up, where the
// atoms are known. Each used to run with nothing frozen and end in "Successful completion".
TEST(MechFrozenAtoms, AFreezeRangeNamingNoAtomIsRefused) {
    struct Case {
        const char* keywords;
        const char* message;
    };
    const Case kCases[] = {
        {"OPT MMFF94 FREEZE=5-3", " Bad value for 'FREEZE=5-3': a range of atom lines a-b with 1 <= a <= b"},
        {"OPT MMFF94 FREEZE=-2", " Bad value for 'FREEZE=-2'"},
        {"OPT MMFF94 FREEZE=13,19", " Bad value for 'FREEZE=13-19': the molecule's atoms end at 9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mechfrozen");
        const FrozenRun run = runEthanol(dir, c.keywords, "");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Successful completion"), std::string::npos) << run.output;
    }
}

// Methanol under SHAKE_H_BOND at 1 fs with frozen atoms, as a user runs it (default keywords otherwise): the
// hydroxyl hydrogen frozen (its oxygen, moving alone, used to print "Too many iteration cycles (151) for
// SHAKE2" at each of the 500 steps) and the whole hydroxyl frozen (a constraint between two frozen atoms,
// which keeps its input length). The run ends 0 without the line, the frozen atoms where the input put them
// and every other bond to hydrogen at its MMFF94 length (data/params.MMFF94: C-H 1.093, O-H 0.972 Å) within
// SHAKE's tolerance.
TEST(MechFrozenAtoms, ConstraintsBesideFrozenAtomsConvergeInDynamics) {
    const double input[6][3] = {{-0.0468, 0.6629, 0.0},  {-0.0468, -0.7568, 0.0},  {-1.0865, 0.9755, 0.0},
                                {0.4372, 1.071, 0.8897}, {0.4372, 1.071, -0.8897}, {0.8663, -1.053, 0.0}};
    std::ostringstream molecule;
    molecule << "Methanol\n\n";
    const char* elements[6] = {"C", "O", "H", "H", "H", "H"};
    for (int a = 0; a < 6; ++a)
        molecule << elements[a] << "  " << input[a][0] << " " << input[a][1] << " " << input[a][2] << "\n";
    molecule << "END\nBONDS\n1 2 1\n1 3 1\n1 4 1\n1 5 1\n2 6 1\nEND\n";
    struct Bond {
        int i, j;
        double length;
    };
    const Bond held[] = {{0, 2, 1.093}, {0, 3, 1.093}, {0, 4, 1.093}, {1, 5, 0.972}};
    for (const std::vector<int>& frozen : {std::vector<int>{6}, std::vector<int>{2, 6}}) {
        SCOPED_TRACE(frozen.size());
        TempDir dir("zq_mechfrozen");
        std::string section = "FROZEN\n";
        for (int a : frozen) section += " " + std::to_string(a);
        writeFile(dir / "input.cur", "DYNAMICS PARTIAL SHAKE_H_BOND TIME_STEP=1 OPTCYCLE=500\n" +
                                         molecule.str() + section + "\nENDFROZEN\n");
        zq::test::ChildProcess child =
            zq::test::spawnChild({ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?methanol", "-u", "-i",
                                  "input.cur", "-o", "output"});
        const int status = zq::test::finishChild(child);
        const std::string output = readFile(dir / "output"), archive = readFile(dir / "archive");
        ASSERT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Too many iteration cycles"), std::string::npos) << output;
        EXPECT_NE(output.find(" Step>  501 "), std::string::npos) << output;  // every step ran
        const ArchiveAtoms atoms = atomsAfter(archive, "GEOMETRY2");
        ASSERT_EQ(atoms.xyz.size(), 18u) << archive;
        for (int a : frozen)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(atoms.xyz[3 * (a - 1) + c], input[a - 1][c] * kBohrPerAngstrom, 1e-12) << a;
        for (const Bond& b : held) {
            if (frozen.size() == 2 && b.j == 5) continue;  // both atoms frozen
            double s = 0.0;
            for (int c = 0; c < 3; ++c) s += std::pow(atoms.xyz[3 * b.i + c] - atoms.xyz[3 * b.j + c], 2);
            EXPECT_NEAR(std::sqrt(s) / kBohrPerAngstrom, b.length, 1e-7) << b.i << "-" << b.j;
        }
        // The free atoms moved.
        EXPECT_GT(std::fabs(atoms.xyz[6] - input[2][0] * kBohrPerAngstrom), 1e-4);
    }
}

}  // namespace
