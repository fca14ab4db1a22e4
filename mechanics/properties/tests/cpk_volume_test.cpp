// Tests of the CPK volume and area: analytic sphere arrangements, FreeSASA's areas of suite and drug
// molecules (tools/make_sasa_reference.py), the volume against a numerical integral of the union, bad input
// and the radius-table header text.
#include "mechanics/properties/cpk_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/messages.h"
#include "runtime/vdw_radii.h"
#include "testsupport/test_support.h"

using zq::properties::calcCpkVolumeArea;
using zq::properties::cpkOvality;
using zq::properties::printVdwRadiusHeader;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A radius table indexed by atomic number; the analytic cases use made-up elements 1 to 4.
std::vector<double> table(std::initializer_list<std::pair<int, double>> radii) {
    // Elements not listed keep radius 1.0, and index 0 exists but belongs to no element. An atomic
    // number is used as the index directly, which is the layout GetCPKVolumeAreaExp reads;
    // calcCpkVolumeArea expects the same list shifted down by one.
    std::vector<double> t(kVdwRadiusCount, 1.0);
    for (const auto& [z, r] : radii) t[z] = r;
    return t;
}

// The -1 defaults are values no area or volume can have, so an output the calculation never wrote
// fails its comparison instead of passing as a plausible zero.
struct Result {
    int ok = 0;
    double volume = -1, area = -1;
    std::vector<double> areas;
};

// Goes through the entry whose table is indexed by Z itself and which returns 1 for success.
// calcCpkVolumeArea returns 0 for success, so the two checks must not be swapped. The per-atom
// array starts at -1 for the same reason as the totals.
Result run(const std::vector<double>& xyz, const std::vector<int>& z, const std::vector<double>& radiiByZ) {
    Result r;
    const int n = static_cast<int>(z.size());
    r.areas.assign(z.size(), -1);
    r.ok = GetCPKVolumeAreaExp(&n, xyz.data(), z.data(), radiiByZ.data(), &r.volume, &r.area, r.areas.data());
    return r;
}

// Coordinates come three per atom, in the order of z. The expected areas follow that order too, so
// a case also fixes which atom the shared surface is credited to.
struct Analytic {
    const char* name;
    std::vector<double> xyz;
    std::vector<int> z;
    double area, volume;
    std::vector<double> atomAreas;
};

