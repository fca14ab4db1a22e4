// The library's interface: its exports, handles, errors, model texts and training.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "outside/clogp/tests/clogp_library.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A molecule of the reference file handed to the library; its handle.
int32_t feed(const ClogpLibrary& lib, const ReferenceMolecule& m) {
    const int32_t h = lib.initMolecule();
    for (size_t i = 0; i < m.symbols.size(); ++i)
        lib.addAtom(h, static_cast<int32_t>(i + 1), m.symbols[i].c_str(), "", "");
    for (size_t k = 0; k + 2 < m.bonds.size(); k += 3)
        lib.addBond(h, m.bonds[k], m.bonds[k + 1], m.bonds[k + 2]);
    return h;
}

class ClogpApi : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.ok());
        lib.errors();
    }
    ClogpLibrary lib;
};

TEST_F(ClogpApi, ExportsExactlyTheTwelveEntryPoints) {
    FILE* p = popen("nm -D --defined-only '" ZQ_CLOGP_LIBRARY "'", "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string address, kind, name;
        if (words >> address >> kind >> name) names.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    const std::set<std::string> expected = {"initModel",      "getCLogPModel",  "initMolecule",
                                            "addAtom",        "addBond",        "calcLogP",
                                            "deleteMolecule", "deleteModel",    "addMolecule",
                                            "calculateModel", "saveCLogPModel", "getNextError"};
    EXPECT_EQ(names, expected);
}

TEST_F(ClogpApi, HandlesCountFromOneAndAreNeverReused) {
    std::set<int32_t> seen;
    for (int k = 0; k < 5; ++k) {
        const int32_t m = lib.initMolecule();
        EXPECT_GE(m, 1);
        EXPECT_TRUE(seen.insert(m).second);
        lib.deleteMolecule(m);
    }
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    EXPECT_TRUE(seen.insert(model).second);
    // A molecule handle is no model, and a deleted handle is gone.
    const int32_t mol = *seen.begin();
    float answer[4] = {1, 1, 1, 1};
    lib.calcLogP(mol, mol, answer);
    EXPECT_EQ(lib.errors(), (std::vector<std::string>{"no model " + std::to_string(mol),
                                                      "no molecule " + std::to_string(mol)}));
    lib.deleteModel(model);
    lib.deleteModel(model);
    EXPECT_EQ(lib.errors().size(), 1u);
}

TEST_F(ClogpApi, RejectsBadAtomsAndBondsByAnswer) {
    const int32_t m = lib.initMolecule();
    EXPECT_EQ(lib.addAtom(m, 1, "C", "CR", "CR"), nullptr);
    EXPECT_EQ(lib.addAtom(m, 2, "Du", "", ""), nullptr);  // a dummy counts as an atom of no type
    EXPECT_STREQ(lib.addAtom(m, 4, "C", "", ""), "atom 4 out of order (expected 3)");
    EXPECT_STREQ(lib.addAtom(m + 1000, 3, "C", "", ""), ("no molecule " + std::to_string(m + 1000)).c_str());
    EXPECT_EQ(lib.addBond(m, 1, 2, 1), nullptr);
    struct Case {
        int a, b, order;
        const char* error;
    };
    const Case kCases[] = {{1, 3, 1, "bond 1-3 between unknown atoms"},
                           {1, 1, 1, "bond 1-1 between unknown atoms"},
                           {2, 1, 2, "bond 2-1 given twice"},
                           {1, 2, 4, "bond 1-2 has order 4 (1, 2, 3 or 5)"},
                           {1, 2, 0, "bond 1-2 has order 0 (1, 2, 3 or 5)"}};
    for (const Case& c : kCases) EXPECT_STREQ(lib.addBond(m, c.a, c.b, c.order), c.error);
    // Answers are not queued: the next call finds no stale error.
    EXPECT_TRUE(lib.errors().empty());
    lib.deleteMolecule(m);
}

// The engine hands each atom the name of its MMFF94 type and its own label ("CR" and "CH3R", "-O-" and "OR").
// The library takes any names, none included, and types the atoms from elements and bonds: the value does
// not depend on them.
TEST_F(ClogpApi, TypeNamesAreTakenAndLeaveTheValue) {
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    ASSERT_NE(model, 0);
    const char* const kSymbols[] = {"C", "C", "O", "H", "H", "H", "H", "H", "H"};
    const int kBonds[][2] = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}};
    const std::string longName(300, 'N');
    struct Case {
        const char* what;
        const char* names[9];
        const char* descriptions[9];
    };
    const Case kCases[] = {
        {"engine",
         {"CR", "CR", "-O-", "HC", "HC", "HC", "HC", "HC", "HOR"},
         {"CH3R", "CH2R", "OR", "HC", "HC", "HC", "HC", "HC", "HOR"}},
        {"empty", {"", "", "", "", "", "", "", "", ""}, {"", "", "", "", "", "", "", "", ""}},
        {"none", {}, {}},
        {"other spellings",
         {"NC=", "N+=", "C%", "?", "12345678", "1", longName.c_str(), " ", "CB"},
         {"NC=C", "N+=C", "C%", "", "", "", longName.c_str(), "", ""}},
    };
    float first = 0.0f;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const int32_t m = lib.initMolecule();
        for (int32_t i = 0; i < 9; ++i)
            EXPECT_EQ(lib.addAtom(m, i + 1, kSymbols[i], c.names[i], c.descriptions[i]), nullptr);
        for (const auto& b : kBonds) EXPECT_EQ(lib.addBond(m, b[0], b[1], 1), nullptr);
        float answer[4] = {};
        lib.calcLogP(model, m, answer);
        EXPECT_TRUE(lib.errors().empty());
        lib.deleteMolecule(m);
        if (&c == kCases) first = answer[0];
        EXPECT_EQ(answer[0], first);
    }
    EXPECT_NEAR(first, -0.0014, 1e-6);  // RDKit's Crippen MolLogP of ethanol
    lib.deleteModel(model);
}

