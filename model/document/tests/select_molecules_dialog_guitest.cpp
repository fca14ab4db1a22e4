// The select-molecules question: accepted untouched it means every molecule; its two choices exclude each other.
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "model/document/select_molecules_dialog.h"

namespace zq::guitest {
namespace {

TEST(SelectMoleculesDialog, AcceptedUntouchedMeansAllMolecules) {
    CSelectMoleculesDialog d;
    EXPECT_EQ(d.windowTitle(), "Select molecules");
    QSignalSpy accepted(&d, &QDialog::accepted);
    d.show();
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == "OK") b->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_TRUE(d.IsAllMolecules());
    EXPECT_FALSE(d.IsCurrentMolecule());
    for (QRadioButton* r : d.findChildren<QRadioButton*>())
        if (r->text() == "Write current molecule") r->click();
    EXPECT_FALSE(d.IsAllMolecules());  // the two exclude each other
    EXPECT_TRUE(d.IsCurrentMolecule());
}

}  // namespace
}  // namespace zq::guitest
