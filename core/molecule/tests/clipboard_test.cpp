// The clipboard's molecule list: round trips of whole and picked molecules, and bytes from other programs
// (truncated, oversized, random) refused with one message and no change.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "core/molecule/molecule.h"

namespace {

std::unique_ptr<CMolecule> clipboardEthanol() {
    auto m = std::make_unique<CMolecule>();
    CCenter* c1 = m->AddAtom(6, {-1.2, 0.05, 0.0});
    CCenter* c2 = m->AddAtom(6, {0.3, -0.1, 0.05}, "C two");
    CCenter* o3 = m->AddAtom(8, {0.85, 1.2, 1.0 / 3.0});
    o3->SetFormalCharge(CFraction(-1, 2));
    m->AddBond(c1, c2);
    m->AddBond(c2, o3, kBondDouble);
    m->AddOpenValence(c1, {-1.6, 1.1, 0.1});
    m->AddOpenValence(c1, {-1.6, -0.5, 0.9});
    m->AddOpenValence(c2, {0.7, -0.65, 0.95});
    m->AddOpenValence(o3, {1.85, 1.1, 0.05}, "HO");
    return m;
}

// Every atom's element, position (bit for bit), charge and label, from `first`.
void expectSameAtoms(const CMolecule& from, const CMolecule& to, size_t first) {
    ASSERT_EQ(to.NumberOfAtoms(), first + from.NumberOfAtoms());
    for (size_t i = 0; i < from.NumberOfAtoms(); ++i) {
        const CCenter* a = from.GetAtom(i);
        const CCenter* b = to.GetAtom(first + i);
        EXPECT_EQ(a->GetNumber(), b->GetNumber());
        EXPECT_EQ(a->GetPosition(), b->GetPosition());
        EXPECT_EQ(a->GetFormalCharge(), b->GetFormalCharge());
        EXPECT_EQ(a->GetLabel(), b->GetLabel());
    }
}

struct Counts {
    size_t atoms, bonds, valences, undo;
    bool operator==(const Counts& o) const {
        return atoms == o.atoms && bonds == o.bonds && valences == o.valences && undo == o.undo;
    }
};
Counts counts(const CMolecule& m) {
    return {m.NumberOfAtoms(), m.NumberOfBonds(), m.NumberOfOpenValences(), m.UndoDepth()};
}

}  // namespace

TEST(Clipboard, WholeMoleculeRoundTrip) {
    auto src = clipboardEthanol();
    std::string bytes;
    src->PutToStream(bytes);
    EXPECT_EQ(bytes.rfind("Quorvel Molecule List R3\ncount 1\nmolecule ", 0), 0u);
    CMolecule dst;
    CMsgStack msgs;
    ASSERT_TRUE(dst.AppendFromStream(bytes.data(), bytes.size(), msgs));
    EXPECT_EQ(msgs.GetSize(), 0u);
    expectSameAtoms(*src, dst, 0);
    ASSERT_TRUE(dst.Undo());
    dst.AddAtom(1, {5, 5, 5});
    ASSERT_TRUE(dst.AppendFromStream(bytes.data(), bytes.size(), msgs));
    EXPECT_EQ(msgs.GetSize(), 0u);
    ASSERT_EQ(dst.NumberOfAtoms(), 4u);
    ASSERT_EQ(dst.NumberOfBonds(), 2u);
    EXPECT_EQ(dst.GetBond(0)->GetCenterA(), dst.GetAtom(1));
    EXPECT_EQ(dst.GetBond(1)->GetB(), dst.GetAtom(3));
    EXPECT_EQ(dst.GetBond(1)->GetType(), kBondDouble);
    ASSERT_EQ(dst.NumberOfOpenValences(), 4u);
    EXPECT_EQ(dst.GetOpenValence(3)->GetCenterA(), dst.GetAtom(3));
    EXPECT_EQ(dst.GetOpenValence(3)->GetLabel(), "HO");
    EXPECT_EQ(dst.GetAtom(3)->GetOpenValence(), 1);
    EXPECT_TRUE(dst.UndoAvailable());  // a paste is one undo step
}

