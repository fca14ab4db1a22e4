// The engine input of the builder's molecules: the mechanics input reader takes back the same elements,
// coordinates, bonds with their orders, labels and charge hints; the bytes are stable; ZQMech runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/molecule/molecule.h"
#include "core/molecule/tests/cpk_sasa.h"
#include "core/molecule/tests/test_molecules.h"
#include "core/storage/storage.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/properties/cpk_volume.h"
#include "runtime/vdw_radii.h"
#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

using zq::properties::calcCpkVolumeArea;

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr double kCoordTol = 1e-9;  // Å: nine decimals written

std::string EngineInput(const CMolecule& m) {
    CStream s;
    s.fopen();
    CMsgStack msgs;
    EXPECT_TRUE(m.PutToQVInput(s, msgs));
    return s.GetString();
}

MmMoleculePtr Read(const std::string& text, char* title) {
    std::string copy = text;
    FILE* f = fmemopen(copy.data(), copy.size(), "r");
    int32_t status = -1;
    MmMoleculePtr mol(zq::molecule_io::readMmFile(f, nullptr, title, 0, &status));
    std::fclose(f);
    EXPECT_EQ(status, 0);
    return mol;
}

std::string LabelOf(const MmMolecule& mol, int i) {
    const char* p = mol.atomLabels.data() + static_cast<size_t>(i) * static_cast<size_t>(mol.labelWidth);
    return std::string(p, strnlen(p, static_cast<size_t>(mol.labelWidth)));
}

// The label as the writer gives it: trimmed, control characters blank, at most 31 bytes.
std::string Written(const std::string& label) {
    std::string t = label;
    Trim(t);
    return t.substr(0, 31);
}

TEST(EngineInput, TheInputReaderTakesBackTheMolecule) {
    for (auto& built : zq::test::PaletteMolecules()) {
        SCOPED_TRACE(built.name);
        const CMolecule& m = *built.mol;
        const std::string text = EngineInput(m);
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            EXPECT_LT(end - start, 130u);
        }
        EXPECT_EQ(text.find("\nC "), std::string::npos);
        char title[zq::molecule_io::kTitleBufferSize] = "";
        MmMoleculePtr mol = Read(text, title);
        ASSERT_TRUE(mol);
        const int heavy = static_cast<int>(m.NumberOfAtoms());
        const int hydrogens = static_cast<int>(m.NumberOfOpenValences());
        ASSERT_EQ(mol->nAtoms, heavy + hydrogens);
        EXPECT_EQ(mol->totalCharge, const_cast<CMolecule&>(m).GetCalculations().GetCharge());
        for (int i = 0; i < heavy + hydrogens; ++i) {
            const bool atom = i < heavy;
            const Vec3& p = atom ? m.GetAtom(i)->GetPosition() : m.GetOpenValence(i - heavy)->GetEnd();
            EXPECT_EQ(mol->atomicNumber[i], atom ? m.GetAtom(i)->GetNumber() : 1) << i;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(mol->coords[3 * i + k], p[k], kCoordTol) << i;
            const std::string label = atom ? m.GetAtom(i)->GetLabel() : m.GetOpenValence(i - heavy)->GetLabel();
            EXPECT_EQ(LabelOf(*mol, i), Written(label)) << i;
            const CFraction q = atom ? m.GetAtom(i)->GetFormalCharge() : CFraction();
            EXPECT_EQ(mol->atomHints[i], q.IsSet() ? -5000 - 360 * q.numerator : 0) << i;
        }
        ASSERT_EQ(mol->bondCount, static_cast<int>(m.NumberOfBonds()) + hydrogens);
        for (size_t b = 0; b < m.NumberOfBonds(); ++b) {
            const CLink* link = m.GetBond(b);
            const MmBond& got = mol->bonds[b];
            EXPECT_EQ(std::minmax(got.atomA, got.atomB),
                      std::minmax(m.IndexOf(link->GetCenterA()), m.IndexOf(link->GetB())));
            EXPECT_EQ(got.order, link->GetType() == kBondGeneric ? kBondSingle : link->GetType());
        }
        for (int h = 0; h < hydrogens; ++h) {
            const MmBond& got = mol->bonds[m.NumberOfBonds() + static_cast<size_t>(h)];
            EXPECT_EQ(std::minmax(got.atomA, got.atomB),
                      std::minmax(m.IndexOf(m.GetOpenValence(h)->GetCenterA()), heavy + h));
        }
        // The same molecule, the same bytes: the checksum the analysis compares is stable.
        const std::string again = EngineInput(m);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())),
                  crc32(0, reinterpret_cast<const Bytef*>(again.data()), static_cast<uInt>(again.size())));
    }
}