TEST_F(ClogpApi, ModelTextsAndFiles) {
    const std::string text = readText(ZQ_CLOGP_MODEL);
    const int32_t fromText = lib.initModel(text.c_str());
    EXPECT_NE(fromText, 0);
    EXPECT_TRUE(lib.errors().empty());

    struct Case {
        std::string text, error;
    };
    const std::string body = text.substr(text.find("SIGMA"));
    const std::string kRange = " (a finite value of at most 1000 in size)";
    const Case kCases[] = {
        {"LOGP0\nSIGMA 1 1\nEND\n", "model text: atom type 'C1' missing"},
        {"LOGP0\n" + body + "TYPE C1 1 1\n", "model text: line 77: text after END"},
        {"LOGP0\nTYPE Xx 1 1\n", "model text: line 2: unknown atom type 'Xx'"},
        {"LOGP0\nSIGMA 1 nan\n", "model text: line 2: bad number 'nan'" + kRange},
        {"LOGP0\nSIGMA inf 1\n", "model text: line 2: bad number 'inf'" + kRange},
        {"LOGP0\nLOGD_INTERCEPT 1e309\n", "model text: line 2: bad number '1e309'" + kRange},
        // Finite but beyond any contribution: 60 such atoms would overflow the 32-bit answer.
        {"LOGP0\nTYPE C1 1e37 0\n", "model text: line 2: bad number '1e37'" + kRange},
        {"LOGP0\nTYPE C1 0.1 -1000.5\n", "model text: line 2: bad number '-1000.5'" + kRange},
        {"LOGP0\nSIGMA 1\n", "model text: line 2: wrong number of values"},
        {"LOGP0\nWEIGHT 1\n", "model text: line 2: unknown entry 'WEIGHT'"},
        {"/nonexistent/logP.qvp", "cannot open '/nonexistent/logP.qvp': No such file or directory"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(lib.initModel(c.text.c_str()), 0) << c.error;
        EXPECT_EQ(lib.errors(), std::vector<std::string>{c.error});
    }
    // A missing user database is no error; a present one loads like a model.
    EXPECT_EQ(lib.getCLogPModel("/nonexistent/userLogP.qvp"), 0);
    EXPECT_TRUE(lib.errors().empty());
    EXPECT_NE(lib.getCLogPModel(ZQ_CLOGP_MODEL), 0);
    // The largest magnitude allowed is read.
    std::string edge = text;
    const size_t c1 = edge.find("TYPE C1 ");
    edge.replace(c1, edge.find('\n', c1) - c1, "TYPE C1 -1000 1000");
    EXPECT_NE(lib.initModel(edge.c_str()), 0);
    EXPECT_TRUE(lib.errors().empty());
}

// A FIFO under a model's name is refused at once instead of waiting for a writer for ever.
TEST_F(ClogpApi, ModelThatIsNotARegularFileIsRefused) {
    const std::string fifo =
        std::filesystem::temp_directory_path() / ("clogp_fifo_" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(lib.getCLogPModel(fifo.c_str()), 0);
    EXPECT_EQ(lib.errors(), std::vector<std::string>{"cannot open '" + fifo + "': not a regular file"});
    std::filesystem::remove(fifo);
}

// Training values beyond the model's range, and fits that would leave it, are refused: the model stays
// as it was.
TEST_F(ClogpApi, TrainingOutsideTheModelsRangeIsRefused) {
    const std::vector<ReferenceMolecule> mols = readReference(ZQ_TEST_DATA "/crippen_reference.txt");
    ASSERT_GE(mols.size(), 3u);
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    ASSERT_NE(model, 0);
    const int32_t h = feed(lib, mols[0]);
    for (float v : {1e30f, -1001.0f, std::numeric_limits<float>::infinity()}) {
        lib.addMolecule(model, h, v);
        EXPECT_EQ(lib.errors(),
                  std::vector<std::string>{"training value is not a number within the model's range"});
    }
    lib.deleteMolecule(h);
    // Every molecule of negative logP given the largest value allowed: the unpenalised intercept of the
    // fit has to pass the range, and the fit is refused with the model unchanged.
    std::vector<int32_t> handles;
    for (const ReferenceMolecule& m : mols) {
        const int32_t k = feed(lib, m);
        float value[4];
        lib.calcLogP(model, k, value);
        if (value[0] < -0.5f) {
            lib.addMolecule(model, k, 1000.0f);
            handles.push_back(k);
        } else {
            lib.deleteMolecule(k);
        }
    }
    ASSERT_GE(handles.size(), 10u);
    ASSERT_TRUE(lib.errors().empty());
    lib.calculateModel(model);
    EXPECT_EQ(lib.errors(), std::vector<std::string>{"cannot fit model " + std::to_string(model) +
                                                     ": the fit gives values beyond the model's range"});
    float logP[4];
    lib.calcLogP(model, handles[0], logP);
    EXPECT_EQ(logP[1], logP[0]);  // the logD column is still the published one
    for (int32_t k : handles) lib.deleteMolecule(k);
}

TEST_F(ClogpApi, ErrorsAreQueuedPerThread) {
    lib.deleteModel(-5);
    std::vector<std::string> other;
    std::thread t([&] {
        lib.deleteMolecule(-6);
        other = lib.errors();
    });
    t.join();
    EXPECT_EQ(other, std::vector<std::string>{"no molecule -6"});
    EXPECT_EQ(lib.errors(), std::vector<std::string>{"no model -5"});
}

// Targets made from the published contributions plus known shifts of a few types, with noise: the refit
// recovers the shifts, and the saved model predicts what the fitted one does.
TEST_F(ClogpApi, TrainingRecoversShiftsAndSavedModelsPredictTheSame) {
    const std::vector<ReferenceMolecule> mols = readReference(ZQ_TEST_DATA "/crippen_reference.txt");
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    ASSERT_NE(model, 0);
    lib.calculateModel(model);
    EXPECT_EQ(lib.errors(), std::vector<std::string>{"cannot fit model " + std::to_string(model) +
                                                     ": no training molecules"});

    const std::string text = readText(ZQ_CLOGP_MODEL);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    // Shifts of the aromatic CH carbon, the aromatic nitrogen and the hydroxyl oxygen; 0.02 is four
    // standard errors of the recovered shifts at this noise over about 1170 molecules.
    constexpr double kShiftC18 = 0.3, kShiftN11 = -0.4, kShiftO2 = 0.25, kRecover = 0.02;
    const int32_t shifted =
        lib.initModel((text.substr(0, text.find("TYPE C18")) + "TYPE C18 0.4581 0.4581\n" +
                       text.substr(text.find("TYPE C19"), text.find("TYPE N11") - text.find("TYPE C19")) +
                       "TYPE N11 -0.7239 -0.7239\n" +
                       text.substr(text.find("TYPE N12"), text.find("TYPE O2") - text.find("TYPE N12")) +
                       "TYPE O2 -0.0393 -0.0393\n" + text.substr(text.find("TYPE O3")))
                          .c_str());
    ASSERT_NE(shifted, 0) << lib.errors()[0];
    std::vector<int32_t> handles;
    for (const ReferenceMolecule& m : mols) {
        const int32_t h = feed(lib, m);
        float truth[4];
        lib.calcLogP(shifted, h, truth);
        lib.addMolecule(model, h, static_cast<float>(truth[0] + noise(random)));
        handles.push_back(h);
    }
    lib.calculateModel(model);
    ASSERT_TRUE(lib.errors().empty());

    const std::string path =
        std::filesystem::temp_directory_path() / ("clogp_fit_" + std::to_string(getpid()));
    lib.saveCLogPModel(model, path.c_str());
    ASSERT_TRUE(lib.errors().empty());
    const std::string saved = readText(path);
    auto column = [&](const std::string& type) {
        std::istringstream line(saved.substr(saved.find("TYPE " + type + " ")));
        std::string key, name;
        double logP, logD;
        line >> key >> name >> logP >> logD;
        return logD - logP;
    };
    EXPECT_NEAR(column("C18"), kShiftC18, kRecover);
    EXPECT_NEAR(column("N11"), kShiftN11, kRecover);
    EXPECT_NEAR(column("O2"), kShiftO2, kRecover);
    EXPECT_NEAR(column("C1"), 0.0, kRecover);
    EXPECT_EQ(saved.find(".tmp"), std::string::npos);

    const int32_t reloaded = lib.initModel(path.c_str());
    ASSERT_NE(reloaded, 0);
    for (size_t k = 0; k < handles.size(); k += 50) {
        float a[4], b[4];
        lib.calcLogP(model, handles[k], a);
        lib.calcLogP(reloaded, handles[k], b);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[j], b[j], 1e-6);
        EXPECT_NEAR(a[3], 0.05, 0.01);  // leave-one-out error near the noise
    }
    for (int32_t h : handles) lib.deleteMolecule(h);
    std::filesystem::remove(path);
    // Saving into a folder that does not exist reports it and leaves nothing behind.
    lib.saveCLogPModel(model, "/nonexistent/dir/model.qvp");
    const std::vector<std::string> errors = lib.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("cannot write '/nonexistent/dir/model.qvp.tmp", 0), 0u);
}