// A molecule pasted into one that holds atoms goes beside them, along the screen's right, moved whole; its
// atoms and open valences take names of their own where theirs are taken. Before, a copy pasted into its
// own molecule lay on the atoms there, and two atoms were both called C1.
TEST(Clipboard, PastedBesideWhatIsThereWithNamesOfItsOwn) {
    constexpr double kGap = 3.0;  // Å: the least distance the paste keeps from the atoms there
    constexpr double kExact = 1e-9;
    const double turned[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};  // 90 degrees about y
    for (const double* rot : {static_cast<const double*>(nullptr), turned}) {
        SCOPED_TRACE(rot ? "view turned" : "view as built");
        auto src = clipboardEthanol();
        std::string bytes;
        src->PutToStream(bytes);
        auto dst = clipboardEthanol();
        if (rot) dst->SetViewTransform(rot, {0, 0, 0}, {0, 0, 0}, 1);
        CMsgStack msgs;
        ASSERT_TRUE(dst->AppendFromStream(bytes.data(), bytes.size(), msgs));
        ASSERT_EQ(dst->NumberOfAtoms(), 6u);
        std::set<std::string> atoms, valences;
        for (size_t i = 0; i < 6; ++i) atoms.insert(dst->GetAtom(i)->GetLabel());
        EXPECT_EQ(atoms.size(), 6u);
        // The pasted open valences are named apart from those there (which may share a name among themselves).
        for (size_t i = 0; i < 4; ++i) valences.insert(dst->GetOpenValence(i)->GetLabel());
        ASSERT_EQ(dst->NumberOfOpenValences(), 8u);
        for (size_t i = 4; i < 8; ++i) EXPECT_EQ(valences.count(dst->GetOpenValence(i)->GetLabel()), 0u) << i;
        for (size_t i = 0; i < dst->NumberOfBonds(); ++i) {
            const CLink* b = dst->GetBond(i);
            EXPECT_EQ(b->GetLabel(), b->GetCenterA()->GetLabel() + "-" + b->GetB()->GetLabel());
        }
        // Moved whole: one shift for every atom and open valence end.
        const Vec3& to = dst->GetAtom(3)->GetPosition();
        const Vec3& from = src->GetAtom(0)->GetPosition();
        const Vec3 shift{to[0] - from[0], to[1] - from[1], to[2] - from[2]};
        for (size_t i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(dst->GetAtom(3 + i)->GetPosition()[k] - src->GetAtom(i)->GetPosition()[k], shift[k], kExact);
        for (size_t i = 0; i < src->NumberOfOpenValences(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(dst->GetOpenValence(4 + i)->GetEnd()[k] - src->GetOpenValence(i)->GetEnd()[k], shift[k], kExact);
        // Beside: along the view's right, the centres level across it, clear of every atom there.
        const double* r = dst->GetViewRotation();
        const Vec3 right{r[0], r[4], r[8]};
        const double along = shift[0] * right[0] + shift[1] * right[1] + shift[2] * right[2];
        EXPECT_GT(along, kGap);
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 3; j < 6; ++j)
                EXPECT_GE(CMolecule::Distance(dst->GetAtom(i)->GetPosition(), dst->GetAtom(j)->GetPosition()), kGap - kExact);
        EXPECT_NE(dst->GetAtom(4)->GetLabel(), "C two");  // taken: renamed
        ASSERT_TRUE(dst->Undo());
        EXPECT_EQ(dst->NumberOfAtoms(), 3u);
    }
}

TEST(Clipboard, PickedAtomsOnly) {
    auto src = clipboardEthanol();
    src->PushStackEntities({src->GetAtom(0), src->GetAtom(1)});
    std::string bytes;
    src->SelectedToStream(bytes);
    CMolecule dst;
    CMsgStack msgs;
    ASSERT_TRUE(dst.AppendFromStream(bytes.data(), bytes.size(), msgs));
    EXPECT_EQ(counts(dst), (Counts{2, 1, 3, 1}));  // C1, C2, their bond and their three open valences
    EXPECT_EQ(dst.GetAtom(1)->GetLabel(), "C two");
}

// Bytes any program may put under the format: each refused with one message, the molecule untouched.
TEST(Clipboard, BadBytesRefusedWithOneMessage) {
    auto src = clipboardEthanol();
    std::string good;
    src->PutToStream(good);
    const std::string head = "Quorvel Molecule List R3\ncount 1\n";
    auto one = [&](const std::string& body) { return head + "molecule " + std::to_string(body.size()) + "\n" + body; };
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"other header", "Quorvel Molecule List R2\ncount 0\n"},
        {"huge count", head.substr(0, head.size() - 8) + "count 99999999999999999999\n"},
        {"count above the bytes", "Quorvel Molecule List R3\ncount 1000000\nmolecule 0\n"},
        {"record longer than the bytes", head + "molecule 4000000000\natoms 0\n"},
        {"huge atom count", one("atoms 4294967296\n")},
        {"atom count above the bytes", one("atoms 1000\n6 0 0 0 32767 1 C\n")},
        {"element 200", one("atoms 1\n200 0 0 0 32767 1 X\nbonds 0\nvalences 0\n")},
        {"not a number", one("atoms 1\n6 nan 0 0 32767 1 C\nbonds 0\nvalences 0\n")},
        {"coordinate too far", one("atoms 1\n6 1e300 0 0 32767 1 C\nbonds 0\nvalences 0\n")},
        {"charge over zero", one("atoms 1\n6 0 0 0 1 0 C\nbonds 0\nvalences 0\n")},
        {"bond to atom 5", one("atoms 2\n6 0 0 0 32767 1 C\n6 1.5 0 0 32767 1 C\nbonds 1\n0 5 1\nvalences 0\n")},
        {"bond to itself", one("atoms 1\n6 0 0 0 32767 1 C\nbonds 1\n0 0 1\nvalences 0\n")},
        {"bond order 9", one("atoms 2\n6 0 0 0 32767 1 C\n6 1.5 0 0 32767 1 C\nbonds 1\n0 1 9\nvalences 0\n")},
        {"negative valence atom", one("atoms 1\n6 0 0 0 32767 1 C\nbonds 0\nvalences 1\n-1 0 0 1 H\n")},
        {"bytes after", good + "x"},
    };
    for (size_t cut = 1; cut < good.size(); cut += 7) cases.push_back({"truncated at " + std::to_string(cut), good.substr(0, cut)});
    std::mt19937 rng(49);
    for (int i = 0; i < 50; ++i) {
        std::string noise = head + "molecule 40\n";
        for (int k = 0; k < 40; ++k) noise += static_cast<char>(rng() % 256);
        cases.push_back({"random " + std::to_string(i), noise});
    }
    for (const auto& c : cases) {
        auto dst = clipboardEthanol();
        const Counts before = counts(*dst);
        CMsgStack msgs;
        EXPECT_FALSE(dst->AppendFromStream(c.second.data(), c.second.size(), msgs)) << c.first;
        EXPECT_EQ(msgs.GetSize(), 1u) << c.first;
        if (msgs.GetSize() == 1) {
            EXPECT_NE(msgs.GetText(0).find("nothing was pasted"), std::string::npos) << c.first;
        }
        EXPECT_EQ(counts(*dst), before) << c.first;
    }
}

