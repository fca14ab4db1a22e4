// The auto-analysis dialog over the analysis thread.
#include "model/analysis/auto_submit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "model/host/custom_events.h"

namespace {
// Shows the progress of one analysis run in a dialog while the work goes on in a worker thread.
// The constructor builds the form and starts the thread when the task mask finds work on the
// molecule; without work no thread exists and Cancel simply closes. The thread's signals arrive
// queued in the GUI thread, where the slots set the status line, the message list and the Continue
// button. Cancel during a run emits Abort, and the dialog closes once the thread has finished.
bool showDetail = false;  // one per program run, GUI thread only
}

CAutoSubmit::CAutoSubmit(unsigned graphicsTaskMask, CMolecule* m, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), taskMask_(graphicsTaskMask) {
    // The form comes first: the calls below use the buttons and the text view it creates.
    setupForm();
    UpdateDetail();
    m_pContinue->setEnabled(false);
    connect(m_pContinue, &QPushButton::clicked, this, &CAutoSubmit::OnContinueClicked);
    connect(m_pMoreOrLess, &QPushButton::clicked, this, &CAutoSubmit::OnMoreOrLessClicked);
    resize(width(), minimumSizeHint().height());
    if (!m || !CAnalysisThread::HasWork(static_cast<int>(graphicsTaskMask), m)) return;
    thread_ = std::make_unique<CAnalysisThread>(static_cast<int>(graphicsTaskMask), m, this);
    CAnalysisThread* t = thread_.get();
    connect(t, &CAnalysisThread::Status, this, &CAutoSubmit::AnalysisThreadStatus);
    connect(t, &CAnalysisThread::Message, this, &CAutoSubmit::AnalysisThreadMessage);
    connect(t, &QThread::started, this, &CAutoSubmit::AnalysisThreadStarted);
    connect(t, &QThread::finished, this, &CAutoSubmit::AnalysisThreadFinished);
    connect(t, &CAnalysisThread::EnableContinue, this, &CAutoSubmit::AnalysisThreadEnableContinue);
    connect(t, &CAnalysisThread::Beep, this, [] { QApplication::beep(); });
    // Set before the start, so a Cancel that comes ahead of the queued started signal still aborts
    // the run instead of closing the dialog over it.
    running_ = true;
    t->start(QThread::InheritPriority);
}

CAutoSubmit::~CAutoSubmit() {
    // The thread holds the molecule: it ends before the dialog (and the caller's molecule) can go.
    if (thread_ && thread_->isRunning()) {
        emit Abort();
        thread_->wait();
    }
}

void CAutoSubmit::setupForm() {
    setObjectName("AutoSubmit");
    resize(351, 179);
    setWindowTitle(tr("Dialog"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    m_pStatusLabel = new QLabel(tr("Auto Analysis:"), this);
    m_pStatusLabel->setObjectName("m_pStatusLabel");
    m_pStatusLabel->setWordWrap(true);  // a long step title with its state stays readable
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A new policy has no height-for-width flag. Copying the label's flag after word wrap is on
    // lets wrapped text take the extra height it needs, so setWordWrap has to stay above.
    policy.setHeightForWidth(m_pStatusLabel->sizePolicy().hasHeightForWidth());
    m_pStatusLabel->setSizePolicy(policy);
    verticalLayout->addWidget(m_pStatusLabel);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pMoreOrLess = new QPushButton(tr("Show Detail >>"), this);
    m_pMoreOrLess->setObjectName("m_pMoreOrLess");
    m_pMoreOrLess->setFlat(true);
    m_pMoreOrLess->setAutoDefault(false);
    horizontalLayout->addWidget(m_pMoreOrLess);
    verticalLayout->addLayout(horizontalLayout);

    m_pStatusMessages = new QTextBrowser(this);
    m_pStatusMessages->setObjectName("m_pStatusMessages");
    verticalLayout->addWidget(m_pStatusMessages);

    auto* hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->addItem(new QSpacerItem(131, 31, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pContinue = new QPushButton(tr("Continue"), this);
    m_pContinue->setObjectName("m_pContinue");
    hboxLayout->addWidget(m_pContinue);
    m_pCancel = new QPushButton(tr("Cancel"), this);
    m_pCancel->setObjectName("m_pCancel");
    hboxLayout->addWidget(m_pCancel);
    verticalLayout->addLayout(hboxLayout);
    connect(m_pCancel, &QPushButton::clicked, this, &CAutoSubmit::reject);
}

void CAutoSubmit::UpdateDetail() {
    m_pMoreOrLess->setText(showDetail ? tr("<< Hide Detail") : tr("Show Detail >>"));
    m_pStatusMessages->setVisible(showDetail);
}

void CAutoSubmit::OnMoreOrLessClicked() {
    // The button's text holds the state: "Show Detail >>" contains "Show" and gives true, "<< Hide
    // Detail" gives false.
    showDetail = m_pMoreOrLess->text().contains("Show", Qt::CaseInsensitive);
    UpdateDetail();
    // Posted rather than resized here, so the layout can take in the shown or hidden text view
    // first. Qt deletes a posted event, hence the new.
    QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(AutoSubmitEvent)));
}

bool CAutoSubmit::event(QEvent* e) {
    // Keeps the width and fits the height to what is visible now.
    if (e->type() == static_cast<QEvent::Type>(AutoSubmitEvent)) resize(width(), minimumSizeHint().height());
    return QDialog::event(e);
}

void CAutoSubmit::reject() {
    // Escape comes here too. The dialog stays open during the abort; AnalysisThreadFinished closes
    // it.
    if (running_) emit Abort();
    else QDialog::reject();
}

void CAutoSubmit::OnContinueClicked() {
    // Off until the thread sends EnableContinue again, so a second click cannot answer the same
    // stop twice.
    m_pContinue->setEnabled(false);
    emit Continue();
}

void CAutoSubmit::AnalysisThreadStatus(const QString& text) {
    running_ = true;
    m_pStatusLabel->setText(text);
}

void CAutoSubmit::AnalysisThreadStarted() {
    running_ = true;
    m_pStatusMessages->append("Analysis Started...");
}

void CAutoSubmit::AnalysisThreadMessage(const QString& text) { m_pStatusMessages->append(text); }

void CAutoSubmit::AnalysisThreadEnableContinue(bool on) { m_pContinue->setEnabled(on); }

void CAutoSubmit::AnalysisThreadFinished() {
    running_ = false;
    m_pStatusMessages->append("Analysis Finished...");
    // The result is 1 after an aborted run too, so it does not tell success from failure.
    done(1);
}

#include "moc_auto_submit.cpp"  // the header's meta-object code, linked with this file
