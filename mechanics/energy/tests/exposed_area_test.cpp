// Tests of the exact exposed sphere area and of the Born radius integrated from it.
#include "mechanics/energy/exposed_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::energy {
namespace {

constexpr double kPiExposedArea = 3.141592653589793;
constexpr double kFourPi = 12.5663706144;  // as the routine stores it
// Closed-form cases differ from the stored 4 pi only by rounding of long double sums.
constexpr double kExactTol = 1e-9;

struct Sphere {
    double x, y, z, r;
};

std::vector<double> positions(const std::vector<Sphere>& s) {
    std::vector<double> out;
    for (const Sphere& a : s) out.insert(out.end(), {a.x, a.y, a.z});
    return out;
}

std::vector<double> radiiOf(const std::vector<Sphere>& s) {
    std::vector<double> out;
    for (const Sphere& a : s) out.push_back(a.r);
    return out;
}

// Exposed area on the unit sphere of the sphere (centre, R) among the spheres, by Archimedes' slicing: the
// area between two heights z is 2 pi dz, so the area is the integral over z of the exposed angle of the
// circle at height z, and on each circle every sphere covers one arc found in closed form.
double slicedArea(const std::vector<Sphere>& spheres, const double* centre, double R, int slices) {
    double total = 0;
    std::vector<std::pair<double, double>> arcs;
    for (int m = 0; m < slices; ++m) {
        const double z = -1 + (m + 0.5) * 2.0 / slices;
        const double s = std::sqrt(1 - z * z);
        arcs.clear();
        bool whole = false;
        for (const Sphere& a : spheres) {
            if (a.r <= 0) continue;
            const double x[3] = {a.x - centre[0], a.y - centre[1], a.z - centre[2]};
            // covered where p.x > kappa, p = (s cos phi, s sin phi, z)
            const double kappa = (R * R + x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - a.r * a.r) / (2 * R);
            const double amp = s * std::hypot(x[0], x[1]);
            const double mu = kappa - z * x[2];
            if (amp <= 1e-300 ? mu < 0 : mu / amp <= -1) {
                whole = true;
                break;
            }
            if (amp <= 1e-300 || mu / amp >= 1) continue;
            const double mid = std::atan2(x[1], x[0]);
            const double half = std::acos(mu / amp);
            double lo = std::remainder(mid - half, 2 * kPiExposedArea);
            if (lo < 0) lo += 2 * kPiExposedArea;
            const double hi = lo + 2 * half;
            arcs.push_back({lo, std::min(hi, 2 * kPiExposedArea)});
            if (hi > 2 * kPiExposedArea) arcs.push_back({0.0, hi - 2 * kPiExposedArea});
        }
        if (whole) continue;
        std::sort(arcs.begin(), arcs.end());
        double covered = 0;
        double end = 0;
        for (const auto& [lo, hi] : arcs) {
            if (hi <= end) continue;
            covered += hi - std::max(lo, end);
            end = hi;
        }
        total += (2 * kPiExposedArea - covered) * (2.0 / slices);
    }
    return total;
}

double exposedArea(const std::vector<Sphere>& spheres, double& R, const double* centre) {
    const std::vector<double> xyz = positions(spheres);
    const std::vector<double> r = radiiOf(spheres);
    return static_cast<double>(
        sphereExposedArea(xyz.data(), static_cast<int>(spheres.size()), 3, r.data(), R, centre));
}

TEST(ExposedAreaTest, ClosedFormConfigurations) {
    const double origin[3] = {0, 0, 0};
    struct Case {
        const char* what;
        std::vector<Sphere> spheres;
        double R, expected;
    };
    const double capHalf = kFourPi - 6.2831853072 * 0.5;  // one cap with c = 0.5 lost
    const Case cases[] = {
        {"lone sphere", {}, 1.0, kFourPi},
        {"neighbours without radius", {{0.5, 0, 0, 0.0}, {0, 0.3, 0, -1.0}}, 1.0, kFourPi},
        {"far neighbour", {{5, 0, 0, 1.0}}, 1.0, kFourPi},
        {"unit spheres at distance 1", {{1, 0, 0, 1.0}}, 1.0, 9.4247779608},
        {"unit spheres at distance 2 (touching)", {{2, 0, 0, 1.0}}, 1.0, kFourPi},
        {"touching within the tolerance", {{2 - 1e-10, 0, 0, 1.0}}, 1.0, kFourPi},
        {"central sphere inside a larger one", {{0.2, 0, 0, 2.0}}, 1.0, 0.0},
        {"small sphere inside the central one", {{0.2, 0.1, 0, 0.3}}, 1.0, kFourPi},
        {"equal concentric sphere", {{0, 0, 0, 1.0}}, 1.0, 0.0},
        // two caps of c = 0.5 on opposite sides, and a cap inside one of them
        {"two separate caps", {{1, 0, 0, 1.0}, {-1, 0, 0, 1.0}}, 1.0, kFourPi - kFourPi / 2},
        {"cap inside a cap", {{1, 0, 0, 1.0}, {1.8, 0.1, 0, 0.9}}, 1.0, capHalf},
        // caps of c = -0.5 (angular radius 120 degrees) about opposite axes cover everything
        {"two caps covering the sphere",
         {{0.5, 0, 0, std::sqrt(1.75)}, {-0.5, 0, 0, std::sqrt(1.75)}},
         1.0,
         0.0},
        // the same area at any scale: unit sphere at distance 1 scaled by 3
        {"scaled pair", {{3, 0, 0, 3.0}}, 3.0, 9.4247779608},
    };
    for (const Case& c : cases) {
        double R = c.R;
        EXPECT_NEAR(exposedArea(c.spheres, R, origin), c.expected, kExactTol) << c.what;
        EXPECT_EQ(R, c.R) << c.what;
    }
}

TEST(ExposedAreaTest, RelativeEntriesGiveTheSameArea) {
    // The solvation code hands a neighbour list of 10 doubles per entry: x_i - x_j, d, then its own data.
    const std::vector<Sphere> spheres = {
        {1.2, 0.3, -0.4, 1.1}, {-0.9, 0.8, 0.2, 0.9}, {0.1, -1.3, 0.6, 1.2}, {0.4, 0.5, 1.4, 0.8}};
    const double centre[3] = {0.3, -0.2, 0.1};
    std::vector<double> list;
    for (const Sphere& s : spheres) {
        const double rel[3] = {s.x - centre[0], s.y - centre[1], s.z - centre[2]};
        const double d = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
        list.insert(list.end(), {rel[0], rel[1], rel[2], d, 7, 7, 7, 7, 7, 7});
    }
    const std::vector<double> r = radiiOf(spheres);
    double R1 = 1.3;
    double R2 = 1.3;
    const long double absolute = sphereExposedArea(positions(spheres).data(), 4, 3, r.data(), R1, centre);
    const double noCentre[3] = {1e9, 1e9, 1e9};  // must not be read
    long double relative = -1;
    sphereExposedAreaTo(list.data(), 4, 10, r.data(), R2, noCentre, &relative);
    EXPECT_NEAR(static_cast<double>(relative), static_cast<double>(absolute), 1e-12);
    EXPECT_GT(absolute, 0.0L);
    EXPECT_LT(absolute, static_cast<long double>(kFourPi));
}

// Random clusters against the slicing integral: covers caps that merge into several boundary loops,
// circles whose crossings are all buried, holes between three caps and caps larger than a hemisphere.
TEST(ExposedAreaTest, RandomClustersMatchSlicing) {
    // The sliced integral converges like slices^-1.5 at tangent slices; 20000 slices leave about 1e-6.
    constexpr double kSliceTol = 2e-5;
    uint32_t seed = 12345;
    auto uniform = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1u << 24);
    };
    const double centre[3] = {0.1, -0.2, 0.3};
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 1 + trial % 20;
        std::vector<Sphere> spheres;
        for (int l = 0; l < n; ++l)
            spheres.push_back({centre[0] + 4.4 * uniform() - 2.2, centre[1] + 4.4 * uniform() - 2.2,
                               centre[2] + 4.4 * uniform() - 2.2, 0.3 + 1.2 * uniform()});
        double R = 1.0;
        const double exact = exposedArea(spheres, R, centre);
        EXPECT_NEAR(exact, slicedArea(spheres, centre, R, 20000), kSliceTol) << "trial " << trial;
    }
}

