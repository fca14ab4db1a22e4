// How a molecule is seen: rigid fits, the view kept across an analysis whose geometry comes back in the
// engines' frame, a molecule turned to face the viewer and sized for the view.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/molecule/molecule.h"
#include "core/molecule/rigid_fit.h"
#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr double kPi = 3.14159265358979323846;
constexpr double kExact = 1e-9;  // Å: a fit of exactly turned points, in double precision

// Row-major turn by `angle` about the unit axis u.
void turnAbout(const Vec3& u, double angle, double r[9]) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double m[9] = {t * u[0] * u[0] + c,        t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1],
                         t * u[0] * u[1] + s * u[2], t * u[1] * u[1] + c,        t * u[1] * u[2] - s * u[0],
                         t * u[0] * u[2] - s * u[1], t * u[1] * u[2] + s * u[0], t * u[2] * u[2] + c};
    std::copy(m, m + 9, r);
}
Vec3 apply(const double r[9], const Vec3& p, const Vec3& t = {0, 0, 0}) {
    return {r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + t[0], r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + t[1],
            r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + t[2]};
}
Vec3 unit(Vec3 v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}
double det(const double r[9]) {
    return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
}

// Where the molecule draws a point: v = scale R (x - centre) + translation.
Vec3 drawn(const CMolecule& m, const Vec3& p) {
    const double* r = m.GetViewRotation();
    const Vec3 &c = m.GetViewCenter(), &t = m.GetViewTranslation();
    const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    Vec3 v;
    for (int i = 0; i < 3; ++i) v[i] = m.GetViewScale() * (r[i] * d[0] + r[4 + i] * d[1] + r[8 + i] * d[2]) + t[i];
    return v;
}

// Acetaldehyde's analysis (core/tests/data/results): the archive's elements and its geometry in Å.
const std::string kAnalysis = std::string(ZQ_TEST_DATA) + "/results/acetaldehyde_analysis";
std::vector<std::pair<int, Vec3>> archiveAtoms() {
    std::istringstream archive(readFile(kAnalysis + "/archive"));
    std::string line;
    while (std::getline(archive, line) && line != "GEOMETRY") {
    }
    std::vector<std::pair<int, Vec3>> atoms;
    constexpr double kBohrPerAngstrom = 1.8897259885789233;
    while (std::getline(archive, line) && line.rfind("ENERGY", 0) != 0) {
        std::istringstream in(line);
        int z = 0;
        Vec3 p;
        in >> z >> p[0] >> p[1] >> p[2];
        for (double& c : p) c /= kBohrPerAngstrom;
        atoms.emplace_back(z, p);
    }
    return atoms;
}

TEST(RigidFit, RecoversTurnAndShift) {
    std::vector<Vec3> from;
    for (const auto& a : archiveAtoms()) from.push_back(a.second);
    ASSERT_EQ(from.size(), 7u);
    struct Case {
        Vec3 axis;
        double angle;
        Vec3 shift;
    };
    const Case kCases[] = {{{0, 0, 1}, 0.0, {0, 0, 0}},      {{1, 2, 3}, 0.7, {1, -2, 5}},
                           {{0, 1, 0}, kPi, {0.1, 0, 0}},   {{-1, 1, 0.2}, 3.0, {-40, 3, 0}},
                           {{1, 0, 0}, -1.2, {0, 0, 1e3}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.angle);
        double turn[9], r[9];
        turnAbout(unit(c.axis), c.angle, turn);
        std::vector<Vec3> to;
        for (const Vec3& p : from) to.push_back(apply(turn, p, c.shift));
        Vec3 t;
        ASSERT_TRUE(RigidFit(from, to, r, t));
        for (size_t i = 0; i < from.size(); ++i) {
            const Vec3 got = apply(r, from[i], t);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], to[i][k], kExact * std::max(1.0, std::fabs(to[i][k])));
        }
    }
    // A mirror image is fitted by a proper turn; sets of differing size or none are refused; one point shifts.
    std::vector<Vec3> mirror;
    for (const Vec3& p : from) mirror.push_back({-p[0], p[1], p[2]});
    double r[9];
    Vec3 t;
    ASSERT_TRUE(RigidFit(from, mirror, r, t));
    EXPECT_NEAR(det(r), 1.0, 1e-12);
    EXPECT_FALSE(RigidFit(from, std::vector<Vec3>(from.begin(), from.end() - 1), r, t));
    EXPECT_FALSE(RigidFit({}, {}, r, t));
    ASSERT_TRUE(RigidFit({{1, 2, 3}}, {{4, 4, 4}}, r, t));
    EXPECT_EQ(det(r), 1.0);
    EXPECT_EQ(t, (Vec3{3, 2, 1}));
}

