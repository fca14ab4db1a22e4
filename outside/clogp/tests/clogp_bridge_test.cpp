// The cLogP bridge with the logP library beside the test program: its path, computations, model choice,
// training and two threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/logp_model.h"
#include "outside/clogp/crippen_types.h"
#include "outside/clogp/tests/clogp_library.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"
#include "testsupport/test_support.h"

using zq::molecule::createForceFieldRecord;

namespace {

using zq::test::capturedOutput;

std::string bridgeReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct MolDeleter {
    void operator()(MmMolecule* m) const { freeMmMolecule(m); }
};
using MolPtr = std::unique_ptr<MmMolecule, MolDeleter>;

std::string selfPath() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A molecule record from a reference molecule (coordinates do not matter to logP).
MolPtr makeMolecule(const ReferenceMolecule& m) {
    int status = 0;
    MolPtr mol(createMmMolecule(static_cast<int>(m.symbols.size()), 0, "", &status));
    for (size_t i = 0; i < m.symbols.size(); ++i) {
        const double xyz[3] = {static_cast<double>(i), 0.0, 0.0};
        setMmAtom(mol.get(), static_cast<int>(i + 1), atomSymbolToNum(m.symbols[i].c_str()), nullptr, nullptr,
                  xyz, 0);
    }
    for (size_t k = 0; k + 2 < m.bonds.size(); k += 3)
        setMmBond(mol.get(), m.bonds[k], m.bonds[k + 1], m.bonds[k + 2]);
    return mol;
}

ReferenceMolecule ethanol() {
    ReferenceMolecule m;
    m.symbols = {"C", "C", "O", "H", "H", "H", "H", "H", "H"};
    m.bonds = {1, 2, 1, 2, 3, 1, 1, 4, 1, 1, 5, 1, 1, 6, 1, 2, 7, 1, 2, 8, 1, 3, 9, 1};
    return m;
}

constexpr double kRdkitEthanol = -0.0014;  // RDKit's Crippen MolLogP of ethanol
constexpr double kFloat = 1e-6;            // the library answers in 32-bit reals

class ClogpBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default model is found through the program root, where the build lays data/logP.qvp.
        setProgramFolder(selfPath().c_str());
        setCLogPLibraryPath(nullptr);
    }
    void TearDown() override { setCLogPLibraryPath(nullptr); }
    zq::test::MessageCapture messages_;
    double compute(MmMolecule* mol, int level, int* status, double* error = nullptr) {
        double out[4];
        *status = calcCLogP(mol, nullptr, 0, level, &out[0], &out[1], &out[2], &out[3]);
        EXPECT_EQ(out[2], kLogPNotComputed);
        EXPECT_EQ(out[3], kLogPNotComputed);
        if (error) *error = out[1];
        return out[0];
    }
};

