// Tests of the Hessian-vector product, the block lookups and the preconditioner fill against dense Hessians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::energy {
namespace {

// Products of random numbers summed over a dozen terms: rounding stays near 1e-15 relative.
constexpr double kRelTol = 1e-12;

// A branched molecule: chain 0-1-2-3-4-5-6 with 7 on 2 and 8 on 5; bonds, angles and torsions.
std::unique_ptr<MmForceField> molecule(uint32_t seed) {
    auto ff = std::make_unique<MmForceField>();
    const int n = 9;
    ff->nAtoms = n;
    ff->nCoords = 3 * n;
    ff->pcgPatternLevel = 5;
    ff->pcgClassLimit = 7;
    ff->molFlags = kMmNoSymmetry;  // no symmetry weighting
    const int bonds[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {2, 7}, {5, 8}};
    for (const auto& b : bonds) ff->bondAtoms.insert(ff->bondAtoms.end(), {b[0], b[1]});
    ff->nBondTerms = 8;
    const int angles[][3] = {{0, 1, 2}, {1, 2, 3}, {1, 2, 7}, {3, 2, 7},
                             {2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {4, 5, 8}};
    for (const auto& a : angles) ff->angleAtoms.insert(ff->angleAtoms.end(), {0, 0, a[0], a[1], a[2]});
    ff->nAngleSlots = ff->nAngleTerms = 8;
    ff->torsionAtoms = {0, 1, 2, 3, 0, 0, 0, 0, 7, 2, 3, 4, 0, 0, 0, 0, 3, 4, 5, 8, 0, 0, 0, 0};
    ff->nTorsionTerms = 3;
    for (auto& s : ff->pairSets) zq::molecule::initAtomPairSet(s, n, 4);
    if (buildPcgHessianPattern(ff.get()) != 0) return nullptr;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double& v : ff->pcgValues) v = dist(gen);
    for (double& v : ff->hessMidDiag) v = dist(gen);
    for (double& v : ff->hessFarDiag) v = dist(gen);
    return ff;
}

// Coordinate table with entry e standing for atom order[e].
void reduce(MmForceField& ff, const std::vector<int>& order) {
    const int n = ff.nAtoms;
    ff.nReduced = 3 * static_cast<int>(order.size());
    ff.coordClass.clear();
    ff.atomCoordClass.assign(3 * n, 0);
    for (size_t e = 0; e < order.size(); ++e) {
        ff.coordClass.insert(ff.coordClass.end(), {0, order[e], 0});
        ff.atomCoordClass[3 * order[e]] = 1;
        ff.atomCoordClass[3 * order[e] + 2] = static_cast<int>(e);
    }
}

// Dense 3n x 3n Hessian from the stored blocks, in atom order.
std::vector<double> denseHessian(const MmForceField& ff) {
    const int n = ff.nAtoms, m = 3 * n;
    std::vector<double> h(m * m, 0.0);
    for (int i = 0; i < n; ++i) {
        double d[6];
        fullHessianDiagonal(ff, i, d);
        const double full[9] = {d[0], d[1], d[2], d[1], d[3], d[4], d[2], d[4], d[5]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h[(3 * i + r) * m + 3 * i + c] = full[3 * r + c];
        for (int j = i + 1; j < n; ++j) {
            double b[9];
            if (!patternHessianBlock(ff, i, j, b)) continue;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    h[(3 * i + r) * m + 3 * j + c] = b[3 * r + c];
                    h[(3 * j + c) * m + 3 * i + r] = b[3 * r + c];
                }
        }
    }
    return h;
}

struct Scalar {
    std::vector<int32_t> rowStart, column;
    std::vector<double> values;
};

Scalar assemble(MmForceField& ff) {
    const int rows = 3 * (ff.nReduced > 0 ? ff.nReduced / 3 : ff.nAtoms);
    ff.pcgScalarCapacity = ff.pcgScalarNeed + 3 * ff.nAtoms;
    Scalar s;
    s.rowStart.assign(rows + 1, 0);
    s.column.assign(ff.pcgScalarCapacity, 0);
    s.values.assign(ff.pcgScalarCapacity, 0.0);
    EXPECT_EQ(dumpPcgHessianPattern(rows, s.values.data(), s.rowStart.data(), s.column.data(), &ff), 0);
    calcHessianBlocks(s.rowStart.data(), s.column.data(), s.values.data(), &ff);
    return s;
}

// y = S x with S the symmetric expansion of the stored upper triangle (1-based rows and columns).
std::vector<double> scalarTimes(const Scalar& s, const std::vector<double>& x) {
    const int rows = static_cast<int>(s.rowStart.size()) - 1;
    std::vector<double> y(rows, 0.0);
    for (int r = 0; r < rows; ++r)
        for (int p = s.rowStart[r] - 1; p < s.rowStart[r + 1] - 1; ++p) {
            const int c = s.column[p] - 1;
            y[r] += s.values[p] * x[c];
            if (c != r) y[c] += s.values[p] * x[r];
        }
    return y;
}

void expectClose(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    double scale = 0.0;
    for (double v : b) scale = std::max(scale, std::fabs(v));
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], kRelTol * scale) << what << " at " << k;
}

