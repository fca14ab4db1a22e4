// Engine results read back into molecules: an analysis folder's texts, archive geometry and property archive;
// retrievals that do not fit the molecule change nothing; folders without "model" rebuilt from "input" and
// the archive (the engine's conformer folders, RDKit's molecules); streams changed in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/results/archive_text.h"
#include "core/sheet/formula_parser.h"
#include "core/storage/storage.h"
#include "runtime/prop_archive.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kData = std::string(ZQ_TEST_DATA) + "/results";
constexpr double kCoordTolerance = 1e-9;  // Å: the acceptance bound; bohr to Å is one division

// The geometry section `tag` of an archive, parsed here on its own (bohr to Å), for comparison.
std::vector<std::pair<int, Vec3>> archiveSection(const std::string& text, const std::string& tag, size_t atoms) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<int, Vec3>> out;
    while (std::getline(in, line))
        if (line.compare(0, tag.size(), tag) == 0 && (line.size() == tag.size() || line[tag.size()] == ' ')) break;
    for (size_t i = 0; i < atoms && std::getline(in, line); ++i) {
        std::istringstream l(line);
        int z;
        Vec3 x;
        l >> z >> x[0] >> x[1] >> x[2];
        for (double& v : x) v /= 1.8897259885789233;
        out.push_back({z, x});
    }
    return out;
}

std::unique_ptr<CMolecule> Water() {
    auto m = std::make_unique<CMolecule>();
    CCenter* o = m->AddAtom(8, {0, 0, 0.12});
    m->AddBond(o, m->AddAtom(1, {0, 0.76, -0.47}));
    m->AddBond(o, m->AddAtom(1, {0, -0.76, -0.47}));
    m->SetModified(kChangedResults);
    return m;
}

std::unique_ptr<MmProp> Record(const char* name, int cls, int rows, int cols, std::vector<double> values,
                               std::vector<std::string> strings = {}) {
    auto p = std::make_unique<MmProp>();
    p->name = name;
    p->propClass = cls;
    p->rows = rows;
    p->cols = cols;
    p->values = std::move(values);
    p->strings = std::move(strings);
    if (cls == PROP_REAL) p->realValue = p->values.at(0);
    return p;
}

// What a psi4 dipole step and a MOPAC FORCE step leave for water, as the runtime's writer stores it: the
// dipole vector (au), three modes with their symmetry labels, frequencies (1/cm) and Cartesian components,
// the IR intensities, the occupied-orbital count, the orbital energies (hartree) and Mulliken charges.
const std::vector<double> kDipole = {0.0, 0.0, 0.7906281134};
const std::vector<double> kFrequencies = {1767.05, 3807.31, 3894.49};  // the writer keeps two decimals
const std::vector<std::string> kLabels = {"A1", "A1", "B2"};
const std::vector<double> kIntensities = {52.1864, 8.2471, 30.7735};
const std::vector<double> kOrbitals = {-20.5513, -1.3357, -0.6977, -0.5660, -0.4930, 0.1855, 0.2562};
const std::vector<double> kCharges = {-0.6548, 0.3274, 0.3274};
std::vector<double> Modes() {
    std::vector<double> v;
    for (int m = 0; m < 3; ++m) {
        v.push_back(kFrequencies[m]);
        for (int c = 0; c < 9; ++c) v.push_back(0.01 * (m + 1) * (c % 3 == 2 ? -1 : 1) * ((c + m) % 4));
    }
    return v;
}

void WriteWaterPropArc(const std::string& path) {
    MmPropList list;
    list.props.push_back(Record("DIPOLE_VEC", PROP_REALS, 3, 1, kDipole));
    list.props.push_back(Record("VIBFREQ", PROP_VIB_MODES, 3, 10, Modes(), kLabels));
    list.props.push_back(Record("IR_INTENS", PROP_REALS, 3, 1, kIntensities));
    list.props.push_back(Record("HOMO_N", PROP_REAL, 1, 1, {5}));
    list.props.push_back(Record("ORBITAL_ENERGIES", PROP_REALS, 7, 1, kOrbitals));
    list.props.push_back(Record("MULLIKEN", PROP_ATOM_REALS, 3, 1, kCharges));
    int count = 0;
    ASSERT_TRUE(writePropArcFile(list, path.c_str(), &count));
}

const CProperty* Find(CMolecule& m, const std::string& name) {
    for (const auto& p : m.GetProperties())
        if (p.GetName() == name) return &p;
    return nullptr;
}

