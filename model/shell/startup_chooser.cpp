// The start-up chooser and the web tutorial dialog.
#include "model/shell/startup_chooser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/document/quor_doc.h"

// Builds two dialogs in code. The chooser shows a column of buttons, each connected to its own
// slot, and `mode` decides the window frame and what the last button does. The web tutorial dialog
// asks for an address and closes as accepted only when one has been typed; the caller then reads
// it with GetUrl. Qt parents own the widgets.
CNewOpenTutorialsDialog::CNewOpenTutorialsDialog(CMolList* document, const QString& mode, QWidget* parent)
    : QDialog(parent) {
    // Only "QUIT", in any letter case, makes the last button quit and removes the window frame.
    // Any other text makes it cancel, and the text itself is the button's label.
    const bool quit = mode.compare("QUIT", Qt::CaseInsensitive) == 0;
    setWindowFlags(quit ? (windowFlags() | Qt::FramelessWindowHint)
                        : (Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint));
    setObjectName("CNewOpenTutorialsDialogClass");
    setWindowTitle("Next  >");
    QFont f = font();
    f.setPointSize(12);
    setFont(f);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(6);
    layout->setContentsMargins(24, 24, 24, 24);
    // Adds each button at the end of the column, so the order of the calls below is the order on
    // screen.
    const auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter would then
        // press one of them.
        b->setAutoDefault(false);
        layout->addWidget(b);
        return b;
    };
    m_pTutorials = button("m_pTutorials", tr("Tutorials..."));
    m_pProblems = button("m_pProblems", tr("Problems..."));
    m_pContinue = button("m_pContinue", tr("Continue"));
    m_pNew = button("m_pNew", tr("New"));
    m_pOpen = button("m_pOpen", tr("Open..."));
    m_pAccessPDBOnline = button("m_pAccessPDBOnline", tr("Access PDB Online..."));
    m_pQuitCancel = button("m_pQuitCancel", mode);
    resize(205, 294);

    connect(m_pNew, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnNewClicked);
    connect(m_pOpen, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnOpenClicked);
    connect(m_pTutorials, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnTutorialsClicked);
    connect(m_pProblems, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnProblemsClicked);
    connect(m_pContinue, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnContinueClicked);
    connect(m_pAccessPDBOnline, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnAccessPDBOnlineClicked);
    if (quit)
        connect(m_pQuitCancel, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnQuitClicked);
    else
        connect(m_pQuitCancel, &QPushButton::clicked, this, &CNewOpenTutorialsDialog::OnCancelClicked);

    // A null document and one of another class both give null here, and Continue is then disabled,
    // as it is for a document without a link.
    const auto* doc = dynamic_cast<const CQuorDoc*>(document);
    m_pContinue->setEnabled(doc && !doc->GetHtmlLink().empty());
}

CNewOpenTutorialsDialog::~CNewOpenTutorialsDialog() = default;

CWebTutorialOpenDialog::CWebTutorialOpenDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("CWebTutorialOpenDialogClass");
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);
    QFont f = font();
    f.setPointSize(12);
    m_pURLLabel = new QLabel(tr("Enter URL to open web tutorial"), this);
    m_pURLEdit = new QLineEdit(this);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    // The casts give the list one element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(m_pURLLabel), static_cast<QWidget*>(m_pURLEdit),
                       static_cast<QWidget*>(m_pButtonBox)}) {
        w->setFont(f);
        layout->addWidget(w);
    }
    resize(489, 106);
    // Uses clicked and not accepted, so that the slot can keep the dialog open when Open is
    // pressed with no address.
    connect(m_pButtonBox, &QDialogButtonBox::clicked, this, &CWebTutorialOpenDialog::OnButtonBoxClicked);
    setWindowTitle(tr("Web Tutorials"));
}

CWebTutorialOpenDialog::~CWebTutorialOpenDialog() = default;

// Returns the text as typed, including any blanks around it.
QString CWebTutorialOpenDialog::GetUrl() const { return m_pURLEdit->text(); }

void CWebTutorialOpenDialog::OnButtonBoxClicked(QAbstractButton* button) {
    if (m_pButtonBox->standardButton(button) != QDialogButtonBox::Open) {
        reject();
        return;
    }
    // With only blanks in the field nothing happens, and the user can go on typing or cancel.
    if (!m_pURLEdit->text().trimmed().isEmpty()) accept();
}

#include "moc_startup_chooser.cpp"  // the header's meta-object code, linked with this file