TEST(HessianProduct, MatchesScalarMatrixAndDenseColumns) {
    // Without reduction, with the identity table and with a permuted table (blocks then meet lower columns).
    const std::vector<std::vector<int>> orders = {
        {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {4, 8, 0, 6, 2, 7, 1, 5, 3}};
    for (const auto& order : orders) {
        auto ff = molecule(7);
        ASSERT_TRUE(ff);
        if (!order.empty()) reduce(*ff, order);
        const int n = 27;
        const Scalar s = assemble(*ff);
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<double> x(n), hd(n, 0.0);
        for (double& v : x) v = dist(gen);
        calcHD(n, x.data(), hd.data(), ff.get());
        expectClose(hd, scalarTimes(s, x), "scalar product");

        // Unit vectors give the columns of the dense Hessian, here in coordinate order.
        const std::vector<double> h = denseHessian(*ff);
        auto atomOf = [&](int e) { return order.empty() ? e : order[e]; };
        for (int col = 0; col < n; ++col) {
            std::vector<double> unit(n, 0.0), column(n, 0.0), expected(n);
            unit[col] = 1.0;
            calcHD(n, unit.data(), column.data(), ff.get());
            for (int row = 0; row < n; ++row)
                expected[row] = h[(3 * atomOf(row / 3) + row % 3) * n + 3 * atomOf(col / 3) + col % 3];
            expectClose(column, expected, "dense column");
        }
        // Off-diagonal blocks used plus atoms.
        EXPECT_EQ(ff->dhdSize, ff->pcgPairCount + 9);
    }
}

TEST(HessianProduct, RowsOfConsecutivePartnersSumInStoredOrder) {
    // A chain with its angles and torsions couples each atom with the next three, so a row's partners are
    // consecutive and are read as one run; a hub bonded to every other atom couples every pair, so the rows
    // run over all later atoms, four blocks at a time and then one by one. The sums must still be formed
    // block by block in stored order, bit for bit, as the minimiser's results depend on it. Four atoms,
    // eleven with a bond 4-9 (a row of scattered partners between runs) and a hub of eleven and of twelve
    // atoms (runs of every length); with and without a permuted coordinate table.
    struct Case {
        int atoms;
        bool extraBond, hub;
        std::vector<int> order;
    };
    const Case cases[] = {{4, false, false, {}}, {4, false, false, {2, 0, 3, 1}},
                          {11, true, false, {}}, {11, true, false, {7, 2, 10, 0, 5, 9, 3, 8, 1, 6, 4}},
                          {11, false, true, {}}, {12, false, true, {5, 11, 0, 7, 2, 9, 4, 1, 10, 3, 8, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.atoms << " atoms" << (c.hub ? ", hub" : "")
                                          << (c.order.empty() ? "" : ", permuted"));
        auto ff = std::make_unique<MmForceField>();
        const int atoms = c.atoms, n = 3 * atoms;
        ff->nAtoms = atoms;
        ff->nCoords = n;
        ff->pcgPatternLevel = 5;
        ff->pcgClassLimit = 7;
        ff->molFlags = kMmNoSymmetry;
        if (c.hub) {
            for (int a = 1; a < atoms; ++a) ff->bondAtoms.insert(ff->bondAtoms.end(), {0, a});
            for (int a = 1; a < atoms; ++a)
                for (int b = a + 1; b < atoms; ++b)
                    ff->angleAtoms.insert(ff->angleAtoms.end(), {0, 0, a, 0, b});
            ff->nAngleSlots = ff->nAngleTerms = static_cast<int>(ff->angleAtoms.size() / 5);
        } else {
            for (int a = 0; a + 1 < atoms; ++a) ff->bondAtoms.insert(ff->bondAtoms.end(), {a, a + 1});
            if (c.extraBond) ff->bondAtoms.insert(ff->bondAtoms.end(), {4, 9});
            for (int a = 0; a + 2 < atoms; ++a)
                ff->angleAtoms.insert(ff->angleAtoms.end(), {0, 0, a, a + 1, a + 2});
            ff->nAngleSlots = ff->nAngleTerms = atoms - 2;
            for (int a = 0; a + 3 < atoms; ++a)
                ff->torsionAtoms.insert(ff->torsionAtoms.end(), {a, a + 1, a + 2, a + 3, 0, 0, 0, 0});
            ff->nTorsionTerms = atoms - 3;
        }
        ff->nBondTerms = static_cast<int>(ff->bondAtoms.size() / 2);
        for (auto& set : ff->pairSets) zq::molecule::initAtomPairSet(set, atoms, 4);
        ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
        ASSERT_EQ(ff->pcgPairCount, c.hub ? atoms * (atoms - 1) / 2 : 3 * atoms - 6 + (c.extraBond ? 1 : 0));
        std::mt19937 gen(29);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (double& v : ff->pcgValues) v = dist(gen);
        for (double& v : ff->hessMidDiag) v = dist(gen);
        for (double& v : ff->hessFarDiag) v = dist(gen);
        if (!c.order.empty()) reduce(*ff, c.order);
        std::vector<double> x(n), hd(n, 0.0);
        for (double& v : x) v = dist(gen);
        calcHD(n, x.data(), hd.data(), ff.get());

        std::vector<int> coordOf(atoms);
        for (int a = 0; a < atoms; ++a)
            coordOf[a] =
                c.order.empty()
                    ? a
                    : static_cast<int>(std::find(c.order.begin(), c.order.end(), a) - c.order.begin());
        std::vector<double> work(n, 0.0), expected(n);
        for (int i = 0; i < atoms; ++i) {
            const double* u = &x[3 * coordOf[i]];
            double d[6];
            fullHessianDiagonal(*ff, i, d);
            double s[3] = {d[0] * u[0] + d[1] * u[1] + d[2] * u[2], d[1] * u[0] + d[3] * u[1] + d[4] * u[2],
                           d[2] * u[0] + d[4] * u[1] + d[5] * u[2]};
            for (int k = 1; k <= ff->pcgRowCount[i]; ++k) {
                const int j = ff->pcgColumn[ff->pcgRowStart[i] + k];
                double b[9];
                ASSERT_TRUE(patternHessianBlock(*ff, i, j, b));
                const double* v = &x[3 * coordOf[j]];
                for (int r = 0; r < 3; ++r) {
                    work[3 * j + r] += b[r] * u[0] + b[3 + r] * u[1] + b[6 + r] * u[2];
                    s[r] += b[3 * r] * v[0] + b[3 * r + 1] * v[1] + b[3 * r + 2] * v[2];
                }
            }
            for (int r = 0; r < 3; ++r) work[3 * i + r] += s[r];
        }
        for (int a = 0; a < atoms; ++a)
            for (int r = 0; r < 3; ++r) expected[3 * coordOf[a] + r] = work[3 * a + r];
        EXPECT_EQ(hd, expected);
    }
}

TEST(HessianProduct, RefillFollowsNewStoreValues) {
    // The fill keeps where each entry comes from while the structure stays: new block values (each cycle's
    // Hessian) must still reach every entry, with and without a permuted table.
    const std::vector<std::vector<int>> orders = {{}, {4, 8, 0, 6, 2, 7, 1, 5, 3}};
    for (const auto& order : orders) {
        auto ff = molecule(13);
        ASSERT_TRUE(ff);
        if (!order.empty()) reduce(*ff, order);
        Scalar s = assemble(*ff);
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (int round = 0; round < 2; ++round) {
            for (double& v : ff->pcgValues) v = dist(gen);
            for (double& v : ff->hessMidDiag) v = dist(gen);
            std::fill(s.values.begin(), s.values.end(), 0.0);
            fillPcgHessian(s.rowStart.data(), s.column.data(), s.values.data(), ff.get());
            std::vector<double> x(27), hd(27, 0.0);
            for (double& v : x) v = dist(gen);
            calcHD(27, x.data(), hd.data(), ff.get());
            expectClose(hd, scalarTimes(s, x), "refilled product");
        }
    }
}

TEST(HessianProduct, FillTakesEveryRecordsOwnBlocksExactly) {
    // The fill keeps one map per thread and rebuilds it when the structure changes: records in turn, with
    // the table changed, dropped and back again, must each get exactly their own entries (the fill copies).
    const std::vector<std::pair<uint32_t, std::vector<int>>> records = {{5, {}},
                                                                        {6, {4, 8, 0, 6, 2, 7, 1, 5, 3}},
                                                                        {7, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                                                                        {8, {}},
                                                                        {9, {4, 8, 0, 6, 2, 7, 1, 5, 3}}};
    for (const auto& [seed, order] : records) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << (order.empty() ? "" : ", table"));
        auto ff = molecule(seed);
        ASSERT_TRUE(ff);
        if (!order.empty()) reduce(*ff, order);
        Scalar s = assemble(*ff);
        std::fill(s.values.begin(), s.values.end(), 7.0);
        fillPcgHessian(s.rowStart.data(), s.column.data(), s.values.data(), ff.get());
        const std::vector<double> h = denseHessian(*ff);
        auto atomOf = [&](int e) { return order.empty() ? e : order[e]; };
        for (int row = 0; row < 27; ++row)
            for (int p = s.rowStart[row] - 1; p < s.rowStart[row + 1] - 1; ++p) {
                const int c = s.column[p] - 1;
                const double expected =
                    c < 0 ? 0.0 : h[(3 * atomOf(row / 3) + row % 3) * 27 + 3 * atomOf(c / 3) + c % 3];
                EXPECT_EQ(s.values[p], expected) << "row " << row << ", column " << c;
            }
    }
}

TEST(HessianProduct, FillOfAReorderedStructureTakesEachEntrysOwnValue) {
    // The solver's ordering moves each entry to the row of whichever of its two coordinates comes first and
    // puts the diagonal first: rows then hold lower columns, in no block order. Every entry must still get
    // its own element of the dense Hessian (blocks both ways round), a row of no atom keep what it held, and
    // an entry of no column be zero.
    const std::vector<std::vector<int>> orders = {{}, {4, 8, 0, 6, 2, 7, 1, 5, 3}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.empty() ? "no table" : "table");
        auto ff = molecule(21);
        ASSERT_TRUE(ff);
        if (!order.empty()) reduce(*ff, order);
        const Scalar s = assemble(*ff);
        std::vector<int> rank(27);
        for (int k = 0; k < 27; ++k) rank[k] = (k * 11 + 5) % 27;  // a permutation of the coordinates
        std::vector<std::vector<int32_t>> rows(27);
        for (int r = 0; r < 27; ++r)
            for (int p = s.rowStart[r] - 1; p < s.rowStart[r + 1] - 1; ++p) {
                const int c = s.column[p] - 1;
                auto& to = rows[c == r || rank[r] < rank[c] ? r : c];
                const int other = c == r || rank[r] < rank[c] ? c : r;
                if (c == r)
                    to.insert(to.begin(), other + 1);
                else
                    to.push_back(other + 1);
            }
        rows[4].push_back(0);  // an entry of no column
        Scalar t;
        t.rowStart.push_back(1);
        for (const auto& row : rows) {
            t.column.insert(t.column.end(), row.begin(), row.end());
            t.rowStart.push_back(static_cast<int32_t>(t.column.size()) + 1);
        }
        t.values.assign(t.column.size(), 7.0);
        if (!order.empty()) ff->coordClass[3 * 5 + 1] = -1;  // coordinate 5 stands for no atom
        auto atomOf = [&](int e) { return order.empty() ? e : ff->coordClass[3 * e + 1]; };
        const std::vector<double> h = denseHessian(*ff);
        for (int round = 0; round < 2; ++round) {  // the map built, then kept
            fillPcgHessian(t.rowStart.data(), t.column.data(), t.values.data(), ff.get());
            for (int row = 0; row < 27; ++row)
                for (int p = t.rowStart[row] - 1; p < t.rowStart[row + 1] - 1; ++p) {
                    const int c = t.column[p] - 1;
                    const int a = atomOf(row / 3), b = c < 0 ? -1 : atomOf(c / 3);
                    const double expected = a < 0 ? 7.0 : b < 0 ? 0.0 : h[(3 * a + row % 3) * 27 + 3 * b + c % 3];
                    EXPECT_EQ(t.values[p], expected) << "row " << row << ", column " << c;
                }
        }
    }
}