// Three circles through one point (the pole) make a degenerate vertex: the radius grows a little and the
// evaluation restarts; the area is that of the enlarged sphere.
TEST(ExposedAreaTest, DegenerateVertexEnlargesTheRadius) {
    std::vector<Sphere> spheres;
    for (int k = 0; k < 3; ++k) {
        const double phi = 2 * kPiExposedArea * k / 3;
        // unit spheres at distance 1: caps of angular radius 60 degrees about axes 60 degrees off z
        spheres.push_back({std::sin(kPiExposedArea / 3) * std::cos(phi), std::sin(kPiExposedArea / 3) * std::sin(phi), 0.5, 1.0});
    }
    const double origin[3] = {0, 0, 0};
    double R = 1.0;
    const double area = exposedArea(spheres, R, origin);
    EXPECT_GT(R, 1.0);
    EXPECT_LT(R, 1.0 + 1e-7);
    EXPECT_NEAR(area, slicedArea(spheres, origin, R, 20000), 2e-5);
}

// More than 100 circles on one sphere: the tables grow and the area stays exact (no fall-back to 0).
TEST(ExposedAreaTest, MoreThanHundredCircles) {
    std::vector<Sphere> spheres;
    const int n = 150;
    const double golden = kPiExposedArea * (3 - std::sqrt(5.0));
    for (int k = 0; k < n; ++k) {
        const double z = 1 - (k + 0.5) * 2.0 / n;
        const double s = std::sqrt(1 - z * z);
        spheres.push_back({4 * s * std::cos(golden * k), 4 * s * std::sin(golden * k), 4 * z, 0.45});
    }
    const double origin[3] = {0, 0, 0};
    double R = 4.0;
    const double area = exposedArea(spheres, R, origin);
    EXPECT_GT(area, 1.0);
    // 150 nearly touching caps slow the slicing down: 20000 slices leave 4e-5, 160000 still 7e-6.
    EXPECT_NEAR(area, slicedArea(spheres, origin, R, 20000), 1e-4);
}

