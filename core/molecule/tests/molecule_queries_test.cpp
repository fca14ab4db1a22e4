// The molecule's queries for the document: torsion folds, tautomers, sorted keywords, the aligned centroid and
// the molecular weight.
#include <gtest/gtest.h>

#include "core/molecule/molecule.h"

namespace {

// A molecule from heavy atoms (element), bonds (0-based atoms, order) and hydrogens per atom as open
// valences; geometry plays no part in these queries.
std::unique_ptr<CMolecule> Make(const std::vector<int>& z, const std::vector<std::array<int, 3>>& bonds,
                                const std::vector<int>& hydrogens) {
    auto m = std::make_unique<CMolecule>();
    std::vector<CCenter*> a;
    for (size_t i = 0; i < z.size(); ++i) a.push_back(m->AddAtom(z[i], {1.5 * i, 0.3 * (i % 2), 0}));
    for (const auto& b : bonds) m->AddBond(a[b[0]], a[b[1]], b[2]);
    for (size_t i = 0; i < hydrogens.size(); ++i)
        for (int h = 0; h < hydrogens[i]; ++h) m->AddOpenValence(a[i], {1.5 * i, 1.0 + h, 0.5});
    return m;
}

TEST(Folds, DefaultsGoToRotatableBondsOnly) {
    // Butane: only the middle bond has heavy atoms beyond both ends.
    auto butane = Make({6, 6, 6, 6}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {3, 2, 2, 3});
    EXPECT_EQ(butane->GetFoldStatus(), 1);
    CMsgStack msgs;
    ASSERT_TRUE(butane->DefaultFolds(3, msgs));
    EXPECT_EQ(butane->GetFoldStatus(), 2);
    EXPECT_EQ(butane->GetBond(0)->GetFold(), 0);
    EXPECT_EQ(butane->GetBond(1)->GetFold(), 3);
    EXPECT_EQ(butane->GetBond(2)->GetFold(), 0);
    for (unsigned bad : {0u, 13u}) {
        msgs.Clear();
        EXPECT_FALSE(butane->DefaultFolds(bad, msgs));
        EXPECT_EQ(msgs.GetSize(), 1u);
        EXPECT_EQ(butane->GetBond(1)->GetFold(), 3);
    }
    // Cyclohexane's bonds are in a ring, ethane's have nothing beyond, butene's middle bond is double.
    auto cyclohexane = Make({6, 6, 6, 6, 6, 6}, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 0, 1}},
                            {2, 2, 2, 2, 2, 2});
    auto ethane = Make({6, 6}, {{0, 1, 1}}, {3, 3});
    auto butene = Make({6, 6, 6, 6}, {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}}, {3, 1, 1, 3});
    for (CMolecule* m : {cyclohexane.get(), ethane.get(), butene.get()}) EXPECT_EQ(m->GetFoldStatus(), 0);
    // Methylcyclohexane's ring-to-methyl bond has only hydrogens beyond the methyl: no fold; ethylcyclohexane's does.
    auto ethylcyclohexane = Make({6, 6, 6, 6, 6, 6, 6, 6},
                                 {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 0, 1}, {0, 6, 1}, {6, 7, 1}},
                                 {1, 2, 2, 2, 2, 2, 2, 3});
    ASSERT_TRUE(ethylcyclohexane->DefaultFolds(3, msgs));
    for (size_t k = 0; k < ethylcyclohexane->NumberOfBonds(); ++k)
        EXPECT_EQ(ethylcyclohexane->GetBond(k)->GetFold(), k == 6 ? 3 : 0) << k;
}

TEST(Tautomers, HydrogenBetweenTwoHeteroatoms) {
    struct Case {
        const char* name;
        std::unique_ptr<CMolecule> m;
        bool tautomers;
    };
    Case cases[] = {
        {"acetamide", Make({6, 6, 8, 7}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}}, {3, 0, 0, 2}), true},
        {"acetamidine", Make({6, 6, 7, 7}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}}, {3, 0, 1, 2}), true},
        {"2-hydroxypyridine", Make({8, 6, 7, 6, 6, 6, 6},
                                   {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}, {5, 6, 2}, {6, 1, 1}},
                                   {1, 0, 0, 1, 1, 1, 1}),
         true},
        {"acetic acid", Make({6, 6, 8, 8}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}}, {3, 0, 0, 1}), false},
        {"methyl acetate", Make({6, 6, 8, 8, 6}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}, {3, 4, 1}}, {3, 0, 0, 0, 3}), false},
        {"acetone", Make({6, 6, 8, 6}, {{0, 1, 1}, {1, 2, 2}, {1, 3, 1}}, {3, 0, 0, 3}), false},
        {"phenol", Make({8, 6, 6, 6, 6, 6, 6},
                        {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}, {5, 6, 2}, {6, 1, 1}},
                        {1, 0, 1, 1, 1, 1, 1}),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.m->IsTautomers(), c.tautomers) << c.name;
}

