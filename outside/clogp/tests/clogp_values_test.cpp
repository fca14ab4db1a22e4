// The library's logP against RDKit's Crippen MolLogP on molecules fed straight from their SD records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "outside/clogp/crippen_types.h"
#include "outside/clogp/tests/clogp_library.h"

namespace {

// RDKit prints its contributions to 4 significant figures; a sum of exact types agrees far within this.
constexpr double kAgree = 0.01;
// Half the method's own error against experiment (about 0.66): no molecule may be further off. Measured
// against RDKit on the record with the suite's +2 charges on S=O sulfur cleared: those charges contradict
// the record's bond orders, and the library reads the bonds.
constexpr double kWorst = 0.3;

// The molecule's atom types by the library's own typing, as labels.
std::vector<std::string> ourTypes(const ReferenceMolecule& m) {
    clogp::MolGraph g;
    for (const std::string& s : m.symbols) g.element.push_back(clogp::atomicNumber(s.c_str()));
    for (size_t k = 0; k + 2 < m.bonds.size(); k += 3)
        g.bonds.push_back({m.bonds[k] - 1, m.bonds[k + 1] - 1, m.bonds[k + 2]});
    std::vector<std::string> out;
    for (int t : clogp::assignTypes(g)) out.push_back(t < 0 ? "-" : clogp::typeName(t));
    return out;
}

TEST(ClogpValues, MatchRdkitCrippenOnCdk2EgfrAndMmff94Suite) {
    ClogpLibrary lib;
    ASSERT_TRUE(lib.ok()) << dlerror();
    const int32_t model = lib.initModel(ZQ_CLOGP_MODEL);
    ASSERT_NE(model, 0) << (lib.errors().empty() ? "" : lib.errors()[0]);
    const std::vector<ReferenceMolecule> mols = readReference(ZQ_TEST_DATA "/crippen_reference.txt");
    ASSERT_EQ(mols.size(), 1173u);

    int agree = 0;
    double worst = 0.0;
    std::string report;
    for (const ReferenceMolecule& m : mols) {
        const int32_t h = lib.initMolecule();
        ASSERT_NE(h, 0);
        for (size_t i = 0; i < m.symbols.size(); ++i) {
            const char* e = lib.addAtom(h, static_cast<int32_t>(i + 1), m.symbols[i].c_str(), "", "");
            ASSERT_TRUE(e == nullptr || !*e) << m.name << ": " << e;
        }
        for (size_t k = 0; k + 2 < m.bonds.size(); k += 3) {
            const char* e = lib.addBond(h, m.bonds[k], m.bonds[k + 1], m.bonds[k + 2]);
            ASSERT_TRUE(e == nullptr || !*e) << m.name << ": " << e;
        }
        float answer[4] = {};
        lib.calcLogP(model, h, answer);
        ASSERT_TRUE(lib.errors().empty()) << m.name;
        lib.deleteMolecule(h);
        const double diff = std::fabs(answer[0] - m.rdkitLogP);
        worst = std::max(worst, std::fabs(answer[0] - m.rdkitCleared));
        if (diff <= kAgree) {
            ++agree;
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s (%s) %.4f RDKit %.4f (S=O charges cleared %.4f):", m.name.c_str(), m.source.c_str(),
                      answer[0], m.rdkitLogP, m.rdkitCleared);
        report += line;
        const std::vector<std::string> ours = ourTypes(m);
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i] != m.rdkitTypes[i])
                report += " " + m.symbols[i] + std::to_string(i + 1) + " " + ours[i] + "/" + m.rdkitTypes[i];
        }
        report += "\n";
    }
    std::printf("%d of %zu within %.2f, largest difference %.4f (S=O charges cleared)\n%s", agree,
                mols.size(), kAgree, worst, report.c_str());
    EXPECT_GE(agree, static_cast<int>(std::ceil(0.95 * mols.size())));
    EXPECT_LE(worst, kWorst);
}

}  // namespace