TEST(ExposedAreaTest, CallerErrorsAreReported) {
    const double xyz[6] = {1, 0, 0, -1, 0, 0};
    const double r[2] = {1, 1};
    const double origin[3] = {0, 0, 0};
    double R = 1.0;
    zq::test::MessageCapture capture;
    EXPECT_EQ(sphereExposedArea(xyz, 2, 2, r, R, origin), 0.0L);
    EXPECT_NE(capture.text().find("stride 2"), std::string::npos) << capture.text();
    R = 0.0;
    EXPECT_EQ(sphereExposedArea(xyz, 2, 3, r, R, origin), 0.0L);  // no sphere, no area
}

// --- Reference areas of drug-sized molecules -----------------------------------------------------------

struct Molecule {
    std::vector<std::string> element;
    std::vector<double> xyz;
    std::vector<double> radius;
    std::vector<double> area;  // Å², the peer's value
};

Molecule readMolecule(const std::string& path) {
    Molecule m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string el;
        double x, y, z, r, a;
        if (!(w >> el >> x >> y >> z >> r >> a)) continue;
        m.element.push_back(el);
        m.xyz.insert(m.xyz.end(), {x, y, z});
        m.radius.push_back(r);
        m.area.push_back(a);
    }
    return m;
}

TEST(ExposedAreaTest, DrugMoleculesMatchLeeRichards) {
    // The peer slices each sphere 5000 times; 1e-3 of a sphere's area is the agreement asked for.
    constexpr double kPeerTol = 1e-3;
    for (const char* name : {"BODKOU", "KANZOO", "CEFMEN"}) {
        Molecule m = readMolecule(std::string(ZQ_TEST_DATA) + "/" + name + ".sasa");
        const int n = static_cast<int>(m.radius.size());
        ASSERT_GE(n, 30) << name;
        double worst = 0;
        double buriedAtoms = 0;
        for (int i = 0; i < n; ++i) {
            // as the Born radius asks: all atoms, the atom's own sphere switched off by a negative radius
            std::vector<double> r = m.radius;
            r[i] = -r[i];
            double R = m.radius[i];
            const double unit =
                static_cast<double>(sphereExposedArea(m.xyz.data(), n, 3, r.data(), R, &m.xyz[3 * i]));
            const double full = kFourPi * R * R;
            const double diff = std::fabs(unit * R * R - m.area[i]) / full;
            worst = std::max(worst, diff);
            if (m.area[i] < 0.01 * full) ++buriedAtoms;
            EXPECT_LT(diff, kPeerTol) << name << " atom " << i + 1 << " " << m.element[i];
        }
        RecordProperty(std::string(name) + "_worst", std::to_string(worst));
        EXPECT_LT(buriedAtoms, n) << name;  // the molecule is not one buried lump
    }
}

// --- Born radius ---------------------------------------------------------------------------------------