// The analysis' geometry comes back in the engines' own frame (the carbonyl along z): the molecule as
// drawn stays where the user turned it, while its coordinates become the engines'.
TEST(ViewFit, AnalysisGeometryKeepsTheDrawnMolecule) {
    const auto atoms = archiveAtoms();
    // The user's molecule: the archive's atoms turned and moved, stretched a little (not yet optimised).
    double userTurn[9];
    turnAbout(unit({0.3, -1, 0.5}), 2.1, userTurn);
    CMolecule mol;
    for (size_t i = 0; i < atoms.size(); ++i) {
        Vec3 p = apply(userTurn, atoms[i].second, {3, -1, 7});
        p[0] += 0.02 * (i % 3 == 0 ? 1 : -1);
        mol.AddAtom(atoms[i].first, p);
    }
    double viewTurn[9], rot[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    turnAbout(unit({1, 1, 0}), 0.6, viewTurn);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[j * 4 + i] = viewTurn[i * 3 + j];
    mol.SetViewTransform(rot, {0.5, -0.25, 0}, {3, -1, 7}, 1.7);
    std::vector<Vec3> before;
    for (size_t i = 0; i < atoms.size(); ++i) before.push_back(drawn(mol, mol.GetAtom(i)->GetPosition()));

    TempDir dir("zq_view_fit");
    const std::string folder = dir / "ZQ1";
    ASSERT_EQ(CUtf8::mkdir(folder), 0);
    writeFile(folder + "/_quorvel", "");
    for (const char* file : {"archive", "proparc"}) writeFile(folder + "/" + file, readFile(kAnalysis + "/" + file));
    CFileHandle handle;
    CMsgStack msgs;
    ASSERT_EQ(handle.Open(folder, "r", 0, msgs), 1);
    ASSERT_EQ(mol.ModelRetrieveResults(handle, msgs), 1) << (msgs.GetSize() ? msgs.GetText(0) : "");

    constexpr double kStretch = 0.05;  // Å, scaled: the removed stretch of the user's geometry, with room
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Vec3 p = mol.GetAtom(i)->GetPosition();
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], atoms[i].second[k], 1e-6) << i;  // the engines' coordinates
        const Vec3 now = drawn(mol, p);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[k], before[i][k], 1.7 * kStretch) << i << " " << k;
    }
    EXPECT_EQ(mol.GetViewScale(), 1.7);
}

// Spread of the drawn points along each screen axis (x across, y up, z towards the viewer).
Vec3 drawnExtent(const CMolecule& m) {
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const Vec3 v = drawn(m, m.GetAtom(i)->GetPosition());
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    }
    return {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
}

// Planar, linear and bent molecules in a turned frame face the viewer: the plane in the screen's, a line
// across it, the longest extent across, the least towards the viewer.
TEST(ViewFit, FaceViewerShowsTheLargestExtent) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, Vec3>> atoms;
        Vec3 lo, hi;  // bounds on the drawn extent along x, y and z
    };
    std::vector<std::pair<int, Vec3>> benzene;
    for (int k = 0; k < 6; ++k) {
        const double a = k * kPi / 3;
        benzene.push_back({6, {1.39 * std::cos(a), 1.39 * std::sin(a), 0}});
        benzene.push_back({1, {2.47 * std::cos(a), 2.47 * std::sin(a), 0}});
    }
    const Case kCases[] = {
        {"carbon dioxide", {{8, {0, 0, -1.16}}, {6, {0, 0, 0}}, {8, {0, 0, 1.16}}}, {2.3, 0, 0}, {2.33, 1e-9, 1e-9}},
        {"acetylene", {{1, {0, 0, -1.66}}, {6, {0, 0, -0.6}}, {6, {0, 0, 0.6}}, {1, {0, 0, 1.66}}}, {3.3, 0, 0},
         {3.33, 1e-9, 1e-9}},
        {"benzene", benzene, {4.2, 4.2, 0}, {5, 5, 1e-9}},
        {"acetone's heavy atoms", {{6, {0, 0, 0.64}}, {8, {0, 0, 1.86}}, {6, {-1.27, 0, -0.16}}, {6, {1.27, 0, -0.16}}},
         {2.5, 1.2, 0}, {2.6, 2.1, 1e-9}},
    };
    double frame[9];
    turnAbout(unit({0.2, 0.9, -0.4}), 1.3, frame);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CMolecule m;
        for (const auto& a : c.atoms) m.AddAtom(a.first, apply(frame, a.second, {1, 2, 3}));
        m.FaceViewer();
        m.Center();
        const Vec3 e = drawnExtent(m);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(e[k], c.lo[k] - 1e-9) << k;
            EXPECT_LE(e[k], c.hi[k] + 1e-9) << k;
        }
        EXPECT_NEAR(det(std::vector<double>{m.GetViewRotation()[0], m.GetViewRotation()[4], m.GetViewRotation()[8],
                                            m.GetViewRotation()[1], m.GetViewRotation()[5], m.GetViewRotation()[9],
                                            m.GetViewRotation()[2], m.GetViewRotation()[6], m.GetViewRotation()[10]}
                        .data()),
                    1.0, 1e-12);
    }
}