// A long chain (a polymer-sized molecule) is typed in work that grows with its size: every carbon C1,
// every hydrogen H1.
TEST_F(ClogpApi, LongChainIsTypedQuickly) {
    constexpr int kCarbons = 20000;
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    const int32_t m = lib.initMolecule();
    int atom = 0;
    for (int c = 0; c < kCarbons; ++c) lib.addAtom(m, ++atom, "C", "", "");
    for (int c = 1; c < kCarbons; ++c) lib.addBond(m, c, c + 1, 1);
    for (int c = 1; c <= kCarbons; ++c) {
        const int hydrogens = c == 1 || c == kCarbons ? 3 : 2;
        for (int h = 0; h < hydrogens; ++h) {
            lib.addAtom(m, ++atom, "H", "", "");
            lib.addBond(m, c, atom, 1);
        }
    }
    float answer[4];
    lib.calcLogP(model, m, answer);
    ASSERT_TRUE(lib.errors().empty());
    const double expected = kCarbons * 0.1441 + (2 * kCarbons + 2) * 0.123;
    EXPECT_NEAR(answer[0], expected, 1e-6 * expected);
}

// Two threads computing at once get the values one thread gets.
TEST_F(ClogpApi, TwoThreadsGiveTheSerialValues) {
    const std::vector<ReferenceMolecule> mols = readReference(ZQ_TEST_DATA "/crippen_reference.txt");
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    auto run = [&](size_t first, std::vector<float>* out) {
        for (size_t k = first; k < mols.size(); k += 2) {
            const int32_t h = feed(lib, mols[k]);
            float a[4];
            lib.calcLogP(model, h, a);
            lib.deleteMolecule(h);
            out->push_back(a[0]);
        }
    };
    std::vector<float> serial0, serial1, parallel0, parallel1;
    run(0, &serial0);
    run(1, &serial1);
    std::thread t0(run, 0, &parallel0), t1(run, 1, &parallel1);
    t0.join();
    t1.join();
    EXPECT_EQ(parallel0, serial0);
    EXPECT_EQ(parallel1, serial1);
}

}  // namespace