TEST(CpkVolume, AnalyticArrangements) {
    // Element 1: 1.5 Å, 2: 1.7 Å, 3: 0.8 Å, 4: 2.0 Å.
    const auto radii = table({{1, 1.5}, {2, 1.7}, {3, 0.8}, {4, 2.0}});
    // For radius 1.5 these are 28.2743 Å² and 14.1372 Å³, for radius 2.0 they are 50.2655 Å² and
    // 33.5103 Å³.
    const double sphere15 = 4 * kPi * 1.5 * 1.5, ball15 = 4 * kPi * 1.5 * 1.5 * 1.5 / 3;
    const double sphere20 = 4 * kPi * 4.0, ball20 = 4 * kPi * 8.0 / 3;
    // Two 1.5 Å spheres 2 Å apart meet in a plane 1 Å from each centre, so each loses a cap of
    // height 0.5: area 2π·1.5·0.5 = 4.7124, leaving 23.5619, and volume π·0.25·(4.5 - 0.5)/3 =
    // 1.0472, leaving 13.0900. The middle of three loses two caps: 18.8496 and 12.0428. Enclosure
    // is tried in both atom orders, and of two coincident atoms the first must keep the whole
    // sphere and the second get nothing.
    const std::vector<Analytic> cases = {
        {"one sphere", {0, 0, 0}, {2}, 36.3168, 20.5795, {36.3168}},
        {"two spheres", {0, 0, 0, 2, 0, 0}, {1, 1}, 47.1239, 26.1799, {23.5619, 23.5619}},
        {"three in a row", {0, 0, 0, 2, 0, 0, 4, 0, 0}, {1, 1, 1}, 2 * 23.5619 + 18.8496, 2 * 13.0900 + 12.0428,
         {23.5619, 18.8496, 23.5619}},
        {"touching", {0, 0, 0, 3, 0, 0}, {1, 1}, 2 * sphere15, 2 * ball15, {sphere15, sphere15}},
        {"apart", {0, 0, 0, 0, 5, 0}, {1, 1}, 2 * sphere15, 2 * ball15, {sphere15, sphere15}},
        {"small inside large", {0, 0, 0, 0.5, 0.3, 0}, {3, 4}, sphere20, ball20, {0, sphere20}},
        {"large after small inside", {0.5, 0.3, 0, 0, 0, 0}, {4, 3}, sphere20, ball20, {sphere20, 0}},
        {"coincident pair", {1, 1, 1, 1, 1, 1}, {1, 1}, sphere15, ball15, {sphere15, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.xyz, c.z, radii);
        ASSERT_EQ(r.ok, 1);
        EXPECT_NEAR(r.area, c.area, 1e-4);
        EXPECT_NEAR(r.volume, c.volume, 1e-4);
        // Totals alone would not notice area credited to the wrong atom, which matters for the
        // enclosed and coincident cases where one atom must get 0.
        for (size_t a = 0; a < c.atomAreas.size(); ++a) EXPECT_NEAR(r.areas[a], c.atomAreas[a], 1e-4) << a;
    }
}

TEST(CpkVolume, PerAtomVolumesAndEntries) {
    // Two spheres through calcCpkVolumeArea, whose table holds atomic number Z at Z - 1.
    std::vector<double> radii(kVdwRadiusCount - 1, 9.0);
    // The other entries are 9.0, so a lookup off by one would take a 9 Å radius and miss the
    // expected volumes by a wide margin.
    radii[0] = 1.5;  // hydrogen
    const std::vector<double> xyz = {0, 0, 0, 0, 0, 2};
    const std::vector<int> z = {1, 1};
    const int n = 2;
    double volume = 0, area = 0, areas[2] = {}, volumes[2] = {};
    ASSERT_EQ(calcCpkVolumeArea(&n, xyz.data(), z.data(), radii.data(), &volume, &area, areas, volumes), 0);
    EXPECT_NEAR(volumes[0], 13.0900, 1e-4);
    EXPECT_NEAR(volumes[1], 13.0900, 1e-4);
    EXPECT_NEAR(area, 47.1239, 1e-4);

    // No per-atom array: the totals alone. A count of 0: zeros and success.
    const auto byZ = table({{1, 1.5}});
    // The same two spheres through the other entry, so the volume must be 2 · 13.0900 = 26.1799 up
    // to rounding.
    ASSERT_EQ(GetCPKVolumeAreaExp(&n, xyz.data(), z.data(), byZ.data(), &volume, &area, nullptr), 1);
    EXPECT_NEAR(volume, 26.1799, 1e-4);
    const int zero = 0;
    volume = area = -1;
    // With a count of 0 the coordinate and element arrays may be null. The totals were set to -1
    // just before, so the zeros checked below must have been written by this call.
    ASSERT_EQ(GetCPKVolumeAreaExp(&zero, nullptr, nullptr, byZ.data(), &volume, &area, nullptr), 1);
    EXPECT_EQ(volume, 0.0);
    EXPECT_EQ(area, 0.0);
}

// A degenerate report enlarges that atom's radius by 0.001 Å and computes it again, the enlarged radius staying
// for the later atoms; the sixth report gives the atom up (area and volume 0, its radius enlarged six times)
// with one warning. Each case is compared with a direct computation at the enlarged radius.
TEST(CpkVolume, DegenerateAtomsRetryWithLargerRadii) {
    // The atoms overlap, so the radius used for the first one also changes the area and volume of
    // the second; that is how the test sees that an enlarged radius stays in force.
    const std::vector<double> xyz = {0, 0, 0, 0, 0, 2};
    const int n = 2;
    struct Case {
        int reports;
        double enlargedRadius;
        bool givenUp;
    };
    // Five reports are the most an atom survives: 1.5 + 5 · 0.001 = 1.505. The sixth still
    // enlarges the radius to 1.506, which the neighbour sees, although the atom itself then counts
    // as nothing.
    const Case kCases[] = {{1, 1.501, false}, {5, 1.505, false}, {6, 1.506, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reports);
        // Radii at Z - 1: the first atom is element 1, the second element 2.
        std::vector<double> radii(kVdwRadiusCount - 1, 1.5);
        // Giving the two atoms different elements lets the direct run below enlarge the first
        // radius alone. With one shared element both spheres would grow and the comparison would
        // be meaningless.
        double volume = 0, area = 0, areas[2] = {}, volumes[2] = {};
        const std::vector<int> z = {1, 2};
        zq::test::MessageCapture capture;
        // Asks for the given number of reports on atom index 0. They have to be used up by the
        // next calculation, since the direct run further down must compute at its radius without
        // another enlargement.
        zq::properties::testing::forceDegenerateAtom(0, c.reports);
        ASSERT_EQ(calcCpkVolumeArea(&n, xyz.data(), z.data(), radii.data(), &volume, &area, areas, volumes), 0);
        // The warning must appear exactly when the atom is given up; retries that succeed stay
        // silent.
        EXPECT_EQ(capture.text().find("Possible inaccuracies") != std::string::npos, c.givenUp)
            << capture.text();

        // The caller's table is changed by hand here, so this run starts at the radius the retries
        // should have ended with.
        radii[0] = c.enlargedRadius;
        double directVolume = 0, directArea = 0, directAreas[2] = {}, directVolumes[2] = {};
        ASSERT_EQ(calcCpkVolumeArea(&n, xyz.data(), z.data(), radii.data(), &directVolume, &directArea, directAreas,
                                    directVolumes),
                  0);
        // The second atom is compared in every case, the given-up one included, because its cap is
        // cut by the enlarged first sphere whether or not that sphere contributes itself.
        EXPECT_NEAR(areas[1], directAreas[1], 1e-10);
        EXPECT_NEAR(volumes[1], directVolumes[1], 1e-10);
        EXPECT_NEAR(areas[0], c.givenUp ? 0.0 : directAreas[0], 1e-10);
        EXPECT_NEAR(volumes[0], c.givenUp ? 0.0 : directVolumes[0], 1e-10);
        // The totals must be the sums of the per-atom values actually returned, so a given-up atom
        // adds 0 to both.
        EXPECT_NEAR(volume, volumes[0] + volumes[1], 1e-12);
        EXPECT_NEAR(area, areas[0] + areas[1], 1e-12);
    }
}

// Ovality is the area divided by the area of a sphere of equal volume. The first pair belongs to a
// 1.7 Å sphere and gives 1, with a tolerance of 1e-5 because both inputs are rounded to four
// decimals. For the two overlapping spheres the equal-volume sphere has about 42.64 Å², so the
// result is about 1.105. A volume of 0 has no such sphere, and the answer must be 0 rather than a
// division by zero.
TEST(CpkVolume, OvalityOfASphereIsOne) {
    EXPECT_NEAR(cpkOvality(20.5795, 36.3168), 1.0, 1e-5);
    // Two overlapping spheres are longer than a sphere of their volume.
    EXPECT_NEAR(cpkOvality(26.1799, 47.1239), 47.1239 / (4 * kPi * std::pow(3 * 26.1799 / (4 * kPi), 2.0 / 3)), 1e-12);
    EXPECT_GT(cpkOvality(26.1799, 47.1239), 1.0);
    EXPECT_EQ(cpkOvality(0.0, 1.0), 0.0);
}

TEST(CpkVolume, BadInputReturnsZeroWithAMessage) {
    const auto radii = table({{6, 1.7}});
    auto badRadius = radii;
    badRadius[6] = -1;
    auto nanRadius = radii;
    nanRadius[6] = std::nan("");
    const double nan = std::nan("");
    struct Bad {
        const char* name;
        int count;
        std::vector<double> xyz;
        std::vector<int> z;
        const std::vector<double>* radii;
    };
    // Each case spoils one input and keeps the others valid, so a refusal can only come from that
    // input. kVdwRadiusCount is the first index past the table, the smallest atomic number that
    // must be refused.
    const std::vector<Bad> cases = {
        {"negative count", -3, {0, 0, 0}, {6}, &radii},
        {"non-finite coordinate", 1, {0, nan, 0}, {6}, &radii},
        {"infinite coordinate", 1, {0, 0, INFINITY}, {6}, &radii},
        {"atomic number past the table", 1, {0, 0, 0}, {kVdwRadiusCount}, &radii},
        {"negative atomic number", 1, {0, 0, 0}, {-1}, &radii},
        {"negative radius", 1, {0, 0, 0}, {6}, &badRadius},
        {"non-finite radius", 1, {0, 0, 0}, {6}, &nanRadius},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zq::test::MessageCapture capture;
        double volume = -1, area = -1, areas[1] = {-1};
        EXPECT_EQ(GetCPKVolumeAreaExp(&c.count, c.xyz.data(), c.z.data(), c.radii->data(), &volume, &area, areas), 0);
        EXPECT_NE(capture.text().find("CPK volume"), std::string::npos) << capture.text();
        // A refused call must leave the caller's per-atom array as it was, so the -1 has to
        // survive.
        EXPECT_EQ(areas[0], -1);
    }
    // This capture takes the messages of the calls below, whose text is not checked. A null count
    // and null arrays with a count of 1 must both be refused, unlike null arrays with a count of
    // 0.
    zq::test::MessageCapture capture;
    double volume = 0, area = 0;
    const int one = 1;
    EXPECT_EQ(GetCPKVolumeAreaExp(nullptr, nullptr, nullptr, radii.data(), &volume, &area, nullptr), 0);
    EXPECT_EQ(GetCPKVolumeAreaExp(&one, nullptr, nullptr, radii.data(), &volume, &area, nullptr), 0);
    // calcCpkVolumeArea's table starts at hydrogen: atomic number 0 is off it.
    const std::vector<double> xyz = {0, 0, 0};
    const std::vector<int> dummy = {0};
    double atomArea = 0, atomVolume = 0;
    // Failure is 1 here, the opposite of the entry used above. Atomic number 0 would need index -1
    // in this table.
    EXPECT_EQ(calcCpkVolumeArea(&one, xyz.data(), dummy.data(), radii.data(), &volume, &area, &atomArea, &atomVolume), 1);
}

// A molecule of a FreeSASA reference file: element, centre, Bondi radius and FreeSASA's area per atom.
struct Molecule {
    std::string name;
    std::vector<double> xyz, radius, area;
    std::vector<int> z;
};

// An element outside this list makes at() throw, so a new reference molecule with one stops the
// test instead of running with a wrong atomic number.
int atomicNumber(const std::string& element) {
    static const std::map<std::string, int> numbers = {{"H", 1},  {"C", 6},   {"N", 7},   {"O", 8},  {"F", 9},
                                                       {"P", 15}, {"S", 16},  {"Cl", 17}, {"Br", 35}, {"I", 53}};
    return numbers.at(element);
}

// A missing file is only recorded as a failure, since ASSERT cannot be used in a function that
// returns a value. The molecule then comes back empty, and a caller that loops over atoms should
// check for that.
Molecule readSasa(const std::string& name) {
    Molecule m;
    m.name = name;
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/cpk_sasa/" + name + ".sasa");
    EXPECT_TRUE(in) << name;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string el;
        double x, y, zc, r, a;
        w >> el >> x >> y >> zc >> r >> a;
        m.xyz.insert(m.xyz.end(), {x, y, zc});
        m.z.push_back(atomicNumber(el));
        m.radius.push_back(r);
        m.area.push_back(a);
    }
    return m;
}