// The same shells as the routine (offsets growing by 1 % up to the farthest sphere surface), each shell's
// exposed fraction from the slicing integral, summed as F(rho)/rho + sum of ln(r/r') (F - F')/(r - r').
double shellSumBornRadius(const std::vector<double>& xyz, const std::vector<double>& rho, int atom,
                          int slices) {
    std::vector<Sphere> others;
    const double* xi = &xyz[3 * atom];
    double rMax = -rho[atom];
    for (size_t k = 0; k < rho.size(); ++k) {
        if (static_cast<int>(k) == atom) continue;
        others.push_back({xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2], rho[k]});
        rMax = std::max(
            rMax, std::hypot(xyz[3 * k] - xi[0], xyz[3 * k + 1] - xi[1], xyz[3 * k + 2] - xi[2]) + rho[k]);
    }
    const double r0 = rho[atom];
    const double span = rMax - r0;
    const int shells = span > 0 ? static_cast<int>(std::log(1000 * span) / std::log(1.01) + 1) : 0;
    double h = span / std::pow(1.01, shells);
    double fPrev = slicedArea(others, xi, r0, slices) / (4 * kPiExposedArea);
    double sum = fPrev / r0;
    double rPrev = r0;
    for (int m = 1; m <= shells; ++m) {
        const double r = r0 + h;
        h *= 1.01;
        const double f = slicedArea(others, xi, r, slices) / (4 * kPiExposedArea);
        sum += std::log(r / rPrev) * (f - fPrev) / (r - rPrev);
        rPrev = r;
        fPrev = f;
    }
    return 1 / sum;
}

TEST(BornRadiusTest, OneAtomGivesItsBaseRadius) {
    const double xyz[3] = {0.3, -1.2, 4.0};
    for (double rho : {0.7, 1.28, 2.25, 3.1}) {
        double work[1] = {rho};
        const double alpha = calcBornRadius(1, xyz, work, 1);
        EXPECT_NEAR(alpha, rho, 1e-10 * rho);
        EXPECT_EQ(work[0], rho);  // restored
    }
}

// The routine against the same shell sum over sliced areas: 600 slices leave errors in F of about 1e-4
// that change slowly with r and mostly cancel in the differences; the worst case here is near 1e-5.
constexpr int kBornSlices = 600;
constexpr double kBornTol = 5e-5;  // relative

TEST(BornRadiusTest, MatchesTheShellIntegral) {
    struct Case {
        const char* what;
        std::vector<Sphere> atoms;  // radius = base radius rho
        int atom;                   // from 1
    };
    std::vector<Sphere> shell;  // 150 spheres all cut by the shells near radius 4 (the 101st once gave 0)
    shell.push_back({0, 0, 0, 1.5});
    const double golden = kPiExposedArea * (3 - std::sqrt(5.0));
    for (int k = 0; k < 150; ++k) {
        const double z = 1 - (k + 0.5) * 2.0 / 150;
        const double s = std::sqrt(1 - z * z);
        shell.push_back({4 * s * std::cos(golden * k), 4 * s * std::sin(golden * k), 4 * z, 0.45});
    }
    const Case cases[] = {
        {"two atoms apart", {{0, 0, 0, 1.5}, {4.0, 0, 0, 1.7}}, 1},
        {"two atoms overlapping", {{0, 0, 0, 1.5}, {0.6, 2.0, 0.3, 1.8}}, 2},
        {"150 atoms on a shell", shell, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> xyz = positions(c.atoms);
        std::vector<double> work = radiiOf(c.atoms);
        const std::vector<double> rho = work;
        const double alpha =
            calcBornRadius(static_cast<int>(c.atoms.size()), xyz.data(), work.data(), c.atom);
        const double reference = shellSumBornRadius(xyz, rho, c.atom - 1, kBornSlices);
        EXPECT_NEAR(alpha, reference, kBornTol * reference) << c.what;
        EXPECT_GT(alpha, rho[c.atom - 1]) << c.what;
        EXPECT_EQ(work, rho) << c.what;  // the atom's own entry is back
    }
}

TEST(BornRadiusTest, DrugMoleculeAtoms) {
    const Molecule m = readMolecule(std::string(ZQ_TEST_DATA) + "/CEFMEN.sasa");
    const int n = static_cast<int>(m.radius.size());
    for (int atom : {9, n}) {  // a nitrogen inside, a hydrogen at the rim
        std::vector<double> work = m.radius;
        const double alpha = calcBornRadius(n, m.xyz.data(), work.data(), atom);
        const double reference = shellSumBornRadius(m.xyz, m.radius, atom - 1, kBornSlices);
        EXPECT_NEAR(alpha, reference, kBornTol * reference) << "atom " << atom;
    }
}

TEST(BornRadiusTest, AtomOutsideTheMoleculeIsReported) {
    const double xyz[6] = {0, 0, 0, 3, 0, 0};
    double work[2] = {1.5, 1.5};
    zq::test::MessageCapture capture;
    for (int atom : {0, 3, -1}) EXPECT_EQ(calcBornRadius(2, xyz, work, atom), 0.0) << atom;
    EXPECT_NE(capture.text().find("atom 3 outside 1..2"), std::string::npos) << capture.text();
    EXPECT_EQ(work[0], 1.5);
    EXPECT_EQ(work[1], 1.5);
}

}  // namespace
}  // namespace zq::energy
