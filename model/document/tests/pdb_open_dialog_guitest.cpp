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
        return std::string("\"") + text + "\" is not taken.\nA PDB Id is a digit and up to 3 letters or digits.";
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
    // The form as built.
    auto d = Dialog("");
    EXPECT_EQ(d->windowTitle(), "Online PDB Open");
    EXPECT_EQ(d->ui.m_pStatus->text().toStdString(), kEnter);
    EXPECT_EQ(d->ui.m_pIdEdit->maxLength(), 4);
    EXPECT_EQ(d->ui.m_pCreatePlot->text(), "Draw Ramachandran Plot");
    EXPECT_FALSE(d->ui.m_pCreatePlot->isChecked());
}

}  // namespace
}  // namespace zq::guitest