// The table holds one radius per element, so the atoms of an element must all have the same radius
// in the file; otherwise the last one would win and the areas would no longer match.
std::vector<double> bondiTable(const Molecule& m) {
    std::vector<double> t(kVdwRadiusCount, 0.0);
    for (size_t a = 0; a < m.z.size(); ++a) t[m.z[a]] = m.radius[a];
    return t;
}

const char* const kReferenceSet[] = {"AMPTRB10",       "ARGIND11",    "BBSPRT10",      "BEWCUB",
                                     "BIPDEJ02",       "BITNAT10",    "BSALAP01",      "BUPSLB10",
                                     "BUYXEY10",       "CABWEH10",    "aspirin_1",     "ibuprofen_1",
                                     "diclofenac_1",   "indomethacin_1", "atorvastatin_chain_1", "haloperidol_1",
                                     "sucrose_1",      "celecoxib_1", "loratadine_1",  "sildenafil_core_1"};

TEST(CpkVolume, AreasMatchFreeSasa) {
    for (const char* name : kReferenceSet) {
        SCOPED_TRACE(name);
        const Molecule m = readSasa(name);
        ASSERT_FALSE(m.z.empty());
        const Result r = run(m.xyz, m.z, bondiTable(m));
        ASSERT_EQ(r.ok, 1);
        double reference = 0;
        for (size_t a = 0; a < m.area.size(); ++a) {
            reference += m.area[a];
            // The allowance is 0.01 Å² plus a ten-thousandth of the area, so 0.014 Å² for an atom
            // of 40 Å². The fixed part keeps nearly buried atoms from needing impossible relative
            // accuracy; the total below is large enough for the relative part alone.
            EXPECT_NEAR(r.areas[a], m.area[a], 0.01 + 1e-4 * m.area[a]) << "atom " << a + 1;
        }
        EXPECT_NEAR(r.area, reference, 1e-4 * reference);
    }
}