TEST(HessianProduct, FillMapFollowsTheSolversReordering) {
    // The map of the structure as dumped is carried to the structure the ordering makes of it (each entry to
    // the row of whichever coordinate comes first, the diagonal first): the next fill must then give every
    // entry its own element, exactly as a map made afresh. A structure with a row of no atom is not carried.
    const std::vector<std::vector<int>> orders = {{}, {4, 8, 0, 6, 2, 7, 1, 5, 3}};
    for (const auto& order : orders)
        for (const bool noAtomRow : {false, true}) {
            if (noAtomRow && order.empty()) continue;
            SCOPED_TRACE(order.empty() ? "no table" : noAtomRow ? "table, a row of no atom" : "table");
            auto ff = molecule(23);
            ASSERT_TRUE(ff);
            if (!order.empty()) reduce(*ff, order);
            Scalar s = assemble(*ff);  // the fill maps the structure as dumped
            if (noAtomRow) {
                ff->coordClass[3 * 5 + 1] = -1;  // coordinate 5 stands for no atom
                fillPcgHessian(s.rowStart.data(), s.column.data(), s.values.data(), ff.get());
            }
            const int32_t nnz = s.rowStart[27] - 1;
            std::vector<int> rank(27);
            for (int k = 0; k < 27; ++k) rank[k] = (k * 11 + 5) % 27;
            std::vector<int32_t> owner(nnz), other(nnz), count(28, 0), placedAt(nnz);
            for (int r = 0; r < 27; ++r)
                for (int p = s.rowStart[r] - 1; p < s.rowStart[r + 1] - 1; ++p) {
                    const int c = s.column[p] - 1;
                    ASSERT_TRUE(c >= 0 && c < 27) << "row " << r << ", column " << c;
                    const bool keep = c == r || rank[r] < rank[c];
                    owner[p] = keep ? r : c;
                    other[p] = keep ? c : r;
                    ++count[owner[p] + 1];
                }
            for (int r = 0; r < 27; ++r) count[r + 1] += count[r];
            Scalar t;
            t.column.assign(nnz, 0);
            std::vector<int32_t> fill(count.begin(), count.end() - 1);
            for (const bool diagonal : {true, false})
                for (int32_t p = 0; p < nnz; ++p)
                    if ((owner[p] == other[p]) == diagonal) {
                        placedAt[p] = fill[owner[p]]++;
                        t.column[placedAt[p]] = other[p] + 1;
                    }
            for (int r = 0; r <= 27; ++r) t.rowStart.push_back(count[r] + 1);
            t.values.assign(nnz, 7.0);
            EXPECT_EQ(followPcgReordering(27, s.rowStart.data(), s.column.data(), placedAt.data(),
                                          t.rowStart.data(), t.column.data()),
                      noAtomRow ? 0 : 1);
            // Once carried, the map is of the new structure: the old one is not carried again.
            EXPECT_EQ(followPcgReordering(27, s.rowStart.data(), s.column.data(), placedAt.data(),
                                          t.rowStart.data(), t.column.data()),
                      0);
            fillPcgHessian(t.rowStart.data(), t.column.data(), t.values.data(), ff.get());
            const double largest = ff->pcgMaxDiagonal;
            auto atomOf = [&](int e) { return order.empty() ? e : ff->coordClass[3 * e + 1]; };
            const std::vector<double> h = denseHessian(*ff);
            double wantLargest = 0.0;
            for (int row = 0; row < 27; ++row)
                for (int p = t.rowStart[row] - 1; p < t.rowStart[row + 1] - 1; ++p) {
                    const int c = t.column[p] - 1;
                    const int a = atomOf(row / 3), b = atomOf(c / 3);
                    const double expected = a < 0   ? 7.0
                                            : b < 0 ? 0.0
                                                    : h[(3 * a + row % 3) * 27 + 3 * b + c % 3];
                    EXPECT_EQ(t.values[p], expected) << "row " << row << ", column " << c;
                    if (a >= 0 && c == row) wantLargest = std::max(wantLargest, expected);
                }
            EXPECT_EQ(largest, wantLargest);
        }
}