// The share of the half view the bounding sphere (atoms, 1 Å of room) is drawn at.
double sphereShare(const CMolecule& m, double half, double zoom) {
    double r = 0;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) {
        const Vec3 d = drawn(m, m.GetAtom(i)->GetPosition()), c = drawn(m, m.GetViewCenter());
        r = std::max(r, std::sqrt(std::pow(d[0] - c[0], 2) + std::pow(d[1] - c[1], 2) + std::pow(d[2] - c[2], 2)));
    }
    return zoom * (r + m.GetViewScale()) / half;
}

// Water (its hydrogens open valences), acetone, a 60-atom sheet and a 4,000-atom block at a protein's shared
// zoom, the default and a close one: Center gives each a sensible share of the view (a quarter to all of it);
// SizeForView without shrinking enlarges the small ones only; FitView sets the share asked for.
TEST(ViewFit, SmallAndLargeMoleculesTakeASensibleShare) {
    constexpr double kHalf = 7;  // the workspace's half view
    struct Case {
        const char* name;
        void (*make)(CMolecule&);
    };
    const Case kCases[] = {
        {"water", [](CMolecule& m) {
             CCenter* o = m.AddAtom(8, {0, 0, 0});
             m.AddOpenValence(o, {0.757, 0.586, 0});
             m.AddOpenValence(o, {-0.757, 0.586, 0});
         }},
        {"acetone", [](CMolecule& m) {
             m.AddAtom(6, {0, 0, 0.64}), m.AddAtom(8, {0, 0, 1.86});
             m.AddAtom(6, {-1.27, 0, -0.16}), m.AddAtom(6, {1.27, 0, -0.16});
         }},
        {"sheet", [](CMolecule& m) {
             for (int i = 0; i < 60; ++i) m.AddAtom(6, {1.4 * (i % 10), 1.4 * (i / 10), 0});
         }},
        {"block", [](CMolecule& m) {
             for (int i = 0; i < 4000; ++i) m.AddAtom(6, {1.5 * (i % 16), 1.5 * (i / 16 % 16), 1.5 * (i / 256)});
         }},
    };
    for (const Case& c : kCases) {
        for (double zoom : {0.05, 1.0, 40.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(zoom));
            CMolecule m;
            c.make(m);
            m.Center(kHalf, zoom);
            const double share = sphereShare(m, kHalf, zoom);
            EXPECT_GE(share, 0.25 - 1e-9);
            EXPECT_LE(share, 1.0 + 1e-9);
            const double kept = m.GetViewScale();
            m.Center(kHalf, zoom);  // inside the range: the scale stays
            EXPECT_EQ(m.GetViewScale(), kept);

            CMolecule n;
            c.make(n);
            n.Center();
            const double before = sphereShare(n, kHalf, zoom);
            const bool changed = n.SizeForView(kHalf, zoom, false);
            EXPECT_EQ(changed, before < 0.25) << before;
            EXPECT_GE(sphereShare(n, kHalf, zoom), std::min(before, 0.25) - 1e-9);

            n.FitView(kHalf, zoom, 0.45);
            EXPECT_NEAR(sphereShare(n, kHalf, zoom), 0.45, 1e-9);
        }
    }
}

}  // namespace
