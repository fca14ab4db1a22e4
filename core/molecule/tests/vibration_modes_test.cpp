// The vibration a molecule shows after an auto analysis (tools/make_core_vibration_data.sh: the six steps'
// archive and property archive of acetaldehyde): every mode moves the atoms along a vibration only, with no
// share of rigid translation or rotation of the molecule as the builder holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kFolder = std::string(ZQ_TEST_DATA) + "/results/acetaldehyde_analysis";

double massOf(int z) {
    return z == 1 ? 1.008 : z == 6 ? 12.011 : z == 8 ? 15.999 : 0.0;
}

// The kinetic-energy share of a displacement (3 per atom) that is translation or rotation of the molecule.
double rigidShare(const std::vector<double>& mass, const std::vector<Vec3>& at, const std::vector<double>& d) {
    const size_t n = mass.size();
    double total = 0;
    Vec3 centre = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        total += mass[i];
        for (int c = 0; c < 3; ++c) centre[c] += mass[i] * at[i][c];
    }
    for (double& c : centre) c /= total;
    auto dot = [&](const std::vector<double>& u, const std::vector<double>& v) {
        double s = 0;
        for (size_t k = 0; k < 3 * n; ++k) s += mass[k / 3] * u[k] * v[k];
        return s;
    };
    std::vector<std::vector<double>> basis;
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<double> b(3 * n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            if (kind < 3) {
                b[3 * i + kind] = 1;
            } else {
                const int a = kind - 3, p = (a + 1) % 3, q = (a + 2) % 3;
                b[3 * i + q] = at[i][p] - centre[p];
                b[3 * i + p] = -(at[i][q] - centre[q]);
            }
        }
        for (const auto& e : basis) {
            const double s = dot(e, b);
            for (size_t k = 0; k < b.size(); ++k) b[k] -= s * e[k];
        }
        const double norm = std::sqrt(dot(b, b));
        for (double& v : b) v /= norm;
        basis.push_back(b);
    }
    double part = 0;
    for (const auto& e : basis) part += std::pow(dot(e, d), 2);
    return part / dot(d, d);
}

TEST(VibrationModes, AnimatedModesMoveAlongTheVibrationOnly) {
    // The molecule as drawn: the archive's atoms, anywhere (the retrieval puts them at the archive geometry).
    std::istringstream archive(readFile(kFolder + "/archive"));
    std::string line;
    while (std::getline(archive, line) && line != "GEOMETRY") {
    }
    CMolecule mol;
    std::vector<double> mass;
    while (std::getline(archive, line) && line.rfind("ENERGY", 0) != 0) {
        const int z = std::atoi(line.c_str());
        mol.AddAtom(z, {static_cast<double>(mass.size()), 0.0, 0.0});
        mass.push_back(massOf(z));
    }
    ASSERT_EQ(mass.size(), 7u);

    TempDir dir("zq_modes");
    const std::string folder = dir / "ZQ1";
    ASSERT_EQ(CUtf8::mkdir(folder), 0);
    writeFile(folder + "/_quorvel", "");
    for (const char* file : {"archive", "proparc"}) writeFile(folder + "/" + file, readFile(kFolder + "/" + file));
    CFileHandle handle;
    CMsgStack msgs;
    ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
    ASSERT_EQ(mol.ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");
    std::vector<Vec3> at;
    for (size_t i = 0; i < mass.size(); ++i) at.push_back(mol.GetAtom(i)->GetPosition());

    constexpr int kModes = 3 * 7 - 6;
    constexpr double kMaxRigidShare = 0.01;
    for (int m = 1; m <= kModes; ++m) {
        SCOPED_TRACE("mode " + std::to_string(m));
        mol.SetMode(static_cast<uint32_t>(m));
        ASSERT_TRUE(mol.UpdateMode(0.25));  // a quarter period: the largest offset
        std::vector<double> d;
        double largest = 0;
        for (size_t i = 0; i < mass.size(); ++i) {
            const Vec3 offset = mol.GetModeOffset(i);
            d.insert(d.end(), offset.begin(), offset.end());
            largest = std::max(largest, std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]));
        }
        EXPECT_GT(largest, 0.1);  // Å: the shown amplitude
        EXPECT_LT(rigidShare(mass, at, d), kMaxRigidShare);
    }
    mol.SetMode(kModes + 1);
    EXPECT_FALSE(mol.UpdateMode(0.25));

    // An atom added since the analysis: the modes are no longer this molecule's, and nothing moves.
    mol.SetMode(1);
    ASSERT_TRUE(mol.UpdateMode(0.25));
    mol.AddAtom(17, {9.0, 0.0, 0.0});
    EXPECT_FALSE(mol.UpdateMode(0.25));
    for (size_t i = 0; i < mol.NumberOfAtoms(); ++i) {
        const Vec3 offset = mol.GetModeOffset(i);
        EXPECT_EQ(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2], 0.0) << "atom " << i;
    }
}

}  // namespace