TEST(HessianProduct, LookupsFindStoredBlocks) {
    struct Case {
        bool marked;             // rows numbered by reduced coordinate, else searched
        std::vector<int> order;  // coordinate table, empty = none
    };
    // The permuted table stores some blocks in the row of the higher coordinate: both orientations.
    const Case kCases[] = {{false, {}},
                           {false, {4, 8, 0, 6, 2, 7, 1, 5, 3}},
                           {true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                           {true, {4, 8, 0, 6, 2, 7, 1, 5, 3}}};
    for (const auto& c : kCases) {
        auto ff = molecule(11);
        ASSERT_TRUE(ff);
        if (!c.order.empty()) reduce(*ff, c.order);
        const Scalar s = assemble(*ff);
        ff->pcgLookupRowStart = s.rowStart;
        ff->pcgLookupColumn = s.column;
        ff->pcgLookupValues = s.values;
        if (c.marked) ff->pcgLookupMark = {0};
        auto atomOf = [&](int e) { return c.order.empty() ? e : c.order[e]; };
        const std::vector<double> h = denseHessian(*ff);
        for (int e = 0; e < 9; ++e)
            for (int f = 0; f < 9; ++f) {
                const int i = atomOf(e), j = atomOf(f);
                double b[9];
                const bool stored = i == j || findHessianPartner(*ff, std::min(i, j), std::max(i, j)) > 0;
                EXPECT_EQ(getPcgHessianBlock(e, f, b, ff.get()), stored ? 1 : 0) << e << "," << f;
                for (int r = 0; r < 3; ++r)
                    for (int q = 0; q < 3; ++q)
                        EXPECT_EQ(b[3 * r + q], stored ? h[(3 * i + r) * 27 + 3 * j + q] : 0.0)
                            << e << "," << f;
                if (e == f) {
                    int32_t pos[9];
                    // The search counts the six upper positions it found; the numbered lookup its three rows.
                    EXPECT_EQ(findPcgHessianBlock(e, e, pos, ff.get()), c.marked ? 3 : 6);
                }
            }
        if (!c.marked) continue;
        // The block-map path writes the same values as the row walk.
        mapPcgHessianBlocks(ff.get());
        std::vector<double> mapped(s.values.size(), 0.0);
        fillPcgHessianMapped(s.rowStart.data(), mapped.data(), ff.get());
        EXPECT_EQ(mapped, s.values);
        EXPECT_EQ(ff->pcgSize, ff->pcgPairCount + 9);
    }
}

TEST(HessianProduct, SymmetryFillUsesFixedAxisIncrement) {
    auto ff = molecule(5);
    ASSERT_TRUE(ff);
    reduce(*ff, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    const Scalar plain = assemble(*ff);
    // Weighting on with identity operations only: x of coordinate 0 fixed, multiplicity 2.
    ff->molFlags = 0;
    ff->nSymOps = 2;
    ff->symRotation = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    ff->symImage.assign(9 * 2, -1);
    ff->symMultiplicity.assign(9, 1.0);
    ff->symMultiplicity[0] = 2.0;
    ff->frozenAxes.assign(9, 0);
    ff->frozenAxes[0] = 1;
    ff->pcgMaxDiagonal = 0.0;  // increment a quarter of 100
    Scalar w = plain;
    fillPcgHessian(w.rowStart.data(), w.column.data(), w.values.data(), ff.get());
    EXPECT_DOUBLE_EQ(w.values[0], plain.values[0] + 25.0);
    EXPECT_EQ(w.values[1], 0.0);  // (x, y) of the fixed axis decoupled
    // Row y of coordinate 0 is not fixed: multiplied by 2 (no images contribute).
    EXPECT_DOUBLE_EQ(w.values[w.rowStart[1] - 1], 2.0 * plain.values[plain.rowStart[1] - 1]);
}

TEST(HessianProduct, CoordinateKindsAndMultiplicity) {
    auto ff = molecule(9);
    ASSERT_TRUE(ff);
    reduce(*ff, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    const int n = 27;
    std::vector<double> x(n, 0.3), plain(n, 0.0);
    calcHD(n, x.data(), plain.data(), ff.get());

    // Weighting on: coordinate 1 stands for three atoms.
    ff->molFlags = 0;
    ff->nSymOps = 2;
    ff->nSymUnique = 5;
    ff->symMultiplicity.assign(9, 1.0);
    ff->symMultiplicity[1] = 3.0;
    // Atom 4 carries no coordinate of its own (class 6); coordinate 5 has an unknown kind, 6 a rigid group.
    ff->atomCoordClass[3 * 4] = 6;
    ff->coordClass[3 * 5] = 7;
    ff->coordClass[3 * 6] = 3;
    ff->coordClass[3 * 7] = 8;
    std::vector<double> result(n, -99.0);
    zq::test::MessageCapture capture;
    calcHD(n, x.data(), result.data(), ff.get());
    EXPECT_EQ(capture.text(),
              "WARNING: unknown atom coordinate class (calcHD: 7 '')\n"
              "DEBUG: rigid groups not yet implemented in calc of HD\n");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(result[15 + k], -99.0);  // coordinates left as they were
        EXPECT_EQ(result[18 + k], -99.0);
        EXPECT_EQ(result[21 + k], -99.0);
    }
    // Coordinate 1 (atom 1) has no coupling to atom 4 (its pairs reach atoms 0, 2, 3 and 7 only).
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(result[3 + k], 3.0 * plain[3 + k], 1e-12);
    // Atom 4 receives its product in the work array although its direction counts as zero.
    std::vector<double> zeroed = x;
    for (int k = 0; k < 3; ++k) zeroed[12 + k] = 0.0;
    ff->symMultiplicity[1] = 1.0;
    ff->coordClass[3 * 5] = 0;
    ff->coordClass[3 * 6] = 0;
    ff->coordClass[3 * 7] = 0;
    ff->atomCoordClass[3 * 4] = 1;
    std::vector<double> expected(n, 0.0);
    calcHD(n, zeroed.data(), expected.data(), ff.get());
    ff->atomCoordClass[3 * 4] = 6;
    calcHD(n, x.data(), result.data(), ff.get());
    expectClose(result, expected, "class 6 atom");
}

TEST(HessianProduct, ConcurrentRecordsShareNothing) {
    // Two job slots evaluate their own records at once; each must match its serial result.
    auto a = molecule(21), b = molecule(22);
    ASSERT_TRUE(a && b);
    const int n = 27;
    std::vector<double> x(n);
    for (int k = 0; k < n; ++k) x[k] = 0.1 * (k % 7) - 0.3;
    std::vector<double> serialA(n), serialB(n);
    calcHD(n, x.data(), serialA.data(), a.get());
    calcHD(n, x.data(), serialB.data(), b.get());
    std::vector<double> outA(n), outB(n);
    auto run = [&](MmForceField* ff, std::vector<double>* out) {
        for (int rep = 0; rep < 200; ++rep) {
            calcHD(n, x.data(), out->data(), ff);
            Scalar s = assemble(*ff);
            int32_t pos[9];
            findPcgHessianBlock(0, 1, pos, ff);
        }
    };
    std::thread t1(run, a.get(), &outA), t2(run, b.get(), &outB);
    t1.join();
    t2.join();
    EXPECT_EQ(outA, serialA);
    EXPECT_EQ(outB, serialB);
}

TEST(HessianProduct, EnclosingSphere) {
    struct Case {
        int n, atom;
        std::vector<double> coords, radii;
        double expected;
    };
    const Case kCases[] = {{1, 1, {1, 2, 3}, {1.5}, 1.5},
                           {2, 1, {0, 0, 0, 3, 4, 0}, {1.0, 0.5}, 5.5},
                           {2, 2, {0, 0, 0, 3, 4, 0}, {9.0, 0.5}, 14.0}};
    for (const auto& c : kCases) {
        double r = 0.0;
        EXPECT_DOUBLE_EQ(enclosingSphereRadius(&c.n, c.coords.data(), &c.atom, c.radii.data(), &r),
                         c.expected);
        EXPECT_DOUBLE_EQ(r, c.expected);
    }
}

}  // namespace
}  // namespace zq::energy