TEST(EngineInput, LongKeywordLinesAndTitlesStayReadable) {
    CMolecule m;
    m.AddAtom(8, {0, 0, 0}, "O1");
    m.SetName(std::string(200, 'x') + "\r\nline two");
    // "C" and a blank first would mark a keyword block that goes on into the title.
    std::string keywords = "C OPT";
    for (int lines : {1, 3}) {
        SCOPED_TRACE(lines);
        m.GetCalculations().SetKeywords(keywords);
        const std::string text = EngineInput(m);
        EXPECT_EQ(std::count(text.begin(), text.begin() + text.find("xxx"), '\n'), lines);
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            EXPECT_LT(end - start, 130u);
        }
        char title[zq::molecule_io::kTitleBufferSize] = "";
        MmMoleculePtr mol = Read(text, title);
        ASSERT_TRUE(mol);
        EXPECT_EQ(mol->nAtoms, 1);
        EXPECT_EQ(std::string(title).substr(0, 10), "xxxxxxxxxx");
        for (int i = 0; i < 30; ++i) keywords += " PRINTLEV=1";
    }
    // A coordinate the engine would refuse is refused here with a message.
    m.GetAtom(0)->SetPosition({2e6, 0, 0});
    CStream s;
    s.fopen();
    CMsgStack msgs;
    EXPECT_FALSE(m.PutToQVInput(s, msgs));
    EXPECT_EQ(msgs.GetSize(), 1u);
}

