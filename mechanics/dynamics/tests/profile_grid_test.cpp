// The profile grid: point numbers in walk order, the extremum search and report, and the five-point fit.
#include "mechanics/dynamics/profile_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

using zq::conformers::kNoEnergy;
using zq::dynamics::findProfileExtrema;
using zq::dynamics::fitProfileDerivatives;
using zq::dynamics::ProfileExtrema;
using zq::dynamics::profileLinearIndex;

namespace {

TEST(ProfileLinearIndex, ReflectedNumbersFollowTheGridWalk) {
    // Two constraints of 2 and 3 steps: the walk of a grid profile, axis A fastest, turning at the ends.
    const int points[] = {3, 4};
    const int walk[][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1},
                           {0, 2}, {1, 2}, {2, 2}, {2, 3}, {1, 3}, {0, 3}};
    for (int n = 0; n < 12; ++n) {
        EXPECT_EQ(profileLinearIndex(2, points, walk[n], true), n) << n;
        EXPECT_EQ(profileLinearIndex(2, points, walk[n], false), walk[n][0] + 3 * walk[n][1]);
    }

    // Three constraints: every point number once, and each next number one step along one coordinate.
    const int three[] = {3, 2, 4};
    std::vector<std::vector<int>> byNumber(24);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                const int at[] = {i, j, k};
                const int n = profileLinearIndex(3, three, at, true);
                ASSERT_TRUE(n >= 0 && n < 24 && byNumber[n].empty()) << n;
                byNumber[n] = {i, j, k};
            }
    for (int n = 1; n < 24; ++n) {
        int moved = 0;
        for (int c = 0; c < 3; ++c) moved += std::abs(byNumber[n][c] - byNumber[n - 1][c]);
        EXPECT_EQ(moved, 1) << n;
    }
}

TEST(ProfileExtrema, OneCoordinateCases) {
    const struct {
        std::vector<double> energies;
        int minima, maxima, reference;
        std::vector<std::string> printed, absent;
    } cases[] = {
        // Monotonic: no interior extremum; the highest point is the reference.
        {{1, 2, 3, 4, 5},
         0, 0, 4,
         {" No extrema found in range\n Lowest energy found at  =       1.00000000   [ 1 ]\n"
          " Highest energy found at =       5.00000000   [ 5 ]\n"},
         {"Found a local"}},
        // Flat stretch: equal neighbours make a maximum, never a minimum.
        {{2, 1, 1, 1, 2}, 0, 1, 0, {" Found a local maxima E  =       1.00000000   Step 3\n"}, {"minima"}},
        // One interior minimum: its local line and no global line.
        {{3, 1, 2, 5}, 1, 0, 1, {" Found a local minima E  =       1.00000000   Step 2\n"}, {"global"}},
        // Two minima and the maximum between them: the global minimum after a blank line.
        {{3, 1, 2, 0.5, 4},
         2, 1, 3,
         {"\n Found global minima at  =       0.50000000   Step 4\n"},
         {"global maxima", "No extrema"}},
        // A point whose run computed no energy is no maximum (and no reference to extract), and the points
        // beside it are judged by their other neighbours.
        {{3, 2, kNoEnergy, 1, 2},
         2, 0, 3,
         {" Found global minima at  =       1.00000000   Step 4\n"},
         {"maxima", "00000000000"}},
        {{1, kNoEnergy, 2},
         0, 0, 2,
         {" Highest energy found at =       2.00000000   [ 3 ]\n"},
         {"00000000000"}},
    };
    for (const auto& c : cases) {
        const int points[] = {static_cast<int>(c.energies.size())};
        ProfileExtrema found;
        int reference = -1;
        zq::test::MessageCapture capture;
        ASSERT_TRUE(findProfileExtrema(1, points, c.energies, true, 1.0, &found, &reference));
        const std::string text = capture.text();
        EXPECT_EQ(found.interiorMinima, c.minima) << text;
        EXPECT_EQ(found.interiorMaxima, c.maxima) << text;
        EXPECT_EQ(reference, c.reference) << text;
        for (const auto& s : c.printed) EXPECT_NE(text.find(s), std::string::npos) << text;
        for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
}

TEST(ProfileExtrema, GridInWalkOrderAndShortEnergies) {
    // A bowl on a 5 x 6 grid with its bottom at (2, 3), stored by walk number; energies in kJ/mol.
    const int points[] = {5, 6};
    std::vector<double> energies(30);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 5; ++i) {
            const int at[] = {i, j};
            energies[profileLinearIndex(2, points, at, true)] = (i - 2) * (i - 2) + 0.5 * (j - 3) * (j - 3);
        }
    int reference[2] = {-1, -1};
    zq::test::MessageCapture capture;
    ASSERT_TRUE(findProfileExtrema(2, points, energies, true, 4.184, nullptr, reference));
    EXPECT_EQ(reference[0], 2);
    EXPECT_EQ(reference[1], 3);
    EXPECT_EQ(capture.text(), " Found a local minima E  =       0.00000000   [  3  4 ]\n");

    // SEQ and TOGETHER profiles are analysed as one coordinate; a grid larger than the energies is refused.
    energies.resize(29);
    EXPECT_FALSE(findProfileExtrema(2, points, energies, false, 1.0, nullptr, reference));
}