TEST(MoleculeQueries, SortedKeywordsAndAlignedCentroid) {
    CCalculations a, b, c;
    a.SetKeywords("opt mmff94  freq");
    b.SetKeywords(" FREQ OPT MMFF94 ");
    c.SetKeywords("OPT MMFF94");
    EXPECT_EQ(a.GetSortedKeywords(), "FREQ MMFF94 OPT");
    EXPECT_EQ(a.GetSortedKeywords(), b.GetSortedKeywords());
    EXPECT_NE(a.GetSortedKeywords(), c.GetSortedKeywords());
    auto m = Make({6, 8}, {{0, 1, 2}}, {2, 0});
    Vec3 centroid, aligned;
    EXPECT_EQ(m->GetAlignedCentroid(aligned), m->GetCentroid(centroid));
    EXPECT_EQ(aligned, centroid);
}

// H, C and O molecules against RDKit 2022.09.3's Descriptors.MolWt of the same SMILES (the same standard
// weights: H 1.008, C 12.011, O 15.999). For S, Cl and I RDKit keeps older weights (32.067, 35.453, 126.904);
// ours are the mass file's (32.06, 35.45, 126.90447, Br 79.904), so those molecules are checked against the
// sums of the mass file's values. Open valences weigh as hydrogens, explicit hydrogens as themselves, a dummy
// atom nothing.
TEST(MoleculeQueries, MolecularWeightFromTheMassFile) {
    struct Case {
        const char* smiles;
        std::unique_ptr<CMolecule> m;
        double expected;
    };
    Case cases[] = {
        {"O", Make({8}, {}, {2}), 18.015},
        {"CO", Make({6, 8}, {{0, 1, 1}}, {3, 1}), 32.042},
        {"C=O", Make({6, 8}, {{0, 1, 2}}, {2, 0}), 30.026},
        {"CCO", Make({6, 6, 8}, {{0, 1, 1}, {1, 2, 1}}, {3, 2, 1}), 46.069},
        {"O=S(=O)(O)O", Make({8, 16, 8, 8, 8}, {{0, 1, 2}, {1, 2, 2}, {1, 3, 1}, {1, 4, 1}}, {0, 0, 0, 1, 1}),
         2 * 1.008 + 32.06 + 4 * 15.999},
        {"BrC(Cl)I", Make({35, 6, 17, 53}, {{0, 1, 1}, {1, 2, 1}, {1, 3, 1}}, {0, 1, 0, 0}),
         79.904 + 12.011 + 1.008 + 35.45 + 126.90447},
        {"[OH2] explicit", Make({8, 1, 1}, {{0, 1, 1}, {0, 2, 1}}, {0, 0, 0}), 18.015},
        {"O with a dummy", Make({8, 0}, {}, {2, 0}), 18.015},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.smiles);
        EXPECT_NEAR(c.m->MolecularWeight(), c.expected, 5e-4);
    }
    EXPECT_EQ(CMolecule().MolecularWeight(), 0.0);
}

}  // namespace

namespace {

// The dipole arrow runs from the atoms' centroid along the dipole (debye), one ångström per debye, while the
// results are current; the view's depth range holds its tip while it is shown.
TEST(DipoleArrow, FromTheCentroidAlongTheDipoleWhileTheResultsAreCurrent) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<double> dipole;  // empty: none
        int rows, cols;
        bool pending, drawn;
    };
    const Case cases[] = {
        {"acetic acid's 1.8 debye", "DIPOLE_VEC", {0.9, -1.5, 0.3}, 1, 3, false, true},
        {"our analysis's SCF dipole", "DIPOLE", {0.9, -1.5, 0.3}, 1, 3, false, true},
        {"as a column", "DIPOLE_VEC", {0.9, -1.5, 0.3}, 3, 1, false, true},
        {"no dipole", "DIPOLE_VEC", {}, 0, 0, false, false},
        {"two numbers", "DIPOLE_VEC", {0.9, -1.5}, 1, 2, false, false},
        {"below what the panel offers", "DIPOLE", {0.003, 0, 0}, 1, 3, false, false},
        {"atoms moved since", "DIPOLE_VEC", {0.9, -1.5, 0.3}, 1, 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = Make({6, 8}, {{0, 1, 2}}, {2, 0});
        if (!c.dipole.empty()) m->GetProperties().push_back(CProperty::Numbers(c.name, c.rows, c.cols, c.dipole));
        if (c.pending) m->SetObsolete();
        Vec3 tail, tip;
        ASSERT_EQ(m->GetDipoleArrow(tail, tip), c.drawn);
        m->Center();
        const double atomsOnly = m->GetRadius();
        m->SetShow(kShowDipole);
        if (!c.drawn) {
            EXPECT_EQ(m->GetRadius(), atomsOnly);
            continue;
        }
        Vec3 centroid;
        m->GetCentroid(centroid);
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(tail[k], centroid[k]);
            EXPECT_DOUBLE_EQ(tip[k] - tail[k], c.dipole[k] * kDipoleAngstromPerDebye);
        }
        EXPECT_GT(m->GetRadius(), atomsOnly);  // the tip lies beyond the atoms
    }
}

}  // namespace
