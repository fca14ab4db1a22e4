// The protein download's dialog alone, without the main window or a server: what its identifier field takes,
// refuses and says. The download itself, into the main window's documents: model/shell/tests/pdb_open_guitest.cpp.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "model/document/pdb_open_dialog.h"
#include "model/host/tests/host_fixture.h"

namespace zq::guitest {
namespace {

class PdbOpen : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramIdentity();
        InitShellResources();
    }
    // A dialog shown with the identifier typed.
    std::unique_ptr<CPDBOpenDialog> Dialog(const QString& typed, bool plot = false) {
        auto dialog = std::make_unique<CPDBOpenDialog>(nullptr);
        dialog->show();
        QTest::keyClicks(dialog->ui.m_pIdEdit, typed);
        dialog->ui.m_pCreatePlot->setChecked(plot);
        return dialog;
    }
};

TEST_F(PdbOpen, TheFieldKeepsTheIdentifiersFormOrSaysWhyNot) {
    const std::string kEnter = "Enter PDB Identifier...";
    const auto refused = [](const char* text) {
        return std::string("\"") + text + "\" is not taken.\nA PDB Id is a digit and 3 letters or digits.";
    };
    struct Case {
        const char* pasted;
        const char* shown;
        std::string status;  // what the dialog says after the paste
    };
    // Pasted whole: a text of the identifier's form is taken in upper case, any other is refused whole with
    // its reason (before, "1a-b" was cut to "1A" and "PEP1" emptied, without a word).
    const Case kCases[] = {{"1abc", "1ABC", kEnter},
                           {"9zz", "9ZZ", kEnter},
                           {"a1", "", refused("a1")},
                           {"1a-b", "", refused("1a-b")},
                           {"PEP1", "", refused("PEP1")},
                           {"\xc3\x9f" "1", "", refused("\xc3\x9f" "1")}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pasted);
        auto d = Dialog("");
        d->ui.m_pIdEdit->insert(QString::fromUtf8(c.pasted));
        EXPECT_EQ(d->ui.m_pIdEdit->text().toStdString(), c.shown);
        EXPECT_EQ(d->ui.m_pStatus->text().toStdString(), c.status);
    }
    // Typed key by key: a refused key leaves the field as it was and the reason stays in sight after the
    // keys that follow ("PEP1" typed leaves "1", and says why).
    auto typed = Dialog("PEP1");
    EXPECT_EQ(typed->ui.m_pIdEdit->text(), "1");
    EXPECT_EQ(typed->ui.m_pStatus->text().toStdString(), refused("P"));
    QApplication::processEvents();  // the status grows to its two lines
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) typed->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/pdb_id_refused.png");
    EXPECT_EQ(Dialog("1a-b")->ui.m_pIdEdit->text(), "1AB");
    // A fifth character is refused by the field, with the reason.
    auto five = Dialog("1abcd");
    EXPECT_EQ(five->ui.m_pIdEdit->text(), "1ABC");
    EXPECT_EQ(five->ui.m_pStatus->text().toStdString(), "A PDB Id has at most 4 characters.");
    // The rest of an identifier typed after a refusal: once it is whole, the refusal no longer stands.
    QTest::keyClicks(typed->ui.m_pIdEdit, "crn");
    EXPECT_EQ(typed->ui.m_pIdEdit->text(), "1CRN");
    EXPECT_EQ(typed->ui.m_pStatus->text().toStdString(), kEnter);
    // The form as built.
    auto d = Dialog("");
    EXPECT_EQ(d->windowTitle(), "Online PDB Open");
    EXPECT_EQ(d->ui.m_pStatus->text().toStdString(), kEnter);
    EXPECT_EQ(d->ui.m_pIdEdit->maxLength(), 4);
    EXPECT_EQ(d->ui.m_pCreatePlot->text(), "Draw Ramachandran Plot");
    EXPECT_FALSE(d->ui.m_pCreatePlot->isChecked());
}

// The status keeps room for a refusal's two lines from the start, so the Open button stays where the pointer
// is when a refusal appears (before, the dialog grew a line and Open moved down under it). An identifier
// shorter than four characters is refused on Open with its reason, and nothing is asked of a server (before,
// Open with "1" did nothing and said nothing).
TEST_F(PdbOpen, RefusalsKeepOpenInPlaceAndShortIdentifiersAreRefusedOnOpen) {
    const auto openOf = [](CPDBOpenDialog& d) { return d.ui.m_pButtonBox->button(QDialogButtonBox::Open); };
    auto d = Dialog("");
    QApplication::processEvents();
    const QPoint openAt = openOf(*d)->mapTo(d.get(), QPoint(0, 0));
    const int height = d->height();
    QTest::keyClicks(d->ui.m_pIdEdit, "x");  // refused: two lines of reason
    QApplication::processEvents();
    EXPECT_NE(d->ui.m_pStatus->text().toStdString().find('\n'), std::string::npos);
    EXPECT_EQ(openOf(*d)->mapTo(d.get(), QPoint(0, 0)), openAt);
    EXPECT_EQ(d->height(), height);
    if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR")) d->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/pdb_id_refused_x.png");

    for (const char* typed : {"1", "9Z", "1AB"}) {
        SCOPED_TRACE(typed);
        auto shorter = Dialog(typed);
        openOf(*shorter)->click();
        EXPECT_EQ(shorter->ui.m_pStatus->text().toStdString(),
                  std::string("\"") + typed + "\" is not taken.\nA PDB Id is a digit and 3 letters or digits.");
        EXPECT_FALSE(shorter->IsBusy());
        EXPECT_TRUE(openOf(*shorter)->isEnabled());
        EXPECT_TRUE(shorter->isVisible());
    }
}

}  // namespace
}  // namespace zq::guitest