TEST(ProfileFit, FivePointDifferencesOfAQuartic) {
    // f(x) = A + B x + C x^2 + D x^3 + E x^4 about the centre: the central differences are exact for E'''
    // and E'''' and carry the known truncation terms in E' (D h^2) and E'' (2 E h^2).
    const double A = -3, B = 0.02, C = 250, D = -400, E = 900, h = 0.01, r0 = 1.54;
    auto f = [&](double x) { return A + x * (B + x * (C + x * (D + x * E))); };
    // Along the second coordinate of a 3 x 7 grid, centre (1, 3); the first coordinate adds 7 per step.
    const int points[] = {3, 7};
    std::vector<double> energies(21);
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 3; ++i) {
            const int at[] = {i, j};
            energies[profileLinearIndex(2, points, at, true)] = f((j - 3) * h) + 7 * i;
        }
    const int centre[] = {1, 3};
    const double c = 71.96625;
    double five[5], natural[5], fitted[5], digits[5];
    ASSERT_EQ(fitProfileDerivatives(energies.data(), 2, points, centre, 1, r0, h, c, 1.0, five, natural, fitted,
                                    digits),
              0);
    EXPECT_DOUBLE_EQ(five[2], A + 7);
    EXPECT_NEAR(natural[1], B + D * h * h, 1e-9);
    EXPECT_NEAR(natural[2], 2 * C + 2 * E * h * h, 1e-6);
    EXPECT_NEAR(natural[3], 6 * D, 1e-3);
    EXPECT_NEAR(natural[4], 24 * E, 1e-1);
    const double kb = natural[2] / (2 * c), cs = natural[3] / (6 * c * kb);
    EXPECT_DOUBLE_EQ(fitted[0], r0);
    EXPECT_NEAR(fitted[2], kb, 1e-12);
    EXPECT_NEAR(fitted[3], cs, 1e-9);
    EXPECT_NEAR(fitted[4], natural[4] / (24 * c * kb * cs * cs), 1e-6);
    for (double p : digits) EXPECT_TRUE(std::isfinite(p));

    // A centre one point from the edge has no five-point stencil: nothing is written.
    const int nearEdge[] = {1, 1};
    five[0] = 42;
    EXPECT_EQ(fitProfileDerivatives(energies.data(), 2, points, nearEdge, 1, r0, h, c, 1.0, five, natural, fitted,
                                    digits),
              1);
    EXPECT_EQ(five[0], 42);
}

}  // namespace
