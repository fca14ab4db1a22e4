// Soft box walls and the external field.
#include "mechanics/energy/walls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/energy/tests/term_fixtures.h"

namespace zq::energy {
namespace {

using test::GeometryMaker;

// One van der Waals class with R* = 3.0; a = 0.5 makes the wall constant B = b 1.75^12.
struct WallBox {
    WallSettings walls;
    std::vector<int32_t> vdwClass;
    std::vector<double> rTable{3.0};
    double B = 0.0;

    explicit WallBox(int n, double side = 10.0, int type = 0) : vdwClass(n, 0) {
        walls.offset = 0.5;
        walls.strength = 0.2;
        walls.box[0] = walls.box[1] = walls.box[2] = side;
        walls.wallType = type;
        B = 0.2 * std::pow(1.75, 12);
    }

    double energy(const std::vector<double>& x, std::vector<double>* grad = nullptr,
                  double* virial = nullptr) {
        double v = 0.0;
        return calcBoxWalls(x.data(), grad ? grad->data() : nullptr, static_cast<int>(x.size()), walls,
                            vdwClass.data(), rTable.data(), 1, virial ? virial : &v, nullptr);
    }
};

TEST(BoxWalls, WorkedValues) {
    WallBox box(1);
    const double L = 10.0;
    // Centre of the cube: only the nearer wall of each axis counts.
    double virial = -1.0;
    std::vector<double> g(3, 0.0);
    EXPECT_NEAR(box.energy({0.0, 0.0, 0.0}, &g, &virial), 3.0 * box.B * std::pow(2.0 / L, 12), 1e-15);
    EXPECT_NEAR(virial, 3.0 * 12.0 * box.B * std::pow(2.0 / L, 12), 1e-14);
    // At x = 0 exactly the wall at +L/2 pushes towards -x.
    EXPECT_GT(g[0], 0.0);
    // An atom at x < 0 is pushed by the wall at -L/2 only.
    std::fill(g.begin(), g.end(), 0.0);
    const double e = box.energy({-1.0, 0.0, 0.0}, &g);
    EXPECT_NEAR(e, box.B * (std::pow(4.0, -12) + 2.0 * std::pow(5.0, -12)), 1e-15);
    EXPECT_NEAR(g[0], -12.0 * box.B * std::pow(4.0, -13), 1e-15);
    // WALL_EPS not given: nothing.
    box.walls.strength = 0.0;
    EXPECT_EQ(calcBoxWalls(std::vector<double>{1, 2, 3}.data(), nullptr, 3, box.walls, box.vdwClass.data(),
                           box.rTable.data(), 1, &virial, nullptr),
              0.0);
    // Periodic box: no walls, zero virial.
    WallBox pbc(1);
    pbc.walls.periodic = true;
    virial = -1.0;
    EXPECT_EQ(pbc.energy({4.0, 0.0, 0.0}, nullptr, &virial), 0.0);
    EXPECT_EQ(virial, 0.0);
    // The per-atom accumulator is added into, never cleared.
    WallBox two(2);
    std::vector<double> atomE = {1.0, 2.0};
    const std::vector<double> x2 = {0, 0, 0, 3, 0, 0};
    double v;
    const double sum = calcBoxWalls(x2.data(), nullptr, 6, two.walls, two.vdwClass.data(), two.rTable.data(),
                                    1, &v, atomE.data());
    EXPECT_NEAR(atomE[0] - 1.0 + atomE[1] - 2.0, sum, 1e-15);
    EXPECT_NEAR(atomE[0] - 1.0, 3.0 * two.B * std::pow(0.2, 12), 1e-15);
}

// Gradients of every wall type against differences of the energy, the cylinder-gated floor included
// (its energy carries the gate t and its force the derivatives of t along x and z).
TEST(BoxWalls, GradientsMatchFiniteDifferences) {
    GeometryMaker geo(31);
    for (int type : {0, 1, 2, 3}) {
        WallBox box(6, 8.0, type);
        box.walls.innerOffset[0] = 1.0, box.walls.innerOffset[1] = 1.5, box.walls.innerOffset[2] = 0.5;
        box.walls.cylinderRadius = 1.5;
        const double v = 0.95 * 1.5, u = std::sqrt(2.0) * v;
        for (int rep = 0; rep < 40; ++rep) {
            // Inside the inner walls (at 3.0, 2.5 and 3.5), off the floor (y = 0), where the floor energy
            // diverges, and off the gate's ends.
            std::vector<double> x = geo.randomPoints(6, 2.0);
            for (int a = 0; a < 6; ++a) {
                double& y = x[3 * a + 1];
                if (std::fabs(y) < 0.6) y = y < 0.0 ? y - 0.5 : y + 0.5;
                const double r2 = x[3 * a] * x[3 * a] + x[3 * a + 2] * x[3 * a + 2];
                if (std::fabs(r2 - v * v) < 1e-3 || std::fabs(r2 - u * u) < 1e-3) x[3 * a] += 0.05;
            }
            // Every fifth sample puts atom 0 inside the gate's fade band (not at z = 0, where the nearer z
            // wall changes sides and the wall energy has a kink).
            if (type == 3 && rep % 5 == 0) {
                x[2] = 0.3;
                x[0] = std::sqrt(0.25 * (u + v) * (u + v) - 0.09);
            }
            std::vector<double> g(x.size(), 0.0);
            box.energy(x, &g);
            const auto numG =
                zq::test::numericGradient([&](const std::vector<double>& y) { return box.energy(y); }, x);
            EXPECT_LE(zq::test::maxScaledDiff(g, numG), test::kDerivTol) << "type " << type;
        }
    }
}

// The virial is -dE/d ln s when the atoms and the box grow by s (inner walls keep their offsets): the outer
// walls, the floor and the inner walls; the barostat's pressure rests on it.
TEST(BoxWalls, VirialIsTheScalingDerivative) {
    const std::vector<double> x = {3.9, -0.7, 4.1, -4.2, 0.9, -3.8};
    for (int type : {0, 1, 2}) {
        WallBox box(2, 10.0, type);
        for (double& o : box.walls.innerOffset) o = 1.0;
        auto scaled = [&](double s) {
            WallBox b = box;
            for (double& e : b.walls.box) e *= s;
            std::vector<double> y = x;
            for (double& c : y) c *= s;
            return b.energy(y);
        };
        double virial = 0.0;
        box.energy(x, nullptr, &virial);
        const double h = 1e-6;
        EXPECT_NEAR(virial, -(scaled(1.0 + h) - scaled(1.0 - h)) / (2.0 * h), 1e-6 * std::fabs(virial)) << type;
    }
}

// An atom exactly on a wall, or on the floor, gives that wall nothing instead of an infinite push.
TEST(BoxWalls, AtomOnWallGivesNoForce) {
    for (int type : {0, 1, 3}) {
        WallBox box(1, 10.0, type);
        box.walls.cylinderRadius = 0.5;
        for (const std::vector<double>& x :
             {std::vector<double>{5.0, 1.0, 1.0}, std::vector<double>{2.0, 0.0, 3.0},
              std::vector<double>{-5.0, -5.0, 5.0}}) {
            std::vector<double> g(3, 0.0);
            double virial = 0.0;
            const double e = box.energy(x, &g, &virial);
            EXPECT_TRUE(std::isfinite(e) && std::isfinite(virial)) << type;
            EXPECT_TRUE(test::allFinite(g.data(), 3)) << type;
        }
        std::vector<double> g(3, 0.0);
        box.energy({5.0, 1.0, 1.0}, &g);
        // Only the y and z walls act on an atom on the x wall.
        WallBox ref(1, 10.0, type);
        ref.walls.cylinderRadius = 0.5;
        std::vector<double> gy(3, 0.0);
        ref.energy({0.0, 1.0, 1.0}, &gy);
        EXPECT_NEAR(g[1], gy[1], 1e-15);
        EXPECT_EQ(g[0], 0.0);
    }
}

TEST(ExternalField, Kinds) {
    const std::vector<double> x = {0.0, 0.0, -5.0, 1.0, 2.0, 3.0};
    const double masses[2] = {12.0, 1.0};
    const double charges[2] = {-0.5, 0.25};
    const double lz = 10.0;
    struct Case {
        const char* what;
        int kind;
        double strength, expected, gz0;
    };
    const Case kCases[] = {
        // Gravity from the box floor: the atom at z = -Lz/2 has none.
        {"gravity", 1, 0.1, 1.0 * 0.1 * (3.0 + 5.0), 12.0 * 0.1},
        {"gravity off", 1, 0.0, 0.0, 0.0},
        {"electric", 2, 2.0, -0.5 * 2.0 * -5.0 + 0.25 * 2.0 * 3.0, -0.5 * 2.0},
        {"unknown kind", 3, 2.0, 0.0, 0.0},
        {"no field", 0, 2.0, 0.0, 0.0},
    };
    for (const auto& c : kCases) {
        std::vector<double> g(6, 0.0);
        double atomE[2] = {0.0, 0.0};
        const double e =
            calcExternalField(x.data(), g.data(), 6, c.strength, c.kind, lz, masses, charges, atomE);
        EXPECT_NEAR(e, c.expected, 1e-12) << c.what;
        EXPECT_NEAR(g[2], c.gz0, 1e-12) << c.what;
        EXPECT_EQ(g[0], 0.0) << c.what;
        EXPECT_NEAR(atomE[0] + atomE[1], e, 1e-12) << c.what;
    }
}

}  // namespace
}  // namespace zq::energy
