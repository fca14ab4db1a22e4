// Building by clicks in a view: the selection pass at the projected place of an open valence tells the
// molecule, in its build state, where the builder's selection goes.
#include "core/molecule/builder.h"
#include "core/molecule/fragment_library.h"
#include "model/workspace/tests/view_fixture.h"

namespace zq::guitest {
namespace {

class BuildPick : public ViewFixture {
protected:
    void SetUp() override {
        select(1);
        view_->GetMolecule().SetState(kStateBuild);
        show(400, 300);
    }
    void TearDown() override { select(1); }
    static void select(int atomType, int ring = 0) {
        builder.m_nAtomType = atomType, builder.m_nGroup = 0, builder.m_nRing = ring;
        builder.m_nFragment = 0, builder.m_bUserFragment = 0, builder.m_bInsert = 0;
    }
    // A click at window pixels: the selection pass, then the molecule's pick handling.
    uint64_t clickAt(const QPointF& at) {
        std::vector<uint32_t> record;
        const int hits = pickAt(int(std::lround(at.x())), int(std::lround(at.y())), record);
        CMsgStack msgs;
        return view_->GetMolecule().HandlePick(record.data(), hits, msgs);
    }
    // Where a point along an open valence (85% of the way out) is drawn.
    QPointF projectValence(const CLink* v) {
        const Vec3& a = v->GetCenterA()->GetPosition();
        const Vec3& e = v->GetEnd();
        const CCenter probe(1, {a[0] + 0.85 * (e[0] - a[0]), a[1] + 0.85 * (e[1] - a[1]), a[2] + 0.85 * (e[2] - a[2])}, "");
        view_->makeCurrent();
        view_->SetupProjection(false, 0, 0, -1, 0);
        return projectAtom(view_->GetMolecule(), view_->GetScale(), &probe);
    }
    // Clicks the first open valence of the atom that the selection pass picks as itself; false when none is.
    bool clickValenceOf(size_t atom) {
        CMolecule& m = view_->GetMolecule();
        const CCenter* a = m.GetAtom(atom);
        for (int k = 0; k < a->GetOpenValence(); ++k) {
            const CLink* v = a->GetOpenValenceLink(k);
            std::vector<uint32_t> record;
            const QPointF at = projectValence(v);
            PickFrame frame;
            const int hits = pickAt(int(std::lround(at.x())), int(std::lround(at.y())), record);
            const int f = PickFilter(record.data(), hits, kKindCenter | kKindLink, frame);
            if (f < 0 || frame.entity != v) continue;
            return clickAt(at) != 0;
        }
        return false;
    }
};

TEST_F(BuildPick, EthanolByThreeClicks) {
    CMolecule& m = view_->GetMolecule();
    ASSERT_NE(clickAt({200, 150}), 0u);  // empty space of an empty molecule
    ASSERT_EQ(m.NumberOfAtoms(), 1u);
    m.Center();
    ASSERT_TRUE(clickValenceOf(0));
    select(8);
    ASSERT_TRUE(clickValenceOf(1));
    ASSERT_EQ(m.NumberOfAtoms(), 3u);
    EXPECT_EQ(m.NumberOfOpenValences(), 6u);
    EXPECT_EQ(m.GetAtom(2)->GetNumber(), 8);
    // C-C and C-O against RDKit's MMFF94 ethanol (1.5146 and 1.4202 Å), the angle C-C-O (109.98 degrees).
    EXPECT_NEAR(CMolecule::Distance(m.GetAtom(0)->GetPosition(), m.GetAtom(1)->GetPosition()), 1.5146, 0.03);
    EXPECT_NEAR(CMolecule::Distance(m.GetAtom(1)->GetPosition(), m.GetAtom(2)->GetPosition()), 1.4202, 0.03);
    EXPECT_NEAR(CMolecule::Angle(m.GetAtom(0)->GetPosition(), m.GetAtom(1)->GetPosition(), m.GetAtom(2)->GetPosition()),
                109.98, 3.0);
    // Each click is one undo step.
    EXPECT_EQ(m.UndoDepth(), 3u);
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.NumberOfAtoms(), 2u);
}

TEST_F(BuildPick, DeleteStateClickOnAnAtomRemovesIt) {
    select(0, 8);
    CMolecule& m = view_->GetMolecule();
    ASSERT_NE(clickAt({200, 150}), 0u);
    ASSERT_EQ(m.NumberOfAtoms(), 6u);
    m.Center();
    view_->FitToMolecule();
    view_->MultiplyScale(0.5);
    m.SetState(kStateDelete);
    ASSERT_NE(clickAt(project(m.GetAtom(0))), 0u);
    EXPECT_EQ(m.NumberOfAtoms(), 5u);
    EXPECT_EQ(m.NumberOfOpenValences(), 5u + 2u);
    EXPECT_EQ(clickAt({4, 4}), 0u);  // nothing under the pointer
}

}  // namespace
}  // namespace zq::guitest