// The analysis's folder: empty "_quorvel" (or the marker line), the ZQMech archive, the property archive.
std::string AnalysisFolder(const TempDir& dir, const std::string& marker) {
    const std::string folder = dir / "ZQ1";
    EXPECT_EQ(CUtf8::mkdir(folder), 0);
    writeFile(folder + "/_quorvel", marker);
    writeFile(folder + "/archive", readFile(kData + "/water_opt_freq.archive"));
    writeFile(folder + "/output", "engine output\r\nline two\n");
    WriteWaterPropArc(folder + "/proparc");
    return folder;
}

TEST(Results, WaterArchiveAndPropertyArchiveComeBack) {
    const std::string archive = readFile(kData + "/water_opt_freq.archive");
    const auto expected = archiveSection(archive, "GEOMETRY2", 3);
    ASSERT_EQ(expected.size(), 3u);
    for (const std::string& marker : {std::string(), std::string(kMoleculeMarker) + "\n"}) {
        SCOPED_TRACE(marker.empty() ? "empty marker" : "marker line");
        TempDir dir("zq_results");
        const std::string folder = AnalysisFolder(dir, marker);
        ASSERT_TRUE(CStorage::IsMoleculeDirectory(folder));
        auto water = Water();
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
        ASSERT_EQ(water->ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
        for (size_t i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(water->GetAtom(i)->GetPosition()[k], expected[i].second[k], kCoordTolerance);
        EXPECT_EQ(water->GetModified() & kChangedResults, 0u);
        ASSERT_NE(water->GetOutputFromStorage("ARCHIVE"), nullptr);
        EXPECT_EQ(water->GetOutputFromStorage("Archive"), archive);
        EXPECT_STREQ(water->GetOutputFromStorage("output"), "engine output\r\nline two\n");
        EXPECT_EQ(water->GetOutputFromStorage("PropertyArchive"), readFile(folder + "/proparc"));
        EXPECT_EQ(water->GetOutputFromStorage("Output2"), nullptr);

        struct Table {
            const char* name;
            int rows, cols;
            const std::vector<double>* values;
        };
        const std::vector<double> homo = {5};
        const Table tables[] = {{"DIPOLE_VEC", 3, 1, &kDipole},     {"FREQ_VAL", 3, 1, &kFrequencies},
                                {"IR_INTENS", 3, 1, &kIntensities}, {"ORBITAL_ENERGIES", 7, 1, &kOrbitals},
                                {"MULCHARGES", 3, 1, &kCharges},    {"HOMO_N", 1, 1, &homo}};
        for (const Table& t : tables) {
            SCOPED_TRACE(t.name);
            const CProperty* p = Find(*water, t.name);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->GetRows(), t.rows);
            ASSERT_EQ(p->GetCols(), t.cols);
            for (int r = 0; r < t.rows; ++r) EXPECT_NEAR(p->GetRawValue(r, 0), (*t.values)[r], 1e-10);  // "%15.10f"
        }
        // The Mulliken charges are the ones @mulliken reads, atom by atom; there are no electrostatic ones.
        for (size_t i = 0; i < 3; ++i) {
            CParser parser;
            CValue v;
            double q = 0;
            water->GetAtom(i)->SetLabel(i == 0 ? "O1" : i == 1 ? "H2" : "H3");
            const std::string atom = QuoteString(water->GetAtom(i)->GetLabel());
            ASSERT_EQ(parser.Parse(water.get(), "=@mulliken(" + atom + ")", v), kFormulaOk)
                << parser.GetError();
            ASSERT_TRUE(v.GetDouble(q));
            EXPECT_NEAR(q, kCharges[i], 1e-10);
            EXPECT_EQ(parser.Parse(water.get(), "=@electrostatic(" + atom + ")", v), kFormulaNotAvailable);
        }
        const CProperty* labels = Find(*water, "FREQ_LAB");
        ASSERT_NE(labels, nullptr);
        EXPECT_EQ(labels->GetTexts(), kLabels);
        const CProperty* modes = Find(*water, "NORMAL_MODES");
        ASSERT_NE(modes, nullptr);
        ASSERT_EQ(modes->GetCols(), 9);
        const std::vector<double> all = Modes();
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 9; ++c) EXPECT_NEAR(modes->GetRawValue(m, c), all[m * 10 + 1 + c], 1e-12);
        const CProperty* energy = Find(*water, "ENERGY");
        ASSERT_NE(energy, nullptr);
        ArchiveGeometry g;
        ASSERT_TRUE(ReadArchiveGeometry(archive, "water", g, msgs));
        EXPECT_TRUE(g.fromGeometry2);
        EXPECT_EQ(energy->GetRawValue(), g.energy);

        // The shown vibration moves along its mode; none shown, nothing moves.
        EXPECT_FALSE(water->UpdateMode(INFINITY));
        water->SetMode(3);
        EXPECT_TRUE(water->UpdateMode(0.25));
        EXPECT_GT(std::fabs(water->GetModeOffset(1)[0]) + std::fabs(water->GetModeOffset(1)[1]), 0.0);
        water->SetMode(4);
        EXPECT_FALSE(water->UpdateMode(INFINITY));

        // Kept with the molecule's folder and read back with it, tables and texts alike.
        const std::string saved = dir / "water.quormol";
        CFileHandle out;
        ASSERT_EQ(out.Open(saved, "w+", 0, msgs), 1);
        ASSERT_TRUE(water->PutToStorage(out, msgs));
        out.Close();
        EXPECT_EQ(readFile(saved + "/archive"), archive);
        CFileHandle in;
        ASSERT_EQ(in.Open(saved, "r", 0, msgs), 1);
        CMolecule back;
        ASSERT_EQ(back.GetFromStorage(in, msgs), 1);
        EXPECT_EQ(back.GetStorageName(), saved);
        EXPECT_EQ(back.GetProperties(), water->GetProperties());
        EXPECT_EQ(back.GetOutputFromStorage("propertyarchive"), readFile(folder + "/proparc"));
        // Read again in place: the same molecule; a name not there yet is created.
        back.GetAtom(0)->SetPosition({9, 9, 9});
        CFileHandle again;
        ASSERT_EQ(again.OpenCreateStorage(saved, nullptr, msgs), 1);
        ASSERT_EQ(back.RefreshFromStorage(again, msgs), 1);
        EXPECT_EQ(back.PutToModelText(), water->PutToModelText());
        CFileHandle created;
        ASSERT_EQ(created.OpenCreateStorage(dir / "new.quormol", nullptr, msgs), 1);
        EXPECT_TRUE(created.IsWritable());
        EXPECT_TRUE(back.ExportToFile("Archive", dir / "exported", msgs));
        EXPECT_EQ(readFile(dir / "exported"), archive);
        EXPECT_FALSE(back.ExportToFile("JobLog", dir / "none", msgs));
        EXPECT_FALSE(zq::test::pathExists(dir / "none"));
    }
}