TEST_F(ClogpBridge, LibraryPathIsBesideTheModuleThatHoldsTheBridge) {
    const std::string self = selfPath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    // Code linked into a program: the program's own folder, whatever it was started as.
    EXPECT_EQ(moduleFolderOf(reinterpret_cast<const void*>(&selfPath)), folder);
    EXPECT_EQ(clogpLibraryPath(), folder + "libclogp.so");
    // Code of a shared library: that library's folder.
    void* lib = dlopen(clogpLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(moduleFolderOf(dlsym(lib, "initModel")), folder);
    EXPECT_EQ(loadCLogPLibrary(), 0);
}

TEST_F(ClogpBridge, EthanolMatchesRdkitAndPrintsItsResult) {
    MolPtr mol = makeMolecule(ethanol());
    int status = -1;
    double error = 0.0;
    const double value = compute(mol.get(), 1, &status, &error);
    ASSERT_EQ(status, 0) << capturedOutput();
    EXPECT_NEAR(value, kRdkitEthanol, kFloat);
    EXPECT_NEAR(error, 0.677, kFloat);
    EXPECT_EQ(capturedOutput(), "  cLogP results:\n    from dll:       -0.0014 +-       0.6770   0\n\n");
    capturedOutput().clear();
    EXPECT_NEAR(compute(mol.get(), 0, &status), kRdkitEthanol, kFloat);
    EXPECT_EQ(capturedOutput(), "");
    capturedOutput().clear();
    compute(mol.get(), 4, &status);
    EXPECT_NE(capturedOutput().find("  logD atom   3   O3 )'O' '' ''\n"), std::string::npos)
        << capturedOutput();
    EXPECT_NE(capturedOutput().find("  logD bond 'C2' 'O3' 1\n"), std::string::npos);

    // Other force fields: the message and nothing computed.
    mol->options.forceFieldCode = 20;
    capturedOutput().clear();
    EXPECT_EQ(compute(mol.get(), 1, &status), kLogPNotComputed);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(capturedOutput(), "ClogP can only be calculated with MMFF94 atom types\n");
}

// Ethanol typed with MMFF94, its record attached to the molecule as after an optimisation: the atoms go to
// the library with their element, the name of their type from the type-name list (type 1 is "CR", type 6
// "-O-") and their own label as the description ("CH3R", "OR").
TEST_F(ClogpBridge, AtomsGoToTheLibraryWithTheirMmffTypeNames) {
    zq::test::SuiteMolecule m;
    m.name = "ethanol";
    m.element = {6, 6, 8, 1, 1, 1, 1, 1, 1};
    m.xyz = {0.0,  0.0,   0.0,  1.52,  0.0,  0.0,   1.98, 1.35, 0.0,   -0.38, -1.02, 0.0,  -0.38, 0.51,
             0.89, -0.38, 0.51, -0.89, 1.90, -0.51, 0.89, 1.90, -0.51, -0.89, 2.95,  1.35, 0.0};
    m.bondA = {1, 2, 1, 1, 1, 2, 2, 3};
    m.bondB = {2, 3, 4, 5, 6, 7, 8, 9};
    m.bondOrder = {1, 1, 1, 1, 1, 1, 1, 1};
    const zq::test::SuiteSetup typed = zq::test::setUpSuiteMolecule(m, false);
    ASSERT_EQ(typed.status, 0);
    MmMolecule* mol = typed.mol.get();
    MmForceField* ff = createForceFieldRecord(mol);
    ASSERT_NE(ff, nullptr);
    mol->forceField.reset(ff);
    ff->nAtoms = typed.ff->nAtoms;
    ff->atomType = typed.ff->atomType;
    ff->typeLabel = typed.ff->typeLabel;

    int status = -1;
    EXPECT_NEAR(compute(mol, 3, &status), kRdkitEthanol, kFloat);  // the stand-in types atoms itself
    EXPECT_EQ(status, 0) << capturedOutput();
    for (const char* line :
         {"  logD atom   1   C1 )'C' 'CR' 'CH3R'\n", "  logD atom   3   O3 )'O' '-O-' 'OR'\n",
          "  logD atom   4   H4 )'H' 'HC' 'HC'\n", "  logD atom   9   H9 )'H' 'HOR' 'HOR'\n"})
        EXPECT_NE(capturedOutput().find(line), std::string::npos) << line << capturedOutput();
}

// A bond the library refuses gives no value (status 4, results left not computed), where a value of 0.0
// used to be reported as computed.
TEST_F(ClogpBridge, RefusedBondGivesNoValue) {
    ReferenceMolecule m = ethanol();
    m.bonds[2] = 4;
    MolPtr mol = makeMolecule(m);
    int status = -1;
    EXPECT_EQ(compute(mol.get(), 1, &status), kLogPNotComputed);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(capturedOutput(), " Error seting bond types 'bond 1-2 has order 4 (1, 2, 3 or 5)'\n");
}

TEST_F(ClogpBridge, ModelChoice) {
    MolPtr mol = makeMolecule(ethanol());
    EXPECT_EQ(setCLogPModel("#", 1), 2);
    EXPECT_EQ(capturedOutput(), "Not reparametering the LogD model\n");
    // "-" without a user database falls back to the default model in logP mode.
    EXPECT_EQ(setCLogPModel("-", 1), 0);
    int status = -1;
    EXPECT_NEAR(compute(mol.get(), 0, &status), kRdkitEthanol, kFloat);
    capturedOutput().clear();
    EXPECT_EQ(setCLogPModel("/nonexistent/model.qvp", 0), 3);
    EXPECT_EQ(capturedOutput(),
              " Error initializing cLogP model\n   > cannot open '/nonexistent/model.qvp': No such file or "
              "directory\n");
    EXPECT_EQ(setCLogPModel("", 0), 1);
}

// A user model that is there but cannot be used (not a model, a non-finite or out-of-range value, not a
// regular file) is reported with the reason and refused; the default model then computes, and only with
// that message. A good user model is taken without a word.
TEST_F(ClogpBridge, UnusableUserModelIsReportedAndRefused) {
    const std::string model = bridgeReadText(jobFilePath("LOGP0"));
    const size_t c1 = model.find("TYPE C1 ");
    ASSERT_NE(c1, std::string::npos);
    const auto replaced = [&](const std::string& with) {
        std::string text = model;
        text.replace(c1, text.find('\n', c1) - c1, with);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;  // empty: a FIFO
        std::string reason;
    };
    const Case kCases[] = {
        {"garbage",
         "\x7f"
         "ELF not a model\n",
         "line 1: not a LOGP0 model"},
        {"nan", replaced("TYPE C1 nan 0.1441"), "bad number 'nan'"},
        {"huge", replaced("TYPE C1 0.1441 1e300"), "bad number '1e300'"},
        {"fifo", "", "not a regular file"},
        {"good", model, ""},
    };
    MolPtr mol = makeMolecule(ethanol());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        zq::test::TempDir dir("zq_userlogp");
        ASSERT_EQ(mkdir((dir / "bin").c_str(), 0700), 0);
        setProgramFolder((dir / "bin/ZQMech").c_str());
        writeFile(jobFilePath("LOGP0"), model);
        const std::string user = jobFilePath("LOGPU");
        ASSERT_EQ(user, dir / "userLogP.qvp");
        if (c.text.empty()) {
            ASSERT_EQ(mkfifo(user.c_str(), 0600), 0);
        } else {
            writeFile(user, c.text);
        }
        setCLogPLibraryPath(nullptr);  // the models are read again
        capturedOutput().clear();
        int status = -1;
        EXPECT_NEAR(compute(mol.get(), 0, &status), kRdkitEthanol, kFloat);
        EXPECT_EQ(status, 0);
        if (c.reason.empty()) {
            EXPECT_EQ(capturedOutput(), "");
        } else {
            EXPECT_EQ(capturedOutput().rfind(" Error opening user LogP database:\n   > ", 0), 0u)
                << capturedOutput();
            EXPECT_NE(capturedOutput().find(c.reason), std::string::npos) << capturedOutput();
            EXPECT_NE(capturedOutput().find(" The user logP model '" + user +
                                            "' is refused; the default model is used\n"),
                      std::string::npos)
                << capturedOutput();
        }
    }
    setProgramFolder(selfPath().c_str());
}