// Volume of the union by integrating, over a square grid of columns along z, the exact length of the union
// of the spheres' chords in each column (midpoint rule in x and y).
double unionVolumeByColumns(const Molecule& m, double h) {
    const size_t n = m.z.size();
    // The bounds grow by each atom's radius, so no sphere reaches outside the grid. Only x and y
    // are needed, because z is integrated exactly.
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (size_t a = 0; a < n; ++a) {
        for (int c = 0; c < 2; ++c) {
            lo[c] = std::min(lo[c], m.xyz[3 * a + c] - m.radius[a]);
            hi[c] = std::max(hi[c], m.xyz[3 * a + c] + m.radius[a]);
        }
    }
    double volume = 0;
    std::vector<std::pair<double, double>> chords;
    // Columns are sampled at their centres, half a step in from the edge, which is what makes this
    // the midpoint rule.
    for (double x = lo[0] + h / 2; x < hi[0]; x += h) {
        for (double y = lo[1] + h / 2; y < hi[1]; y += h) {
            chords.clear();
            for (size_t a = 0; a < n; ++a) {
                const double dx = x - m.xyz[3 * a], dy = y - m.xyz[3 * a + 1];
                // s is the squared half-length of the chord: radius 1.5 at a distance of 0.9 from
                // the axis gives 2.25 - 0.81 = 1.44, so the chord runs 1.2 up and down from the
                // centre. Zero or less means the column misses the sphere.
                const double s = m.radius[a] * m.radius[a] - dx * dx - dy * dy;
                if (s > 0) chords.push_back({m.xyz[3 * a + 2] - std::sqrt(s), m.xyz[3 * a + 2] + std::sqrt(s)});
            }
            // The merge below needs the chords in order of their lower ends. It then adds only
            // what reaches above the top covered so far: [0, 3], [1, 2] and [2, 4] give 3, nothing
            // and 1, together 4. After a gap the chord's own start is used instead of the old top.
            std::sort(chords.begin(), chords.end());
            double end = -1e9, length = 0;
            for (const auto& [b, e] : chords) {
                if (e <= end) continue;
                length += e - std::max(b, end);
                end = e;
            }
            volume += length;
        }
    }
    return volume * h * h;
}