// The engine's reader and the builder's take or refuse a charge line alike, and take the same numbers: the
// water job the builder reads back is the one the engine ran.
TEST(EngineInput, BothReadersReadTheChargeLineAlike) {
    struct Case {
        const char* line;
        bool read;
        int charge, multiplicity;
    };
    const Case kCases[] = {
        {"0 1", true, 0, 1},          {"  -1   2", true, -1, 2},   {"+2 1", true, 2, 1},
        {"", true, 0, 1},             {"2", true, 2, 1},          {"2.0 1", false, 0, 0},
        {"\u22122 1", false, 0, 0},   {"0 1 singlet", false, 0, 0}, {"0 0", false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string(" OPT\nwater\n") + c.line +
                                 "\n  8 0.0 0.0 0.0\n  1 0.96 0.0 0.0\n  1 -0.24 0.93 0.0\nENDCART\n#ENDMOLE\n";
        std::string copy = text;
        FILE* f = fmemopen(copy.data(), copy.size(), "r");
        ASSERT_NE(f, nullptr);
        int32_t status = -1;
        char title[zq::molecule_io::kTitleBufferSize];
        MmMoleculePtr engine(zq::molecule_io::readMmFile(f, nullptr, title, 0, &status));
        std::fclose(f);
        CMolecule builder;
        CMsgStack msgs;
        const bool builderRead = builder.GetFromQVInput(text, msgs);
        EXPECT_EQ(engine != nullptr, c.read);
        EXPECT_EQ(builderRead, c.read);
        if (engine && builderRead) {
            EXPECT_EQ(engine->totalCharge, c.charge);
            EXPECT_EQ(engine->multiplicity, c.multiplicity);
            EXPECT_EQ(builder.GetCalculations().GetCharge(), c.charge);
            EXPECT_EQ(builder.GetCalculations().GetMultiplicity(), c.multiplicity);
        }
    }
}

// A NUL byte or a carriage return inside a number: the engine's reader refuses the NUL byte and ends the line
// at the carriage return, so both refuse the text; the builder's named the line's first number alone before
// ("-1<NUL>.9" opened as x = -1, "1<NUL> 2" as charge 1, multiplicity 1).
TEST(EngineInput, BothReadersRefuseANulOrCarriageReturnInsideANumber) {
    using namespace std::string_literals;
    const auto water = [](const std::string& charge, const std::string& x) {
        return " OPT\nwater\n" + charge + "\n  8 " + x +
               " 0.0 0.0\n  1 0.96 0.0 0.0\n  1 -0.24 0.93 0.0\nENDCART\n#ENDMOLE\n";
    };
    struct Case {
        std::string text;
        bool read;
        const char* builderSays;
    };
    const Case kCases[] = {
        {water("0 1", "-1.9"), true, ""},
        {water("0 1", "-1\0.9"s), false, "line 4: it holds a NUL byte"},
        {water("1\0 2"s, "-1.9"), false, "line 3: it holds a NUL byte"},
        {water("0 1", "-1\r.9"), false, "line 4: it holds a carriage return inside it"},
        {water("0\r1", "-1.9"), false, "line 3: it holds a carriage return inside it"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        std::string copy = c.text;
        FILE* f = fmemopen(copy.data(), copy.size(), "r");
        ASSERT_NE(f, nullptr);
        int32_t status = -1;
        char title[zq::molecule_io::kTitleBufferSize];
        MmMoleculePtr engine(zq::molecule_io::readMmFile(f, nullptr, title, 0, &status));
        std::fclose(f);
        CMolecule builder;
        CMsgStack msgs;
        EXPECT_EQ(engine != nullptr, c.read);
        EXPECT_EQ(builder.GetFromQVInput(c.text, msgs), c.read);
        if (c.read) {
            EXPECT_DOUBLE_EQ(builder.GetAtom(0)->GetPosition()[0], -1.9);
        } else {
            ASSERT_EQ(msgs.GetSize(), 1u);
            EXPECT_NE(msgs.GetText(0).find(c.builderSays), std::string::npos) << msgs.GetText(0);
            EXPECT_EQ(builder.NumberOfAtoms(), 0u);
        }
    }
}

TEST(EngineInput, ZQMechRunsASinglePointOnIt) {
    for (auto& built : zq::test::PaletteMolecules()) {
        SCOPED_TRACE(built.name);
        TempDir dir("zq_engine_input");
        writeFile(dir / "input.cur", EngineInput(*built.mol));
        zq::test::ChildProcess child = zq::test::spawnChild(
            {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?mol", "-u", "-i", "input.cur", "-o", "output"});
        const int status = zq::test::finishChild(child);
        const std::string output = readFile(dir / "output");
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("MMFF94"), std::string::npos) << output;
    }
}

// A frozen-atom optimisation of a molecule the builder made: the engine moves the frozen atom behind the
// others while it works, and the results come back to the builder's atoms in the builder's order.
TEST(EngineInput, FrozenAtomResultsComeBackInTheBuildersOrder) {
    CMolecule m;
    CCenter* c1 = m.AddAtom(6, {-1.2, 0.05, 0.0}, "C1");
    CCenter* c2 = m.AddAtom(6, {0.3, -0.1, 0.05}, "C2");
    CCenter* o = m.AddAtom(8, {0.85, 1.2, 0.0}, "O3");
    m.AddBond(c1, c2);
    m.AddBond(c2, o);
    m.AddOpenValence(c1, {-1.6, 1.1, 0.1}, "H4");
    m.AddOpenValence(c1, {-1.6, -0.5, 0.9}, "H5");
    m.AddOpenValence(c1, {-1.6, -0.4, -0.95}, "H6");
    m.AddOpenValence(c2, {0.7, -0.65, 0.95}, "H7");
    m.AddOpenValence(c2, {0.65, -0.7, -0.8}, "H8");
    m.AddOpenValence(o, {1.85, 1.1, 0.05}, "H9");
    std::string input = EngineInput(m);
    input.replace(0, input.find('\n'), "OPT MMFF94 FREEZE=1");
    const size_t end = input.find("#ENDMOLE");
    ASSERT_NE(end, std::string::npos) << input;
    input.insert(end, "FROZEN\n 1\nENDFROZEN\n");

    TempDir dir("zq_engine_input");
    const std::string folder = dir / "ZQ1";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/_quorvel", "");
    writeFile(folder + "/input.cur", input);
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_MECH_PROGRAM, "*PATH*" + folder + "/?NAME?mol", "-u", "-i", "input.cur", "-o", "output"});
    ASSERT_EQ(zq::test::finishChild(child), 0) << readFile(folder + "/output");

    CFileHandle handle;
    CMsgStack msgs;
    ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
    ASSERT_EQ(m.ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
    constexpr double kArchived = 1e-6;  // Å: the archive's bohr values read back
    const Vec3 frozen = c1->GetPosition();
    EXPECT_NEAR(frozen[0], -1.2, kArchived);
    EXPECT_NEAR(frozen[1], 0.05, kArchived);
    EXPECT_NEAR(frozen[2], 0.0, kArchived);
    // The free atoms took the optimised geometry: the distorted CH2 carbon moves by about 0.1 Å, and its
    // bond to the oxygen keeps a C-O length.
    auto distance = [](const Vec3& a, const Vec3& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
    };
    EXPECT_GT(distance(c2->GetPosition(), {0.3, -0.1, 0.05}), 0.05);
    EXPECT_NEAR(distance(c2->GetPosition(), o->GetPosition()), 1.42, 0.03);
}

// The shipped molecule folders: their "input" is what the core writes for their "model" today, and the
// engine runs it.
TEST(EngineInput, ShippedFoldersHoldTheirOwnInputAndRun) {
    for (const char* folder : {"Tutorials/Ethanol.quormol", "Problems/Benzene.quormol", "Examples/1CRN.quormol"}) {
        SCOPED_TRACE(folder);
        const std::string path = std::string(ZQ_DATA_FOLDER) + "/" + folder;
        CFileHandle h;
        CMsgStack msgs;
        ASSERT_EQ(h.Open(path, "r", 0, msgs), CFileHandle::kOpened);
        CMolecule m;
        ASSERT_EQ(m.GetFromStorage(h, msgs), 1);
        const std::string input = readFile(path + "/input");
        EXPECT_EQ(EngineInput(m), input);
        TempDir dir("zq_engine_input");
        writeFile(dir / "input.cur", input);
        zq::test::ChildProcess child = zq::test::spawnChild(
            {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?mol", "-u", "-i", "input.cur", "-o", "output"});
        EXPECT_EQ(zq::test::finishChild(child), 0) << readFile(dir / "output");
    }
}

// Water, methanol and formaldehyde as the palette builds them, and the drug set: the core's CPK values
// through ZQMin equal the engine's, computed as its conformer output does (calcCpkVolumeArea with the
// engine's radii) on the atoms its input reader takes back from the core's engine input.
std::unique_ptr<CMolecule> SmallMolecule(const char* name) {
    auto m = std::make_unique<CMolecule>();
    const std::string n = name;
    if (n == "water") {
        CCenter* o = m->AddAtom(8, {0, 0, 0.1173}, "O1");
        m->AddOpenValence(o, {0, 0.7572, -0.4692}, "H2");
        m->AddOpenValence(o, {0, -0.7572, -0.4692}, "H3");
    } else if (n == "methanol") {
        CCenter* c = m->AddAtom(6, {-0.0469, 0.6631, 0.0}, "C1");
        CCenter* o = m->AddAtom(8, {-0.0469, -0.7569, 0.0}, "O2");
        m->AddBond(c, o);
        m->AddOpenValence(c, {-1.0826, 1.0122, 0.0}, "H3");
        m->AddOpenValence(c, {0.4421, 1.0857, 0.8829}, "H4");
        m->AddOpenValence(c, {0.4421, 1.0857, -0.8829}, "H5");
        m->AddOpenValence(o, {0.8690, -1.0547, 0.0}, "H6");
    } else {  // formaldehyde
        CCenter* c = m->AddAtom(6, {0, 0, -0.5297}, "C1");
        CCenter* o = m->AddAtom(8, {0, 0, 0.6797}, "O2");
        m->AddBond(c, o, kBondDouble);
        m->AddOpenValence(c, {0, 0.9401, -1.1089}, "H3");
        m->AddOpenValence(c, {0, -0.9401, -1.1089}, "H4");
    }
    return m;
}

TEST(EngineInput, CpkValuesEqualTheEngines) {
    ASSERT_EQ(setenv("ZQ_INSTALL_PATH", ZQ_BUILD_ROOT, 1), 0);
    std::vector<std::pair<std::string, std::unique_ptr<CMolecule>>> molecules;
    for (const char* n : {"water", "methanol", "formaldehyde"}) molecules.emplace_back(n, SmallMolecule(n));
    for (const std::string& n : zq::test::SasaMolecules()) {
        auto m = std::make_unique<CMolecule>();
        zq::test::ReadSasa(std::string(ZQ_TEST_DATA) + "/cpk_sasa", n, *m);
        molecules.emplace_back(n, std::move(m));
    }
    double radii[kVdwRadiusCount] = {};
    const int count = kVdwRadiusCount;
    getRegVdwRadii(radii, &count);
    for (auto& [name, m] : molecules) {
        SCOPED_TRACE(name);
        ASSERT_GT(m->NumberOfAtoms(), 0u);
        double volume = 0, area = 0;
        ASSERT_TRUE(m->GetCPKVolumeArea(volume, area));
        char title[zq::molecule_io::kTitleBufferSize] = "";
        MmMoleculePtr mol = Read(EngineInput(*m), title);
        ASSERT_TRUE(mol);
        const int n = mol->nAtoms;
        std::vector<double> atomAreas(static_cast<size_t>(n)), atomVolumes(static_cast<size_t>(n));
        double engineVolume = 0, engineArea = 0;
        ASSERT_EQ(calcCpkVolumeArea(&n, mol->coords.data(), mol->atomicNumber.data(), radii + 1, &engineVolume,
                                    &engineArea, atomAreas.data(), atomVolumes.data()),
                  0);
        // The engine reads the nine decimals the input writes; the drug set's coordinates have three.
        EXPECT_NEAR(volume, engineVolume, 1e-7 * engineVolume);
        EXPECT_NEAR(area, engineArea, 1e-7 * engineArea);
        double polar = 0, engineO = 0;
        ASSERT_TRUE(m->GetPolarCPKArea(8, false, polar));
        for (int a = 0; a < n; ++a)
            if (mol->atomicNumber[a] == 8) engineO += atomAreas[static_cast<size_t>(a)];
        EXPECT_NEAR(polar, engineO, 1e-7 * (engineO + 1));
    }
}

}  // namespace