TEST(Clipboard, TextBecomesAnAnnotation) {
    CMolecule m;
    const unsigned char text[] = {'a', 'b', 'c'};
    CBinary data;
    data.AttachData(text, sizeof text, "");
    data.SetMime("text/plain");
    CAnnotation* a = m.AddAnnotation("", data);
    data.DetachData();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.NumberOfMetas(), 1u);
    EXPECT_EQ(m.GetMeta(0), a);
    EXPECT_EQ(a->GetLabel(), "abc");
    EXPECT_EQ(a->GetMimeType(), "text/plain");
    EXPECT_EQ(a->GetKind(), kKindAnnotation);
}

// A list of several molecules appends them all (the fuzz seeds are lists like these).
TEST(Clipboard, SeveralMolecules) {
    for (const char* seed : {"two_records.txt", "ethanol_part.txt"}) {
        std::ifstream in(std::string(ZQ_TEST_DATA) + "/fuzz/fuzz_clipboard/" + seed, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CMolecule m;
        CMsgStack msgs;
        EXPECT_TRUE(m.AppendFromStream(bytes.data(), bytes.size(), msgs)) << seed << (msgs.GetSize() ? msgs.GetText(0) : "");
        EXPECT_EQ(m.NumberOfAtoms(), std::string(seed) == "two_records.txt" ? 1u : 2u);
    }
}

// Cut removes the picked atoms with their bonds and open valences, as one undo step.
TEST(Clipboard, DeleteSelected) {
    auto m = clipboardEthanol();
    EXPECT_EQ(m->DeleteSelected(), 0u);
    m->PushStackEntities({m->GetAtom(2)});
    EXPECT_NE(m->DeleteSelected(), 0u);
    EXPECT_EQ(counts(*m), (Counts{2, 1, 4, 1}));  // the neighbour gets the removed bond back as a valence
    EXPECT_EQ(m->GetStackSize(), 0u);
    ASSERT_TRUE(m->Undo());
    EXPECT_EQ(counts(*m), (Counts{3, 2, 4, 0}));
}

// Find in Structure matches by element and bonds, each set of atoms once, wrapping past the last placement.
TEST(FindInStructure, MatchSegmentByElementAndBonds) {
    CMolecule butane;
    CCenter* prev = nullptr;
    for (int i = 0; i < 4; ++i) {
        CCenter* c = butane.AddAtom(6, {1.5 * i, 0, 0});
        if (prev) butane.AddBond(prev, c);
        prev = c;
    }
    CMolecule cc;
    CCenter* c = cc.AddAtom(6, {0, 0, 0});
    cc.AddBond(c, cc.AddAtom(6, {1.5, 0, 0}), kBondDouble);  // the order is not compared
    std::set<std::set<int>> placements;
    int state[3] = {0, 1, 0}, out[3];
    for (int k = 1; k <= 3; ++k) {
        state[1] = k;
        ASSERT_TRUE(butane.MatchSegment(cc, state, out, true, 1));
        EXPECT_EQ(out[1], k);
        placements.insert({butane.IndexOf(cc.GetAtomMatch(0)), butane.IndexOf(cc.GetAtomMatch(1))});
    }
    EXPECT_EQ(placements, (std::set<std::set<int>>{{0, 1}, {1, 2}, {2, 3}}));
    state[1] = 4;  // past the last: the first again
    ASSERT_TRUE(butane.MatchSegment(cc, state, out, true, 1));
    EXPECT_EQ(out[1], 1);
    EXPECT_FALSE(butane.MatchSegment(cc, state, out, false, 1));

    auto ethanol = clipboardEthanol();
    CMolecule co;
    CCenter* o = co.AddAtom(8, {0, 0, 0});
    co.AddBond(o, co.AddAtom(6, {1.4, 0, 0}));
    state[1] = 1;
    ASSERT_TRUE(ethanol->MatchSegment(co, state, out, true, 1));
    EXPECT_EQ(co.GetAtomMatch(0), ethanol->GetAtom(2));
    EXPECT_EQ(co.GetAtomMatch(1), ethanol->GetAtom(1));
    CMolecule n;
    n.AddAtom(7, {0, 0, 0});
    EXPECT_FALSE(ethanol->MatchSegment(n, state, out, true, 1));
    EXPECT_EQ(n.GetAtomMatch(0), nullptr);
}