TEST(CpkVolume, VolumesMatchANumericalIntegral) {
    for (const char* name : {"aspirin_1", "BBSPRT10", "sucrose_1"}) {
        SCOPED_TRACE(name);
        const Molecule m = readSasa(name);
        const int n = static_cast<int>(m.z.size());
        const auto radii = bondiTable(m);
        std::vector<double> areas(m.z.size()), volumes(m.z.size());
        // Dropping entry 0 turns the table indexed by Z into the one calcCpkVolumeArea reads, with
        // hydrogen first.
        std::vector<double> table1(radii.begin() + 1, radii.end());
        double volume = 0, area = 0;
        ASSERT_EQ(calcCpkVolumeArea(&n, m.xyz.data(), m.z.data(), table1.data(), &volume, &area, areas.data(),
                                    volumes.data()),
                  0);
        // The midpoint rule at 0.02 Å columns is within 1.3e-5 of the volume here, at 0.01 Å within 1e-6
        // (measured on these three); the bound is 1e-4.
        EXPECT_NEAR(volume, unionVolumeByColumns(m, 0.02), 1e-4 * volume);
        double sum = 0;
        for (int a = 0; a < n; ++a) {
            sum += volumes[a];
            EXPECT_GE(volumes[a], 0.0);
            // An atom's share is a part of its own ball, so it can be neither negative nor larger
            // than the whole ball; the tiny margin is for rounding.
            EXPECT_LE(volumes[a], 4 * kPi * std::pow(m.radius[a], 3) / 3 + 1e-12);
        }
        EXPECT_NEAR(sum, volume, 1e-9 * volume);
    }
}

