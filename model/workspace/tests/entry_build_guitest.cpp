// The builder palette: its buttons and lists, the builder selection it writes, attachment cycling and signals.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "core/molecule/builder.h"
#include "model/host/utilities.h"
#include "model/workspace/entry_build.h"
#include "testsupport/gui/image_compare.h"

// Lets a QVariant carry the pointer, which is how a signal spy stores an icon argument and how
// value<QIcon*>() reads it back. The macro specialises a Qt template, so it has to stand outside
// the namespaces.
Q_DECLARE_METATYPE(QIcon*)

namespace zq::guitest {
namespace {

// Each test gets a new palette, but builder is shared and outlives it. A test that writes builder
// fields directly has to put back what SetUp does not set.
class Palette : public ::testing::Test {
public:  // the edge-case table drives the palette through these
    // Also called again by PaletteTable::run for every row: assigning palette_ destroys the
    // previous palette, so widget pointers and spies from before the call must not be used after
    // it.
    void SetUp() override {
        InitShellResources();
        // A spy made from a SIGNAL() string looks its argument types up by name at run time, so
        // the name has to be registered before the first iconChanged spy is built.
        qRegisterMetaType<QIcon*>();
        builder.m_nMode = 1;
        palette_ = std::make_unique<CEntryBuild>();
        palette_->show();
    }
    // Matches the text of the button's default action and skips buttons without one. An unknown
    // label gives null.
    QToolButton* button(const QString& label) const {
        for (QToolButton* b : palette_->findChildren<QToolButton*>())
            if (b->defaultAction() && b->defaultAction()->text() == label) return b;
        return nullptr;
    }
    QComboBox* list(int i) const { return palette_->findChildren<QComboBox*>().at(i); }  // 0 groups, 1 rings
    // Chooses a list entry by its text as the user does (activated).
    void choose(int which, const QString& text) {
        QComboBox* c = list(which);
        const int i = c->findText(text);
        // A missing text gives -1. The assertion leaves this helper but not the calling test,
        // which runs on and is reported as failed.
        ASSERT_GE(i, 0) << text.toStdString();
        c->setCurrentIndex(i);
        // setCurrentIndex does not send activated, which Qt keeps for user choices, so it is sent
        // by hand. This also covers choosing the entry that is already current, such as Benzene at
        // the start.
        emit c->activated(i);
    }
    void cycle(int n) {
        for (int i = 0; i < n; ++i) palette_->cycleAttachment();
    }
    // Labels come in findChildren order. Callers compare the whole list, so an extra checked
    // button fails a test just as a missing one does.
    std::vector<QString> checked() const {
        std::vector<QString> out;
        for (QToolButton* b : palette_->findChildren<QToolButton*>())
            if (b->defaultAction() && b->defaultAction()->isChecked()) out.push_back(b->defaultAction()->text());
        return out;
    }
    std::unique_ptr<CEntryBuild> palette_;
};

TEST_F(Palette, StartsWithCsp3AndLaysOutTheTable) {
    EXPECT_EQ(builder.m_nAtomType, 1);
    EXPECT_EQ(builder.m_nGroup, 0);
    EXPECT_EQ(builder.m_nRing, 0);
    EXPECT_EQ(builder.m_nFragment, 0);
    EXPECT_EQ(builder.m_bUserFragment, 0);
    EXPECT_EQ(checked(), std::vector<QString>{"Csp3"});
    EXPECT_EQ(palette_->findChildren<CSybylToggle*>().size(), 24);
    // Compares pointers: the current icon has to be the toggle's own object, not an equal picture.
    EXPECT_EQ(palette_->GetCurrentIcon(), palette_->findChildren<CSybylToggle*>().front()->GetIcon());
    EXPECT_FALSE(palette_->GetCurrentIcon()->isNull());
    EXPECT_EQ(list(0)->currentText(), "Allenyl");
    EXPECT_EQ(list(1)->currentText(), "Benzene");
    EXPECT_EQ(list(1)->count(), 7);  // with the separator at 4
    // The separator takes up a list index, so it needs a key too: 0, the value m_nRing holds when
    // no ring is chosen.
    EXPECT_EQ(palette_->GetRingKey(4), 0);
    // List index and key differ: index 6 gives key 11, the value the Nitro row of the table below
    // expects in m_nGroup.
    EXPECT_EQ(palette_->GetGroupKey(6), 11);  // "Nitro"
    // The grid: "Nsp3" (table row 6) at row 0, column 1; every picture is in the image bundle.
    auto* grid = qobject_cast<QGridLayout*>(palette_->layout()->itemAt(0)->layout()->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    // The table fills the grid down its columns, six to each: row 6 lands at row 0, column 1, and
    // row 23, the last of 24, at row 5, column 3.
    EXPECT_EQ(grid->itemAtPosition(0, 1)->widget(), button("Nsp3"));
    EXPECT_EQ(grid->itemAtPosition(5, 3)->widget(), button("O-"));
    // An icon made from a missing file name is not null itself; asking for a pixmap shows whether
    // the picture loads.
    for (CSybylToggle* t : palette_->findChildren<CSybylToggle*>()) EXPECT_FALSE(t->GetIcon()->pixmap(30, 30).isNull());
}

// The 24 atom types: distinct drawings at the buttons' size, each button's tooltip its label; the grid as stored.
TEST_F(Palette, AtomTypeIconsAreDistinctDrawingsNamedByTheirTooltips) {
    std::vector<std::pair<std::string, QImage>> pictures;
    for (CSybylToggle* t : palette_->findChildren<CSybylToggle*>()) {
        pictures.emplace_back(t->GetAction()->text().toStdString(), t->GetIcon()->pixmap(30, 30).toImage());
        EXPECT_EQ(t->toolTip(), t->GetAction()->text());
    }
    ASSERT_EQ(pictures.size(), 24u);
    EXPECT_TRUE(distinctPictures(pictures, 0.04));
    // The stored image has a fixed size, so the palette takes its preferred size and pending
    // layout events run before the grab.
    palette_->resize(palette_->sizeHint());
    QApplication::processEvents();
    EXPECT_TRUE(matchesReferenceImage(palette_->grab().toImage(), std::string(ZQ_TEST_DATA) + "/images/palette_icons.png",
                                      {2, 0.001}));
}

// One row per edge case: what is done, then the builder's atom type, group and ring, the checked buttons and
// the signals counted (fragmentChanged, iconChanged, clicked).
struct Case {
    const char* name;
    std::function<void(Palette&)> act;
    int atomType, group, ring;
    std::vector<QString> checkedButtons;
    int fragmentChanged, iconChanged, clicked;
};

class PaletteTable : public Palette {
public:
    void run(const Case& c) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The spies are created after SetUp, so signals sent while the palette is built and shown
        // are not counted.
        QSignalSpy fragment(palette_.get(), SIGNAL(fragmentChanged()));
        QSignalSpy icon(palette_.get(), SIGNAL(iconChanged(QIcon*)));
        QSignalSpy click(palette_.get(), SIGNAL(clicked()));
        c.act(*this);
        EXPECT_EQ(builder.m_nAtomType, c.atomType);
        EXPECT_EQ(builder.m_nGroup, c.group);
        EXPECT_EQ(builder.m_nRing, c.ring);
        EXPECT_EQ(checked(), c.checkedButtons);
        EXPECT_EQ(fragment.count(), c.fragmentChanged);
        EXPECT_EQ(icon.count(), c.iconChanged);
        EXPECT_EQ(click.count(), c.clicked);
        // A row may expect no icon signal, as "an atom type cycles nothing" does, and last() needs
        // a non-empty list.
        if (!icon.isEmpty()) {
            EXPECT_EQ(icon.last().at(0).value<QIcon*>(), palette_->GetCurrentIcon());
        }
    }
};

TEST_F(PaletteTable, SelectionAndCyclingFollowTheEdgeCases) {
    // A choice sends all three signals, a cycle that changes the variant sends iconChanged alone.
    // So Amide, one cycle, Nitro, Amide counts 3, 4, 3 and ends at group 4, the variant reached
    // before Nitro. Amide's variants run 3, 4, 5 and back to 3; Cyclohexane's alternate between 4
    // and 5.
    const std::vector<Case> cases = {
        {"Csp3 clicked again", [](Palette& p) { QTest::mouseClick(p.button("Csp3"), Qt::LeftButton); }, 1, 0, 0, {"Csp3"}, 1, 1, 1},
        {"Osp2 clicked", [](Palette& p) { QTest::mouseClick(p.button("Osp2"), Qt::LeftButton); }, 9, 0, 0, {"Osp2"}, 1, 1, 1},
        {"Nitro", [](Palette& p) { p.choose(0, "Nitro"); }, 0, 11, 0, {"Groups"}, 1, 1, 1},
        {"Cyclohexane", [](Palette& p) { p.choose(1, "Cyclohexane"); }, 0, 0, 4, {"Rings"}, 1, 1, 1},
        {"Cyclohexane, one cycle", [](Palette& p) { p.choose(1, "Cyclohexane"), p.cycle(1); }, 0, 0, 5, {"Rings"}, 1, 2, 1},
        {"Cyclohexane, two cycles", [](Palette& p) { p.choose(1, "Cyclohexane"), p.cycle(2); }, 0, 0, 4, {"Rings"}, 1, 3, 1},
        {"Amide", [](Palette& p) { p.choose(0, "Amide"); }, 0, 3, 0, {"Groups"}, 1, 1, 1},
        {"Amide, one cycle", [](Palette& p) { p.choose(0, "Amide"), p.cycle(1); }, 0, 4, 0, {"Groups"}, 1, 2, 1},
        {"Amide, two cycles", [](Palette& p) { p.choose(0, "Amide"), p.cycle(2); }, 0, 5, 0, {"Groups"}, 1, 3, 1},
        {"Amide, three cycles", [](Palette& p) { p.choose(0, "Amide"), p.cycle(3); }, 0, 3, 0, {"Groups"}, 1, 4, 1},
        {"Amide cycled, Nitro, Amide again keeps the variant",
         [](Palette& p) { p.choose(0, "Amide"), p.cycle(1), p.choose(0, "Nitro"), p.choose(0, "Amide"); }, 0, 4, 0, {"Groups"}, 3, 4, 3},
        {"Nitro cycles nothing", [](Palette& p) { p.choose(0, "Nitro"), p.cycle(1); }, 0, 11, 0, {"Groups"}, 1, 1, 1},
        {"Benzene cycles nothing", [](Palette& p) { p.choose(1, "Benzene"), p.cycle(1); }, 0, 0, 8, {"Rings"}, 1, 1, 1},
        {"an atom type cycles nothing", [](Palette& p) { p.cycle(1); }, 1, 0, 0, {"Csp3"}, 0, 0, 0},
        {"Naphthalene, one cycle", [](Palette& p) { p.choose(1, "Naphthalene"), p.cycle(1); }, 0, 0, 10, {"Rings"}, 1, 2, 1},
        {"EntryTriggered() refreshes only", [](Palette& p) { p.palette_->EntryTriggered(); }, 1, 0, 0, {"Csp3"}, 0, 1, 1},
        {"Benzene while Groups is checked",
         [](Palette& p) { p.choose(0, "Sulfone"), p.choose(1, "Benzene"); }, 0, 0, 8, {"Rings"}, 2, 2, 2},
        {"the Groups button takes the list's entry",
         [](Palette& p) { p.list(0)->setCurrentIndex(8), QTest::mouseClick(p.button("Groups"), Qt::LeftButton); }, 0, 14, 0, {"Groups"}, 1, 1, 1},
        {"a core-selected fragment unchecks every button",
         [](Palette& p) {
             // Written past the palette, which learns of it through EntryTriggered. The atom type
             // is cleared as well because a new palette leaves it at 1, the Csp3 selection.
             builder.m_nAtomType = 0, builder.m_nFragment = 1;
             p.palette_->EntryTriggered();
         },
         0, 0, 0, {}, 0, 1, 1},
    };
    for (const Case& c : cases) run(c);
    // The last row left this set, and SetUp does not reset it itself.
    builder.m_nFragment = 0;
}

TEST_F(Palette, CoreSelectedFragmentGivesANullPicture) {
    QSignalSpy icon(palette_.get(), SIGNAL(iconChanged(QIcon*)));
    builder.m_nAtomType = 0, builder.m_bUserFragment = 1;
    palette_->EntryTriggered();
    // Stops the test before at(0) would read from an empty list.
    ASSERT_EQ(icon.count(), 1);
    EXPECT_EQ(icon.at(0).at(0).value<QIcon*>(), nullptr);
    EXPECT_EQ(palette_->GetCurrentIcon(), nullptr);
    builder.m_bUserFragment = 0;
}

}  // namespace
}  // namespace zq::guitest