// STARTMODEL binds the library itself; molecules computed while building train the model; WRITE waits for
// BUILDMODEL; the trained model written and named again predicts what it did.
TEST_F(ClogpBridge, TrainingRecoversShiftsAndWrittenModelPredictsTheSame) {
    std::vector<ReferenceMolecule> mols = readReference(ZQ_CLOGP_TEST_DATA "/crippen_reference.txt");
    mols.resize(412);  // cdk2 and egfr
    EXPECT_EQ(startCLogPModel(), 0);
    capturedOutput().clear();
    EXPECT_EQ(writeCLogPmodel("/tmp/never-written.qvp"), 2);
    EXPECT_EQ(capturedOutput(), " now temporary model to save 1\n");
    capturedOutput().clear();
    EXPECT_EQ(buildCLogPModel(), 1);  // no training molecules yet
    EXPECT_NE(capturedOutput().find("no training molecules"), std::string::npos);

    // Targets: the computed logP plus 0.3 per aromatic CH carbon and -0.4 per aromatic nitrogen, with noise.
    constexpr double kShiftC18 = 0.3, kShiftN11 = -0.4, kNoise = 0.05, kRecover = 0.03;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, kNoise);
    const int c18 = clogp::typeIndex("C18"), n11 = clogp::typeIndex("N11");
    std::vector<MolPtr> records;
    for (const ReferenceMolecule& m : mols) {
        clogp::MolGraph g;
        for (const std::string& s : m.symbols) g.element.push_back(clogp::atomicNumber(s.c_str()));
        for (size_t k = 0; k + 2 < m.bonds.size(); k += 3)
            g.bonds.push_back({m.bonds[k] - 1, m.bonds[k + 1] - 1, m.bonds[k + 2]});
        int counts[2] = {0, 0};
        for (int t : clogp::assignTypes(g)) {
            counts[0] += t == c18;
            counts[1] += t == n11;
        }
        setCLogPTrainValue(m.rdkitLogP + kShiftC18 * counts[0] + kShiftN11 * counts[1] + noise(random));
        records.push_back(makeMolecule(m));
        int status = -1;
        compute(records.back().get(), 0, &status);
        ASSERT_EQ(status, 0);
    }
    capturedOutput().clear();
    ASSERT_EQ(buildCLogPModel(), 0) << capturedOutput();
    ASSERT_EQ(setCLogPModel("#", 1), 0);
    std::vector<double> trained;
    for (size_t k = 0; k < records.size(); k += 40) {
        int status = -1;
        trained.push_back(compute(records[k].get(), 0, &status));
    }
    const std::string path =
        std::filesystem::temp_directory_path() / ("bridge_fit_" + std::to_string(getpid()));
    ASSERT_EQ(writeCLogPmodel(path.c_str()), 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto shift = [&](const char* type) {
        const std::string s = text.str();
        std::istringstream line(s.substr(s.find(std::string("TYPE ") + type + " ")));
        std::string key, name;
        double logP = 0.0, logD = 0.0;
        line >> key >> name >> logP >> logD;
        return logD - logP;
    };
    EXPECT_NEAR(shift("C18"), kShiftC18, kRecover);
    EXPECT_NEAR(shift("N11"), kShiftN11, kRecover);

    ASSERT_EQ(setCLogPModel(path.c_str(), 1), 0);
    for (size_t k = 0, j = 0; k < records.size(); k += 40, ++j) {
        int status = -1;
        EXPECT_NEAR(compute(records[k].get(), 0, &status), trained[j], kFloat);
    }
    std::filesystem::remove(path);
    // A write that fails reports it (it used to answer 0).
    capturedOutput().clear();
    EXPECT_EQ(writeCLogPmodel("/nonexistent/dir/model.qvp"), 3);
    EXPECT_EQ(capturedOutput().rfind(" Error generating new logP model\n   > cannot write", 0), 0u)
        << capturedOutput();
}

// Two threads computing at once get the values one thread gets.
TEST_F(ClogpBridge, TwoThreadsGiveTheSerialValues) {
    std::vector<ReferenceMolecule> mols = readReference(ZQ_CLOGP_TEST_DATA "/crippen_reference.txt");
    mols.resize(200);
    std::vector<MolPtr> records;
    for (const ReferenceMolecule& m : mols) records.push_back(makeMolecule(m));
    auto run = [&](size_t first, std::vector<double>* out) {
        for (size_t k = first; k < records.size(); k += 2) {
            double v[4];
            calcCLogP(records[k].get(), nullptr, 0, 0, &v[0], &v[1], &v[2], &v[3]);
            out->push_back(v[0]);
        }
    };
    std::vector<double> serial0, serial1, parallel0, parallel1;
    run(0, &serial0);
    run(1, &serial1);
    std::thread t0(run, 0, &parallel0), t1(run, 1, &parallel1);
    t0.join();
    t1.join();
    EXPECT_EQ(parallel0, serial0);
    EXPECT_EQ(parallel1, serial1);
    for (size_t k = 0; k < serial0.size(); ++k) EXPECT_NEAR(serial0[k], mols[2 * k].rdkitCleared, 0.01);
}

}  // namespace