TEST(CpkVolume, SymmetricArrangementsWithSharedVertices) {
    // Cube corners around a centre: many circles meet at single points, the degenerate case of the
    // boundary. Equal atoms must get equal shares and the union its integrated volume, with no warning.
    for (double edge : {2.0, 2.4}) {
        SCOPED_TRACE(edge);
        Molecule m;
        // The bits of c choose the corner: c = 5 has bits 1 and 4 set and gives (+h, -h, +h).
        // Index 8 is the centre, with its own element so that it can have the smaller radius.
        for (int c = 0; c < 9; ++c) {
            const double h = edge / 2;
            if (c == 8) m.xyz.insert(m.xyz.end(), {0, 0, 0});
            else m.xyz.insert(m.xyz.end(), {c & 1 ? h : -h, c & 2 ? h : -h, c & 4 ? h : -h});
            m.z.push_back(c == 8 ? 2 : 1);
            m.radius.push_back(c == 8 ? 1.3 : 1.5);
        }
        zq::test::MessageCapture capture;
        const Result r = run(m.xyz, m.z, table({{1, 1.5}, {2, 1.3}}));
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(capture.text(), "");
        // Only the eight corners are equivalent by symmetry; the centre atom has another radius
        // and is left out.
        for (int c = 1; c < 8; ++c) EXPECT_NEAR(r.areas[c], r.areas[0], 1e-9) << c;
        EXPECT_NEAR(r.volume, unionVolumeByColumns(m, 0.02), 1e-4 * r.volume);
    }
}

TEST(CpkVolume, ThreadsComputeAtOnce) {
    const Molecule m = readSasa("sildenafil_core_1");
    const auto radii = bondiTable(m);
    const Result alone = run(m.xyz, m.z, radii);
    std::vector<Result> results(4);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of results. The vector has its full size before the
    // first thread starts and is not resized, so the captured references stay valid until the
    // joins.
    for (auto& r : results) threads.emplace_back([&] { r = run(m.xyz, m.z, radii); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.ok, 1);
        // Equality is exact on purpose: the same input must give the same bits, and any working
        // state shared between threads would show up as a difference.
        EXPECT_EQ(r.volume, alone.volume);
        EXPECT_EQ(r.areas, alone.areas);
    }
}

TEST(CpkVolume, RadiusHeaderText) {
    std::vector<double> radii(103);
    // Every element gets a radius that spells its atomic number, 1.0720 for 72, so a printed value
    // tells which element it stands for.
    for (int z = 1; z <= 103; ++z) radii[z - 1] = 1 + z / 1000.0;
    const int count = 103;
    zq::test::MessageCapture capture;
    printVdwRadiusHeader(&count, radii.data());
    const std::string& text = capture.text();
    EXPECT_EQ(text.rfind("\n/*\n *  automatically generated header from \n", 0), 0u);
    // The 105 values are the leading 0.5, the 103 radii and the closing 0.0.
    EXPECT_NE(text.find("float vdwrad[105] = {  0.5000, \n"), std::string::npos);
    EXPECT_NE(text.find("\n    1.0010,                                                         1.0020, //  H .. He\n"),
              std::string::npos);
    // Every radius once in order, between 0.5 and the closing 0.0: 105 values.
    size_t at = text.find("float vdwrad");
    for (int z = 1; z <= 103; ++z) {
        char value[16];
        std::snprintf(value, sizeof value, "%7.4f,", radii[z - 1]);
        // Each search starts where the previous value was found, so a radius printed out of order
        // is not found and fails the test.
        const size_t next = text.find(value, at);
        ASSERT_NE(next, std::string::npos) << z;
        at = next;
    }
    EXPECT_EQ(text.substr(text.size() - 9), "  0.0};\n\n");
    // The hafnium to mercury lines carry no comment; the f-block lines end in theirs.
    const size_t hf = text.find(" 1.0720,");
    // Hafnium is 72 and mercury 80, so this is the end of the line that holds mercury's radius.
    const size_t rowEnd = text.find('\n', text.find(" 1.0800,"));
    EXPECT_EQ(text.substr(hf, rowEnd - hf).find("//"), std::string::npos);
    EXPECT_NE(text.find(" 1.0710,         // Ce .. Lu\n"), std::string::npos);
    EXPECT_NE(text.find("\n    1.0370, 1.0380,"), std::string::npos);
    EXPECT_NE(text.find(" 1.0300,                         // Sc .. Zn\n"), std::string::npos);
}

}  // namespace