// A retrieval whose atoms are not the molecule's changes nothing and says so.
// Water's frequencies as the archive gives them (1595.1, 3657.0, 3755.9 1/cm), with a tie between modes 2 and 3.
// The level of theory comes from the kept archive's status line: the mechanics engine's own archives, and
// the status lines the quantum engines wrote in our auto analysis of water (HF/3-21G, then PM3).
TEST(Results, AnalysisLevelOfTheKeptArchive) {
    const std::string head = " QUORVEL PROGRAM\n water\n";
    struct Case {
        const char* what;
        std::string archive;  // empty: no archive kept
        const char* level;
    };
    const Case cases[] = {
        {"mechanics, frequencies", readFile(kData + "/water_opt_freq.archive"), "MMFF94"},
        {"mechanics, conformer", readFile(kData + "/butane_Conformer.1/archive"), "MMFF94"},
        {"ab initio", head + "   3  13   0   0   0   1  13   0 RHF 3-21G                NOOPT          C1    \n",
         "RHF/3-21G"},
        {"semi-empirical, CR-LF", head + "   3   6   0   0   0   1   6   0 RHF PM3                  OPT            C1\r\n",
         "RHF/PM3"},
        {"unfinished", head + "   3  13   0   0   0   1  13  -3 RHF 3-21G                NOOPT          C1\n", ""},
        {"no basis", head + "   3  13   0   0   0   1  13   0 UHF\n", "UHF"},
        {"status line cut short", head + "   3  13   0   0   0   1", ""},
        {"two lines", head, ""},
        {"no archive", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        if (!c.archive.empty()) {
            ASSERT_TRUE(m.SetOutputToStorage("Archive", c.archive));
        }
        EXPECT_EQ(m.GetAnalysisLevel(), c.level);
    }
}

// The orbital energies the kept archive holds (WAVEFUNC, four to a line after the tag): our analysis of
// acetaldehyde keeps its 12 occupied and 10 virtual orbitals of 35 basis functions. A text not as the engines
// write it gives no energies and says where.
TEST(Results, OrbitalEnergiesOfTheKeptArchive) {
    const std::string archive = readFile(kData + "/acetaldehyde_analysis/archive");
    ArchiveOrbitals orbitals;
    std::string why;
    ASSERT_TRUE(ReadArchiveOrbitals(archive, orbitals, why)) << why;
    EXPECT_EQ(orbitals.basisCount, 35);
    ASSERT_EQ(orbitals.energies.size(), 22u);
    EXPECT_EQ(orbitals.energies[0], -2.0464492117E+01);
    EXPECT_EQ(orbitals.energies[11], -4.1657921921E-01);  // the HOMO
    EXPECT_EQ(orbitals.energies[21], 9.9092126912E-01);

    const std::string head = " ZQAbin\n t\n   1   6   0   0   0   1%4s   0 RHF 3-21G\nGEOMETRY\n  1 0 0 0\nWAVEFUNC\n";
    const auto withOrbitals = [&](const char* count, const std::string& lines) {
        return Format(head.c_str(), count) + lines;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* why;  // empty: read
    };
    const Case cases[] = {
        {"five orbitals", withOrbitals("5", " -1.0 -0.5 0.1 0.2\n 0.3\n 1 2 3 4\n"), ""},
        {"none kept", withOrbitals("0", ""), ""},
        {"more orbitals than functions", withOrbitals("7", ""), "line 3 holds no basis count"},
        {"a count with a sign", withOrbitals("-1", ""), "line 3 holds no basis count"},
        {"no status line", " ZQAbin\n t\n", "it ends before its status line"},
        {"no section", " a\n t\n   1   6   0   0   0   1   5   0\nGEOMETRY\n", "no WAVEFUNC section"},
        {"energies cut short", withOrbitals("5", " -1.0 -0.5 0.1 0.2\n"), "end after 4 of 5"},
        {"a line short", withOrbitals("5", " -1.0 -0.5 0.1\n 0.2 0.3\n"), "line 7 is not a line of 4"},
        {"a line long", withOrbitals("5", " -1.0 -0.5 0.1 0.2\n 0.3 0.4\n"), "line 8 is not a line of 1"},
        {"not finite", withOrbitals("5", " -1.0 nan 0.1 0.2\n 0.3\n"), "line 7"},
        {"past the doubles", withOrbitals("5", " -1.0 1e999 0.1 0.2\n 0.3\n"), "line 7"},
        {"trailing text", withOrbitals("5", " -1.0 -0.5x 0.1 0.2\n 0.3\n"), "line 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveOrbitals out;
        out.basisCount = -1;
        const bool read = ReadArchiveOrbitals(c.text, out, why);
        EXPECT_EQ(read, std::string(c.why).empty()) << why;
        if (!read) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(out.basisCount, -1);  // unchanged
        }
    }
}

// A charge label is the charge the property panel shows: the formula's electrostatic charge, else its
// Mulliken charge, else the atom's formal charge; in electrons x 100.
TEST(Results, ChargeLabelsShowThePanelsCharge) {
    CMolecule m;
    CCenter* o = m.AddAtom(8, {0, 0, 0}, "O1");
    CCenter* dummy = m.AddAtom(0, {1, 0, 0}, "X2");
    CCenter* h = m.AddAtom(1, {0, 1, 0}, "H3");
    CCenter* n = m.AddAtom(7, {0, 0, 1}, "N4");
    n->SetFormalCharge(CFraction(1));
    (void)dummy;
    // Mulliken charges by engine row (the dummy has none), an electrostatic charge of the hydrogen's own.
    m.GetProperties().push_back(CProperty::Numbers("MULCHARGES", 2, 1, {-0.614, 0.3049}));
    m.GetProperties().emplace_back("ESPCHARGES", 2, 0.4251);
    constexpr uint64_t kChargeLabels = 0x800 | kShowLabels;
    m.SetShow(kChargeLabels);
    struct Case {
        const CCenter* atom;
        const char* label;
    };
    const Case cases[] = {{o, "-61"}, {dummy, "0"}, {h, "43"}, {n, "100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atom->GetLabel());
        const size_t i = static_cast<size_t>(m.IndexOf(c.atom));
        EXPECT_EQ(m.AtomLabel(i), c.label);
        // The panel's two formulas, as it asks them.
        CParser parser;
        CValue v;
        const std::string quoted = QuoteString(c.atom->GetLabel());
        double q = 0;
        if (parser.Parse(&m, "=@electrostatic(" + quoted + ")", v) == kFormulaOk ||
            parser.Parse(&m, "=@mulliken(" + quoted + ")", v) == kFormulaOk) {
            ASSERT_TRUE(v.GetDouble(q));
            EXPECT_EQ(std::to_string(std::lround(100 * q)), c.label);
        }
    }
    // Another label kind keeps the element.
    m.ClearShow(0x800);
    EXPECT_EQ(m.AtomLabel(0), "O");
    EXPECT_EQ(m.AtomLabel(9), "");
}

// The method named with the vibrations: the property step's keywords as our auto analysis writes them ("RHF
// PM3 PRUNEVIRTUAL=10 PROPPRINTLEV=1"), the reference word only where no other method stands beside it.
TEST(Results, FrequencyMethodFromThePropertyStepsKeywords) {
    struct Case {
        const char* what;
        std::vector<std::string> keywords;  // empty: no PROP_KEYWORDS
        const char* method;
    };
    const Case cases[] = {
        {"auto analysis, closed shell", {"RHF", "PM3", "PRUNEVIRTUAL=10", "PROPPRINTLEV=1"}, "PM3"},
        {"auto analysis, open shell", {"UHF", "PM3", "PRUNEVIRTUAL=10"}, "PM3"},
        {"method first", {"AM1", "RHF"}, "AM1"},
        {"density functional", {"B3LYP", "6-31G*"}, "B3LYP"},
        {"Hartree-Fock alone", {"RHF", "FREQ"}, "RHF"},
        {"no method", {"PRUNEVIRTUAL=10"}, ""},
        {"no keywords", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMolecule m;
        // A number of that name is no keyword list.
        m.GetProperties().push_back(CProperty::Numbers("PROP_KEYWORDS", 1, 1, {3}));
        if (!c.keywords.empty())
            m.GetProperties().push_back(CProperty::Texts("PROP_KEYWORDS", int(c.keywords.size()), 1, c.keywords));
        EXPECT_EQ(m.GetFrequencyMethod(), c.method);
    }
}

TEST(Results, ModeByFrequencyAndSteps) {
    CMolecule m;
    EXPECT_EQ(m.GetModeByFreq(1600), 0);  // no FREQ_VAL
    EXPECT_EQ(m.GetMode(), 0u);
    m.GetProperties().push_back(CProperty::Numbers("FREQ_VAL", 3, 1, {1595.1, 3657.0, 3757.0}));
    struct Case { double f; int mode; };
    const Case cases[] = {{1600, 1}, {0, 1}, {-5e3, 1}, {3600, 2}, {3707, 2}, {3707.0001, 3}, {1e9, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        m.SetMode(0);
        EXPECT_EQ(m.GetModeByFreq(c.f), c.mode);
        EXPECT_EQ(m.GetMode(), static_cast<uint32_t>(c.mode));
    }
    m.SetMode(2);
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        EXPECT_EQ(m.GetModeByFreq(bad), 0);
        EXPECT_EQ(m.GetMode(), 2u);
    }

    // Steps stay within 1 to 3; nothing shown, nothing steps.
    struct Step { uint32_t from; int step; bool moved; uint32_t to; };
    const Step steps[] = {{1, 1, true, 2}, {2, 1, true, 3}, {3, 1, false, 3}, {1, -1, false, 1},
                          {3, -2, true, 1}, {0, 1, false, 0}, {2, 0, true, 2}};
    for (const Step& s : steps) {
        m.SetMode(s.from);
        EXPECT_EQ(m.IncrementMode(s.step), s.moved) << s.from << " + " << s.step;
        EXPECT_EQ(m.GetMode(), s.to);
    }
}

TEST(Results, ForeignResultsChangeNothing) {
    struct Case {
        const char* name;
        void (*edit)(CMolecule&);
    };
    const Case cases[] = {
        {"an atom more", [](CMolecule& m) { m.AddAtom(1, {3, 3, 3}); }},
        {"an element differs", [](CMolecule& m) { m.GetAtom(0)->SetNumber(16); }},
        {"an open valence more", [](CMolecule& m) { m.AddOpenValence(m.GetAtom(0), {1, 1, 1}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_results");
        const std::string folder = AnalysisFolder(dir, "");
        auto water = Water();
        c.edit(*water);
        const std::string before = water->PutToModelText();
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
        EXPECT_EQ(water->ModelRetrieveResults(handle, msgs), 0);
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("Nothing was changed"), std::string::npos);
        EXPECT_EQ(water->PutToModelText(), before);
        EXPECT_NE(water->GetModified() & kChangedResults, 0u);
        EXPECT_EQ(water->GetOutputFromStorage("Archive"), nullptr);
    }
}

// Damaged archives are refused with a message naming the fault, whatever count they claim.
TEST(Results, DamagedArchivesAreRefused) {
    const std::string good = readFile(kData + "/water_opt_freq.archive");
    const std::string status = good.substr(0, good.find("GEOMETRY"));
    const std::string cases[] = {
        "",
        "hdr\nwater\n",
        status,
        "hdr\nwater\n99999999 0\nGEOMETRY\n  8 0 0 0\n",
        "hdr\nwater\n  -3\nGEOMETRY\n",
        "hdr\nwater\n   3\nGEOMETRY\n  8 0 0 0\n  1 0 0\n  1 0 0 1\n",
        "hdr\nwater\n   3\nGEOMETRY\n  8 0 0 0\n  999 0 0 1\n  1 0 0 1\n",
        good.substr(0, good.size() - 40),
        "hdr\nwater\n   3\nGEOMETRY\n  8 nan 0 0\n  1 0 0 1\n  1 0 0 1\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        ArchiveGeometry g;
        CMsgStack msgs;
        EXPECT_FALSE(ReadArchiveGeometry(text, "a", g, msgs));
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_TRUE(g.coords.empty());
    }
}

// Numbers the engines never write (not finite, or coordinates past their own 1e6 angstrom bound) are refused
// with the file and line, never taken in.
TEST(Results, NumbersPastTheEnginesBoundsAreRefusedAtTheirLine) {
    const std::string head = "hdr\nwater\n   3\nGEOMETRY\n";
    struct ArchiveCase {
        std::string text;
        const char* message;  // empty: read
    };
    const ArchiveCase archives[] = {
        {head + "  8 1e300 0 0\n  1 0 0 1\n  1 0 0 1\n", "line 5 holds a coordinate beyond 1e+06 angstrom"},
        {head + "  8 0 0 0\n  1 0 -1.9e6 1\n  1 0 0 1\n", "line 6 holds a coordinate beyond"},
        {head + "  8 0 0 0\n  1 0 0 1\n  1 0 0 1\nENERGY\n  nan 0.0\n",
         "line 9 holds an energy that is not finite"},
        {head + "  8 0 0 0\n  1 0 0 1\n  1 0 0 1\nENERGY\n  1.0 1e999\n", "line 9 holds an energy"},
        {head + "  8 0 0 0\n  1 0 1.8e6 1\n  1 0 0 1\nENERGY\n  -7.5 0.0\n", ""},  // 0.95e6 angstrom
        // A NUL byte or a carriage return inside the last coordinate ended it there (-1 for -1.9).
        {head + "  8 0 0 0\n  1 0 0 -1" + std::string("\0", 1) + ".9\n  1 0 0 1\n", "line 6 is no atom line"},
        {head + "  8 0 0 0\n  1 0 0 -1\r.9\n  1 0 0 1\n", "line 6 is no atom line"},
    };
    for (const ArchiveCase& c : archives) {
        SCOPED_TRACE(c.text);
        ArchiveGeometry g;
        CMsgStack msgs;
        const bool read = ReadArchiveGeometry(c.text, "/jobs/ZQ1/archive", g, msgs);
        EXPECT_EQ(read, std::string(c.message).empty());
        if (read) continue;
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("\"/jobs/ZQ1/archive\""), std::string::npos) << msgs.GetText(0);
        EXPECT_NE(msgs.GetText(0).find(c.message), std::string::npos) << msgs.GetText(0);
    }

    const std::string title = " Quorvel Properties Archive 117\n    \nPROP VALUE HOMO_N =   5.0\n";
    const ArchiveCase proparcs[] = {
        {title + "PROP VALUE:STATIC ENERGY =   nan\n", "line 4: the value of \"ENERGY\" is not a finite number"},
        {title + "PROP VALUE:STATIC ENERGY =   1e999\n", "line 4: the value of \"ENERGY\""},
        {title + "PROP VALUE IR_INTENS 4  1 BEGIN\n 52.1 8.2\n 30.7 -inf\nEND\n", "line 6: the value of \"IR_INTENS\""},
        {title + "PROP VALUE:BYATOM MULLIKEN 3 BEGIN\n -0.65 NaN 0.33\nEND\n", "line 5: the value of \"MULLIKEN\""},
        {title + "PROP STRING METHOD = \"nan inf\"\n", ""},
    };
    for (const ArchiveCase& c : proparcs) {
        SCOPED_TRACE(c.text);
        std::vector<CProperty> props;
        CMsgStack msgs;
        const bool read = ReadPropertyArchive(c.text, 3, "/jobs/ZQ1/proparc", props, msgs);
        EXPECT_EQ(read, std::string(c.message).empty());
        if (read) {
            EXPECT_EQ(props.size(), 2u);
            continue;
        }
        EXPECT_TRUE(props.empty());
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find("\"/jobs/ZQ1/proparc\""), std::string::npos) << msgs.GetText(0);
        EXPECT_NE(msgs.GetText(0).find(c.message), std::string::npos) << msgs.GetText(0);
    }
}

// The engine's conformer folders hold no "model": each opens at its archived coordinates.
TEST(Rebuild, ButaneConformerFoldersOpenAtTheirArchivedCoordinates) {
    int opened = 0;
    for (int i = 1; i <= 9; ++i) {
        const std::string folder = kData + "/butane_Conformer." + std::to_string(i);
        if (!zq::test::pathExists(folder)) break;
        SCOPED_TRACE(folder);
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
        CMolecule m;
        ASSERT_EQ(m.GetFromStorage(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(msgs.GetSize(), 0u);
        const auto expected = archiveSection(readFile(folder + "/archive"), "GEOMETRY2", 14);
        ASSERT_EQ(m.NumberOfAtoms(), 14u);
        ASSERT_EQ(expected.size(), 14u);
        for (size_t a = 0; a < 14; ++a) {
            EXPECT_EQ(m.GetAtom(a)->GetNumber(), expected[a].first);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.GetAtom(a)->GetPosition()[k], expected[a].second[k], kCoordTolerance);
        }
        EXPECT_EQ(m.NumberOfBonds(), 13u);
        EXPECT_EQ(m.GetModified(), 0u);
        EXPECT_NE(m.GetOutputFromStorage("Archive"), nullptr);
        ++opened;
    }
    EXPECT_GE(opened, 2);  // anti and gauche
}

std::vector<int> Ints(const std::string& line) {
    std::istringstream in(line);
    std::vector<int> out;
    int v;
    while (in >> v) out.push_back(v);
    return out;
}

// Forty charged and aromatic molecules of RDKit, written as "input" alone, keep elements, bonds, orders
// and charges.
TEST(Rebuild, RdkitMoleculesFromInputKeepTheirGraph) {
    std::istringstream in(readFile(kData + "/rdkit_inputs.txt"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.rfind("molecule ", 0), 0u);
        SCOPED_TRACE(line);
        std::string input, elements, charges, bonds;
        while (std::getline(in, line) && line.rfind("expect", 0) != 0) input += line + "\n";
        elements = line.substr(16);
        std::getline(in, line);
        charges = line.substr(15);
        std::getline(in, line);
        bonds = line.substr(13);
        std::getline(in, line);  // end
        TempDir dir("zq_rebuild");
        const std::string folder = dir / "m.quormol";
        ASSERT_EQ(CUtf8::mkdir(folder), 0);
        writeFile(folder + "/_quorvel", "");
        writeFile(folder + "/input", input);
        CFileHandle handle;
        CMsgStack msgs;
        ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
        CMolecule m;
        ASSERT_EQ(m.GetFromStorage(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
        const std::vector<int> z = Ints(elements), q = Ints(charges);
        ASSERT_EQ(m.NumberOfAtoms(), z.size());
        for (size_t a = 0; a < z.size(); ++a) {
            EXPECT_EQ(m.GetAtom(a)->GetNumber(), z[a]);
            const CFraction f = m.GetAtom(a)->GetFormalCharge();
            EXPECT_EQ(f.IsSet() ? f.numerator : 0, q[a]) << a;
        }
        std::istringstream b(bonds);
        std::string triple;
        size_t nb = 0;
        while (b >> triple) {
            int i, j, order;
            ASSERT_EQ(std::sscanf(triple.c_str(), "%d-%d-%d", &i, &j, &order), 3);
            ASSERT_LT(nb, m.NumberOfBonds());
            const CLink* l = m.GetBond(nb++);
            EXPECT_EQ(m.IndexOf(l->GetCenterA()), i);
            EXPECT_EQ(m.IndexOf(l->GetB()), j);
            EXPECT_EQ(l->GetType(), order);
        }
        EXPECT_EQ(nb, m.NumberOfBonds());
        ++count;
    }
    EXPECT_EQ(count, 40);
}

// Damaged inputs are refused with one message and leave no half-read molecule.
TEST(Rebuild, DamagedInputsAreRefused) {
    const std::string cases[] = {
        "",
        " OPT\n",
        " OPT\ntitle\nx y\n",
        // The charge line by the engine reader's rule: what it refuses, this refuses.
        " OPT\ntitle\n2.0 1\n  6 0 0 0\nENDCART\n",
        " OPT\ntitle\n\u22122 1\n  6 0 0 0\nENDCART\n",
        " OPT\ntitle\n0 1 2\n  6 0 0 0\nENDCART\n",
        " OPT\ntitle\n0 1\n  6 0 0 0\n",
        " OPT\ntitle\n0 1\nENDCART\n",
        " OPT\ntitle\n0 1\n  6 0 0 0 \"C1\n ENDCART\n",
        " OPT\ntitle\n0 1\n  6 0 0 0\n  6 1 0 0\nENDCART\nBONDS\n1 3 1\nEND\n",
        " OPT\ntitle\n0 1\n  6 0 0 0\n  6 1 0 0\nENDCART\nBONDS\n1 1 1\nEND\n",
        " OPT\ntitle\n0 1\n  6 0 0 0\n  6 1 0 0\nENDCART\nBONDS\n1 2 9\nEND\n",
        " OPT\ntitle\n0 1\n 200 0 0 0\nENDCART\n",
        " OPT\ntitle\n0 1\n  6 1e300 0 0\nENDCART\n",
        // Numbers by the engine reader's rule too: decimal as written.
        " OPT\ntitle\n0 1\n  6 0x10 0 0\nENDCART\n",
        " OPT\ntitle\n0 1\n  0x6 0 0 0\nENDCART\n",
        " OPT\ntitle\n0 1\n  6 0 nan 0\nENDCART\n",
        " OPT\ntitle\n0 1\n  6 0 0 0\n  6 1 0 0\nENDCART\nBONDS\n1 2 0x1\nEND\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        CMolecule m;
        m.AddAtom(8, {1, 2, 3});
        CMsgStack msgs;
        EXPECT_FALSE(m.GetFromQVInput(text, msgs));
        EXPECT_EQ(msgs.GetSize(), 1u);
        EXPECT_EQ(m.NumberOfAtoms(), 1u);
    }
}

// Default formal charges come from ZQMin's table (the core tests run with ZQMin under ZQ_INSTALL_PATH):
// ammonium's nitrogen +1, a methoxide oxygen -1, their carbon 0.
TEST(DefaultCharges, ComeFromTheMinimiserLibrary) {
    CMolecule m;
    CCenter* n = m.AddAtom(7, {0, 0, 0});
    for (int i = 0; i < 4; ++i) m.AddBond(n, m.AddAtom(1, {1.0 * (i == 0), 1.0 * (i == 1), 1.0 * (i == 2)}));
    CCenter* c = m.AddAtom(6, {5, 0, 0});
    CCenter* o = m.AddAtom(8, {6.4, 0, 0});
    m.AddBond(c, o);
    for (int i = 0; i < 3; ++i) m.AddOpenValence(c, {4, 1.0 * i, 0});
    CMsgStack msgs;
    ASSERT_TRUE(m.UpdateDefaultFormalCharges(msgs)) << (msgs.GetSize() ? msgs.GetText(0) : "");
    EXPECT_EQ(n->GetDefaultFormalCharge(), 1.0);
    EXPECT_EQ(m.GetAtom(1)->GetDefaultFormalCharge(), 0.0);
    EXPECT_EQ(c->GetDefaultFormalCharge(), 0.0);
    EXPECT_EQ(o->GetDefaultFormalCharge(), -1.0);
}

// "r+" changes a file's bytes in place; a long line is read in bounded pieces.
TEST(Streams, InPlaceWritesAndBoundedLines) {
    TempDir dir("zq_streams");
    const std::string path = dir / "archive";
    writeFile(path, "hdr\r\ntitle\r\n   3   0   0   0   0   1   0   0 MECH\r\n");
    CStream s;
    CMsgStack msgs;
    ASSERT_EQ(s.fopen(path, "r+", msgs), 1);
    s.Seek(12 + 28);  // columns 28-31 of line 3
    s.WriteString("  -3");
    ASSERT_EQ(s.fclose(msgs), 0);
    EXPECT_EQ(readFile(path), "hdr\r\ntitle\r\n   3   0   0   0   0   1   0  -3 MECH\r\n");
    CStream missing;
    EXPECT_EQ(missing.fopen(dir / "none", "r+", msgs), 0);
    EXPECT_EQ(missing.fclose(msgs), 0);
    EXPECT_FALSE(zq::test::pathExists(dir / "none"));

    CStream lines;
    const std::string text = std::string(25, 'a') + "\nend\n";
    lines.fopen(text.data(), "r", text.size());
    std::string line;
    std::vector<std::string> got;
    while (lines.ReadString(line, 10)) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{std::string(10, 'a'), std::string(10, 'a'), "aaaaa", "end"}));
}

}  // namespace

namespace {

// A molecule starts without model behaviour (a downloaded protein keeps it so); the builder sets it for the
// molecules it makes and opens.
TEST(MoleculeDefaults, StartWithoutModelBehaviour) {
    CMolecule m;
    EXPECT_FALSE(m.IsModelBehavior());
    CMolecule named("x", "/somewhere/x.quormol");
    EXPECT_FALSE(named.IsModelBehavior());
    EXPECT_EQ(named.GetStorageName(), "/somewhere/x.quormol");
}

}  // namespace
