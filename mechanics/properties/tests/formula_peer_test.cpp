// Formula geometry and molecular weight against RDKit on MMFF94 suite molecules
// (tests/data/formula_rdkit.txt, made by tools/make_formula_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/prop_formula.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

namespace {

// Both sides compute from the same doubles; only the last bits of the trigonometry may differ.
constexpr double kAngleTolerance = 1e-9;      // degrees
constexpr double kDistanceTolerance = 1e-12;  // Å
// RDKit's weights come from another edition of the standard atomic weights: within 0.01, and 0.01 more for
// each sulfur, chlorine or zinc atom (their weights moved from 32.067 to 32.06, 35.453 to
// 35.45 and 65.39 to 65.38; a difference of 0.01 itself may round either way).
constexpr double kWeightTolerance = 0.01;

// The formulas and expected arrays run in parallel, one value per formula, and xyz holds three
// numbers per label.
struct PeerMolecule {
    std::vector<std::string> labels;
    std::vector<double> xyz;
    std::vector<std::string> formulas;  // with their RDKit values
    std::vector<double> expected;
};

struct PeerWeight {
    std::string name;
    std::vector<int> z;
    double molWt = 0.0;
};

// Keeps only the letters of a label, so "Cl12" becomes "Cl" and gives 17. The lookup is
// case-sensitive, and a symbol not in the table gives 0 instead of failing.
int elementOf(const std::string& label) {
    static const std::map<std::string, int> kElements = {{"H", 1},   {"C", 6},  {"N", 7},  {"O", 8},
                                                         {"F", 9},   {"P", 15}, {"S", 16}, {"Cl", 17},
                                                         {"Br", 35}, {"I", 53}, {"Si", 14}};
    std::string symbol;
    for (char c : label)
        if (std::isalpha(static_cast<unsigned char>(c))) symbol += c;
    const auto it = kElements.find(symbol);
    return it == kElements.end() ? 0 : it->second;
}

// An ASSERT in here only leaves this function, not the calling test. Both tests therefore check
// the number of records right after the call; without that, a missing file would leave them with
// loops that run zero times.
void readReference(std::vector<PeerMolecule>* molecules, std::vector<PeerWeight>* weights) {
    std::ifstream in(ZQ_TEST_DATA "/formula_rdkit.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "MOL") {
            // The atom and geometry lines that follow are added to the last molecule, so each
            // molecule's MOL line has to come first; back() of an empty list is undefined.
            molecules->emplace_back();
        } else if (kind == "ATOM") {
            std::string label, x, y, z;
            words >> label >> x >> y >> z;
            molecules->back().labels.push_back(label);
            for (const std::string& v : {x, y, z})
                molecules->back().xyz.push_back(std::strtod(v.c_str(), nullptr));
        } else if (kind == "ANGLE" || kind == "DIHEDRAL" || kind == "DISTANCE") {
            // The line's keyword is also the formula's function name, and n is the number of atoms
            // it takes. "DISTANCE C1 O3" followed by a value becomes "=@DISTANCE(C1,O3)", with the
            // value stored beside it.
            const int n = kind == "ANGLE" ? 3 : kind == "DIHEDRAL" ? 4 : 2;
            std::string formula = "=@" + kind + "(";
            for (int i = 0; i < n; ++i) {
                std::string label;
                words >> label;
                formula += (i ? "," : "") + label;
            }
            std::string value;
            words >> value;
            molecules->back().formulas.push_back(formula + ")");
            molecules->back().expected.push_back(std::strtod(value.c_str(), nullptr));
        } else if (kind == "WEIGHT") {
            PeerWeight w;
            words >> w.name;
            std::string word;
            while (words >> word && word != "=") w.z.push_back(std::stoi(word));
            words >> word;
            w.molWt = std::strtod(word.c_str(), nullptr);
            weights->push_back(w);
        }
    }
}

// Atom numbers start at 1 in setMmAtom while the arrays here start at 0. An empty label list
// passes null labels; otherwise there must be one label per atom, and in both cases three
// coordinates.
MmMoleculePtr buildMolecule(const std::vector<std::string>& labels, const std::vector<int>& z,
                            const std::vector<double>& xyz) {
    int status = -1;
    const int n = static_cast<int>(z.size());
    MmMoleculePtr mol(createMmMolecule(n, 0, "", &status));
    EXPECT_EQ(status, 0);
    for (int i = 0; i < n; ++i)
        setMmAtom(mol.get(), i + 1, z[i], labels.empty() ? nullptr : labels[i].c_str(), nullptr, &xyz[3 * i],
                  0);
    return mol;
}

// Standard atomic weights read straight from the shipped mass file: its "0 Z symbol mass" lines.
std::map<int, double> shippedStandardWeights() {
    std::map<int, double> weights;
    std::ifstream in(ZQ_TEST_DATA "/../../../../data/params.MASS");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int kind = -1, z = 0;
        std::string symbol;
        double mass = 0.0;
        // Lines of another kind, and lines that do not parse, are skipped. An empty line is
        // harmless: its line[0] is the terminator, and the extraction then fails.
        if (line[0] != '#' && words >> kind >> z >> symbol >> mass && kind == 0) weights[z] = mass;
    }
    return weights;
}

