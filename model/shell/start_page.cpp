// The start page.
#include "model/shell/start_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/base/prefs.h"
#include "model/host/utilities.h"

// Builds the start page in two steps. setupUi creates the widgets and their layouts, with Qt
// parents that delete them along with the page; the CStartPage constructor then renames the two
// frames, applies the background and fills in the notice. No button is connected here: Form gives
// other code the pointers it needs for that. ProgramNotice forms its text at the first call and
// returns the same text afterwards.
void CStartPageClass::setupUi(QWidget* page) {
    page->resize(531, 574);
    QFont small = page->font();
    small.setPointSize(8);
    page->setFont(small);
    page->setWindowTitle("CStartPage");
    page->setStyleSheet(QString());
    auto* outer = new QVBoxLayout(page);
    outer->setObjectName("verticalLayout_3");
    outer->setSpacing(6);
    outer->setContentsMargins(0, 0, 0, 0);

    m_pFrame = new QFrame(page);
    m_pFrame->setFrameShape(QFrame::Panel);
    m_pFrame->setFrameShadow(QFrame::Sunken);
    m_pFrame->setLineWidth(2);
    m_pFrame->setStyleSheet(QString());
    outer->addWidget(m_pFrame);

    auto* grid = new QGridLayout(m_pFrame);
    grid->setObjectName("gridLayout");
    grid->setSpacing(6);
    grid->setContentsMargins(11, 9, 11, 11);
    // This row and row 5 both stretch, which keeps the logo, prompt and buttons together in the
    // middle of the page's height.
    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    m_pLogo = new QLabel(m_pFrame);
    m_pLogo->setObjectName("label_2");
    m_pLogo->setPixmap(QPixmap(":/images/QuorvelModelLogo.png"));
    grid->addWidget(m_pLogo, 1, 1, 1, 2);
    grid->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 1);
    m_pPrompt = new QLabel("Choose a task...        ", m_pFrame);
    m_pPrompt->setObjectName("label");
    grid->addWidget(m_pPrompt, 3, 1);
    // Columns 0 and 2 have equal stretching spacers, so the button frame in column 1 stays centred
    // when the page is widened.
    grid->addItem(new QSpacerItem(247, 259, QSizePolicy::Expanding, QSizePolicy::Minimum), 4, 0);
    grid->addItem(new QSpacerItem(247, 259, QSizePolicy::Expanding, QSizePolicy::Minimum), 4, 2);

    m_pButtonFrame = new QFrame(m_pFrame);
    m_pButtonFrame->setFrameShape(QFrame::Box);
    m_pButtonFrame->setFrameShadow(QFrame::Plain);
    m_pButtonFrame->setLineWidth(2);
    m_pButtonFrame->setStyleSheet(QString());
    auto* frameLayout = new QVBoxLayout(m_pButtonFrame);
    frameLayout->setObjectName("verticalLayout_2");
    frameLayout->setSpacing(6);
    frameLayout->setContentsMargins(12, 12, 12, 12);
    auto* buttons = new QVBoxLayout;
    buttons->setObjectName("verticalLayout");
    buttons->setSpacing(6);
    frameLayout->addLayout(buttons);
    // A copy of the page's font with only the size changed, so the buttons keep its family while
    // the labels inherit the 8 point size.
    QFont large = page->font();
    large.setPointSize(12);
    // Each row holds the address of a field of this form, the object name and the label. The loop
    // creates the buttons in this order from top to bottom, so a new button needs a field and a
    // row, and moving a row moves the button.
    const struct {
        QPushButton** member;
        const char* name;
        const char* text;
    } kButtons[] = {{&m_pGettingStarted, "m_pGettingStarted", "Getting Started..."},
                    {&m_pTutorials, "m_pTutorials", "Tutorials..."},
                    {&m_pProblems, "m_pProblems", "Problems..."},
                    {&m_pNew, "m_pNew", "New"},
                    {&m_pOpen, "m_pOpen", "Open..."},
                    {&m_pAccessPDBOnline, "m_pAccessPDBOnline", "Access PDB Online..."},
                    {&m_pAboutQuorvelModel, "m_pAboutQuorvelModel", "About..."},
                    {&m_pQuit, "m_pQuit", "Quit"}};
    for (const auto& b : kButtons) {
        *b.member = new QPushButton(b.text, m_pButtonFrame);
        (*b.member)->setObjectName(b.name);
        (*b.member)->setFont(large);
        buttons->addWidget(*b.member);
    }
    grid->addWidget(m_pButtonFrame, 4, 1);
    grid->addItem(new QSpacerItem(171, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 1);
    m_pNotice = new QLabel(m_pFrame);
    m_pNotice->setObjectName("notice");
    // Spans all three columns. The label is empty until the CStartPage constructor sets its text.
    grid->addWidget(m_pNotice, 6, 0, 1, 3);
}

CStartPage::CStartPage(QWidget* parent) : QWidget(parent) {
    ui_.setupUi(this);
    // Must match the name in the style sheet's selector below. The selector limits the background
    // to this frame; a rule for plain QFrame would also reach the button frame and the labels,
    // since QLabel is a QFrame.
    ui_.m_pFrame->setObjectName("StartPageFrame");
    ui_.m_pButtonFrame->setObjectName("StartPageButtonFrame");
    ui_.m_pFrame->setStyleSheet(
        "QFrame#StartPageFrame {background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #cdd63b, stop: 0.4 "
        "#268a4e, stop:1 #2f9bcc); background-image: url(:/images/StartPage.png); background-repeat: no-repeat;}");
    ui_.m_pNotice->setText(ProgramNotice());
}

CStartPage::~CStartPage() = default;

QString ProgramNotice() {
    // Being static, the text is fixed at the first call, so the preferences must be loaded before
    // the first start page is made. An empty version or build is replaced by the value given here:
    // with both empty the line shows 2.0.3 and build 133.
    static const QString notice = QString("QuorvelModel %1 (build %2). Molecular modelling by Tessellarion.")
                                      .arg(StdStringToQString(miscPrefs.GetVersion().empty() ? "2.0.3" : miscPrefs.GetVersion()))
                                      .arg(StdStringToQString(miscPrefs.GetBuild().empty() ? "133" : miscPrefs.GetBuild()));
    return notice;
}

#include "moc_start_page.cpp"  // the header's meta-object code, linked with this file