TEST(FormulaPeerTest, GeometryAgreesWithRdkit) {
    std::vector<PeerMolecule> molecules;
    std::vector<PeerWeight> weights;
    readReference(&molecules, &weights);
    // The fixed counts here and at the end make sure that the reference file was read whole and
    // that every kind of formula was really compared.
    ASSERT_EQ(molecules.size(), 50u);
    int angles = 0, dihedrals = 0, distances = 0;
    for (const PeerMolecule& m : molecules) {
        std::vector<int> z;
        for (const std::string& label : m.labels) z.push_back(elementOf(label));
        MmMoleculePtr mol = buildMolecule(m.labels, z, m.xyz);
        for (size_t i = 0; i < m.formulas.size(); ++i) {
            double value = 0.0;
            ASSERT_EQ(evalPropFormula(m.formulas[i].c_str(), nullptr, 0, &value, mol.get()), 0) << m.formulas[i];
            const bool distance = m.formulas[i].rfind("=@DISTANCE", 0) == 0;
            // +180 and -180 are one dihedral: compare the difference turned into (-180, 180].
            double difference = value - m.expected[i];
            // A value of 179.9999999999 against -179.9999999999 differs by almost 360, which
            // remainder turns into about -2e-10. Distances must not be wrapped, or an error of 360
            // Å would pass.
            if (!distance) difference = std::remainder(difference, 360.0);
            EXPECT_NEAR(difference, 0.0, distance ? kDistanceTolerance : kAngleTolerance) << m.formulas[i];
            if (distance) {
                ++distances;
                continue;
            }
            if (m.formulas[i].rfind("=@ANGLE", 0) == 0) {
                ++angles;
                continue;
            }
            ++dihedrals;
            // DIH360 is the same angle turned into 0 up to 360.
            std::string to360 = m.formulas[i];
            // Replaces the eight letters of DIHEDRAL after "=@", so the same atoms are evaluated
            // by the other function.
            to360.replace(2, 8, "DIH360");
            ASSERT_EQ(evalPropFormula(to360.c_str(), nullptr, 0, &value, mol.get()), 0);
            // A reference of -90 becomes 270. The difference is still wrapped, since an angle near
            // zero may come out just above 0 on one side and just below 360 on the other.
            const double expected = m.expected[i] < 0.0 ? m.expected[i] + 360.0 : m.expected[i];
            EXPECT_NEAR(std::remainder(value - expected, 360.0), 0.0, kAngleTolerance) << to360;
            EXPECT_TRUE(value >= 0.0 && value < 360.0) << to360;
        }
    }
    EXPECT_EQ(angles, 200);
    EXPECT_EQ(dihedrals, 200);
    EXPECT_EQ(distances, 200);
}

TEST(FormulaPeerTest, WeightIsTheMassFileSumAndNearRdkit) {
    std::vector<PeerMolecule> molecules;
    std::vector<PeerWeight> weights;
    readReference(&molecules, &weights);
    ASSERT_EQ(weights.size(), 761u);
    const std::map<int, double> standard = shippedStandardWeights();
    ASSERT_EQ(standard.size(), 103u);

    resetJobSettings();
    // Points the program at the same data directory the expected weights were read from; with
    // another mass file the exact comparison below would not hold.
    setProgramRoot(ZQ_TEST_DATA "/../../../../data");
    zq::test::MessageCapture quiet(zq::test::MessageCapture::kDrop);
    int within = 0;
    for (const PeerWeight& w : weights) {
        // The weight depends on the elements alone, so the atoms need no labels and may all sit at
        // the origin.
        MmMoleculePtr mol = buildMolecule({}, w.z, std::vector<double>(3 * w.z.size(), 0.0));
        double sum = 0.0;
        for (int z : w.z) sum += standard.at(z);
        double value = 0.0;
        ASSERT_EQ(evalPropFormula("=@WEIGHT", nullptr, 0, &value, mol.get()), 0) << w.name;
        // Exact equality works because this sum adds the same masses in atom order, starting from
        // zero. Adding them in another order could change the last bits.
        EXPECT_EQ(value, sum) << w.name;
        int moved = 0;
        // Counts the sulfur, chlorine and zinc atoms. One sulfur and two chlorines give 3, so the
        // allowance is 0.01 · 4 = 0.04.
        for (int z : w.z) moved += z == 16 || z == 17 || z == 30;
        EXPECT_NEAR(value, w.molWt, kWeightTolerance * (1 + moved)) << w.name;
        if (std::fabs(value - w.molWt) <= kWeightTolerance) ++within;
    }
    // The number of molecules that need no extra allowance is pinned exactly, so a change to the
    // mass file that stays within the wider tolerance can still be noticed here.
    EXPECT_EQ(within, 644) << "of " << weights.size();
    resetJobSettings();
}

}  // namespace
