// The context bar: the animation controls and the page for the focus molecule's status.
#include "model/host/model_host.h"
#include "model/workspace/animate_bar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QOpenGLWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <cmath>

#include "core/molecule/builder.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {

const char kNotice[] = "Quorvel Model: pick a molecule to see what it is doing here.";

// The cast is unchecked: it relies on the active document being a CQuorDoc. Null stays null, and
// the callers test for it.
CQuorDoc* activeDoc() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

QHBoxLayout* pageLayout(QWidget* page) {
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    return layout;
}

// Equal minimum and maximum sizes pin the button at 24 by 24 pixels, whatever the style would ask
// for.
QPushButton* stepButton(QWidget* parent, const char* icon) {
    auto* b = new QPushButton(QString(), parent);
    b->setIcon(QIcon(icon));
    b->setIconSize(QSize(16, 16));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setMinimumSize(24, 24);
    b->setMaximumSize(24, 24);
    return b;
}

// Leaves a label alone that already shows the text, since the pages are filled again at each
// refresh.
void setTextIfDiffers(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// Compared with the whole focus state, not tested as a mask: a state with further bits set is not
// this one.
constexpr uint64_t kOrbitalView = kStateView | 4;

}  // namespace

// Builds both halves once, the animation controls on the left and a stack of status pages on the
// right; afterwards pages are only switched and refilled. The pages are made without a parent and
// belong to the stack once it has added them.
CAnimateBar::CAnimateBar(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    m_pAnimationPage = new QWidget(this);
    m_pPlayButton = stepButton(m_pAnimationPage, ":/images/animate_play_16.png");
    connect(m_pPlayButton, &QPushButton::clicked, this, &CAnimateBar::OnPlayClicked);
    m_pSlider = new QSlider(Qt::Horizontal, m_pAnimationPage);
    m_pSlider->setTickPosition(QSlider::NoTicks);
    // With tracking on, valueChanged comes during the drag, so the focus molecule follows the
    // handle instead of waiting for its release.
    m_pSlider->setTracking(true);
    m_pSlider->setRange(0, 9);
    m_pSlider->setValue(0);
    m_pSlider->setSingleStep(1);
    m_pSlider->setPageStep(1);
    m_pSlider->setMinimumWidth(180);
    connect(m_pSlider, &QSlider::sliderPressed, this, &CAnimateBar::OnSliderPressed);
    connect(m_pSlider, &QSlider::valueChanged, this, &CAnimateBar::OnSliderValueChanged);
    m_pStepBackwardButton = stepButton(m_pAnimationPage, ":/images/left_step_16.png");
    m_pStepForwardButton = stepButton(m_pAnimationPage, ":/images/right_step_16.png");
    connect(m_pStepBackwardButton, &QPushButton::clicked, this, &CAnimateBar::OnStepBackwardClicked);
    connect(m_pStepForwardButton, &QPushButton::clicked, this, &CAnimateBar::OnStepForwardClicked);
    m_pAnimationLayout = new QHBoxLayout(m_pAnimationPage);
    m_pAnimationLayout->setContentsMargins(0, 0, 0, 0);
    // The casts give the list one element type; without them the braces mix pointer types and the
    // loop does not compile.
    for (QWidget* w : {static_cast<QWidget*>(m_pPlayButton), static_cast<QWidget*>(m_pSlider),
                       static_cast<QWidget*>(m_pStepBackwardButton), static_cast<QWidget*>(m_pStepForwardButton)})
        m_pAnimationLayout->addWidget(w, 0);

    m_pPageStack = new QStackedWidget(this);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;

    m_pValuePage = new QWidget;
    m_pValueLabel = new QLabel("1234", m_pValuePage);
    m_pValueLabel->setAlignment(right);
    m_pValueEdit = new QLineEdit(m_pValuePage);
    m_pValueLayout = pageLayout(m_pValuePage);
    m_pValueLayout->addWidget(m_pValueLabel, 10);
    m_pValueLayout->addWidget(m_pValueEdit, 0);

    m_pMeasurementPage = new QWidget;
    m_pMeasurementLabel = new QLabel("Distance( , ) =", m_pMeasurementPage);
    m_pMeasurementLabel->setAlignment(right);
    m_pPostEdit = new QLineEdit(m_pMeasurementPage);
    // Only Return applies a value: a box that lost the focus (to a refusal's message, a click elsewhere) has
    // confirmed nothing.
    connect(m_pPostEdit, &QLineEdit::returnPressed, this, &CAnimateBar::OnPostEditFinished);
    // Sends the box's events through eventFilter first, which decides who gets the editing keys
    // and what happens to unfinished typing.
    m_pPostEdit->installEventFilter(this);
    m_pPostCloseButton = new QPushButton(m_pMeasurementPage);
    m_pPostCloseButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_pPostCloseButton->setIconSize(QSize(16, 16));
    m_pPostCloseButton->setMinimumSize(24, 24);
    m_pPostCloseButton->setMaximumSize(24, 24);
    connect(m_pPostCloseButton, &QPushButton::clicked, this, &CAnimateBar::PostCloseClicked);
    m_pMeasurementLayout = pageLayout(m_pMeasurementPage);
    m_pMeasurementLayout->addWidget(m_pMeasurementLabel, 10);
    m_pMeasurementLayout->addWidget(m_pPostEdit, 0);
    m_pMeasurementLayout->addWidget(m_pPostCloseButton, 0);

    m_pLabelPage = new QWidget;
    m_pLabel = new QLabel(kNotice, m_pLabelPage);
    m_pLabel->setAlignment(Qt::AlignCenter);
    m_pLabelLayout = pageLayout(m_pLabelPage);
    m_pLabelLayout->addWidget(m_pLabel, 10);

    // A style page: a label and a combo whose choice goes to `slot`.
    auto stylePage = [&](QWidget*& page, QLabel*& label, QComboBox*& combo, QHBoxLayout*& layout, void (CAnimateBar::*slot)(int)) {
        // The parameters are references to the member pointers, so the lambda fills in the members
        // themselves. It serves the surface page and the orbital plot page.
        page = new QWidget;
        label = new QLabel("Surface() =", page);
        label->setAlignment(right);
        combo = new QComboBox(page);
        combo->setEditable(false);
        // activated comes only from a user's choice. The Show methods can therefore clear, refill
        // and select in the combo without changing the molecule's style.
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, slot);
        layout = pageLayout(page);
        layout->addWidget(label, 10);
        layout->addWidget(combo, 0);
    };
    stylePage(m_pSurfacePage, m_pSurfaceLabel, m_pGraphicsCombo, m_pSurfaceLayout, &CAnimateBar::OnGraphicsComboActivated);

    m_pAddFragmentPage = new QWidget;
    m_pInsertAction = new QAction("Insert", m_pAddFragmentPage);
    m_pInsertAction->setCheckable(true);
    m_pInsertButton = new QToolButton(m_pAddFragmentPage);
    m_pInsertButton->setDefaultAction(m_pInsertAction);
    m_pInsertButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_pInsertButton, &QToolButton::triggered, this, &CAnimateBar::OnAddFragmentInsertTriggered);
    m_pAddFragmentLayout = pageLayout(m_pAddFragmentPage);
    m_pAddFragmentLayout->addStretch(10);
    m_pAddFragmentLayout->addWidget(m_pInsertButton, 0);

    m_pMinimizerPage = new QWidget;
    m_pProgressBar = new QProgressBar(m_pMinimizerPage);
    m_pProgressBar->setRange(0, 250);
    m_pProgressBar->setValue(240);
    m_pProgressBar->setTextVisible(false);
    m_pStopAction = new QAction(QIcon(":/images/stop_19.png"), "Stop", m_pMinimizerPage);
    m_pStopButton = new QToolButton(m_pMinimizerPage);
    m_pStopButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_pStopButton->setDefaultAction(m_pStopAction);
    m_pStopButton->setIconSize(QSize(16, 16));
    m_pStopButton->setMinimumSize(24, 24);
    m_pStopButton->setMaximumSize(24, 24);
    connect(m_pStopButton, &QToolButton::triggered, this, &CAnimateBar::OnMinimizeStopTriggered);
    m_pMinimizerLayout = pageLayout(m_pMinimizerPage);
    m_pMinimizerLayout->addWidget(m_pProgressBar, 10);
    m_pMinimizerLayout->addWidget(m_pStopButton, 0);

    stylePage(m_pMOPlotPage, m_pMOPlotLabel, m_pMOPlotCombo, m_pMOPlotLayout, &CAnimateBar::OnMOPlotComboActivated);

    for (QWidget* page : {m_pValuePage, m_pMeasurementPage, m_pLabelPage, m_pSurfacePage, m_pAddFragmentPage,
                          m_pMinimizerPage, m_pMOPlotPage})
        m_pPageStack->addWidget(page);
    // Long texts are cut rather than widen the main window.
    for (QLabel* label : {m_pValueLabel, m_pMeasurementLabel, m_pLabel, m_pSurfaceLabel, m_pMOPlotLabel}) label->setMinimumWidth(1);
    m_pPageStack->setCurrentWidget(m_pLabelPage);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pAnimationPage, 0);
    layout->addWidget(m_pPageStack, 10);
}

CAnimateBar::~CAnimateBar() = default;

// The refresh path of the bar: the document writes its status into m_Status, or the status is
// cleared when there is no molecule, then the controls and the matching page are brought in line
// with it.
void CAnimateBar::UpdateDisplay() {
    CQuorDoc* doc = activeDoc();
    if (doc && doc->NumberOfMolecules() >= 1) doc->GetStatus(m_Status);
    else m_Status.Clear();
    UpdateAnimationControls();
    ShowStatus(m_Status);
}

// Keeps the status before anything is shown, because the page methods and the later slots read
// m_Status and not the argument. UpdateDisplay passes m_Status itself, which needs no copy.
void CAnimateBar::ShowStatus(const CStatus& status) {
    if (&status != &m_Status) m_Status = status;
    // The measurement box going away, closing or showing another document hands the keys back to the view.
    if (m_pPostEdit->hasFocus() &&
        (m_Status.kind != CStatus::kMeasurement || m_Status.readOnly || activeDoc() != m_pPostDoc))
        focusView();
    switch (m_Status.kind) {
    case CStatus::kValue: ShowValuePage(); break;
    case CStatus::kLabel: ShowLabelPage(); break;
    case CStatus::kMinimizer: ShowMinimizerPage(); break;
    case CStatus::kSurface:
    case CStatus::kSurface2: ShowSurfacePage(); break;
    case CStatus::kAddFragment: ShowAddFragmentPage(); break;
    case CStatus::kMeasurement: ShowMeasurementPage(); break;
    case CStatus::kOrbitalPlot: ShowMOPlotPage(); break;
    default: break;  // the stack keeps its page
    }
}

// The controls appear only with two or more molecules. Focus indices count from 0: with three
// molecules the slider runs 0 to 2, and at focus 2 only the step backward is enabled.
void CAnimateBar::UpdateAnimationControls() {
    CQuorDoc* doc = activeDoc();
    // The icon shows what the next click does, so a running animation shows pause.
    m_pPlayButton->setIcon(QIcon(doc && doc->IsAnimating() ? ":/images/animate_pause_16.png" : ":/images/animate_play_16.png"));
    const int n = doc ? static_cast<int>(doc->NumberOfMolecules()) : 0;
    if (n > 1) {
        m_pAnimationPage->show();
        m_pPlayButton->setEnabled(true);
        const int focus = doc->GetFocusIndex();
        {
            const QSignalBlocker block(m_pSlider);  // a refresh is not a user's move
            // The range goes first because the slider clamps its value: after growing from 2 to 5
            // molecules, focus 4 would be cut to 1 under the old range.
            m_pSlider->setRange(0, n - 1);
            m_pSlider->setValue(focus);
        }
        m_pSlider->setEnabled(true);
        const bool back = focus > 0, forward = focus < n - 1;
        // A button about to be disabled while it has the keyboard focus hands the focus to the other.
        if (!back && m_pStepBackwardButton->hasFocus()) {
            // The other button must be enabled before it can take the focus. With more than one
            // molecule the focus cannot be at both ends, so the button stays enabled below.
            m_pStepForwardButton->setEnabled(true);
            m_pStepForwardButton->setFocus(Qt::OtherFocusReason);
        }
        if (!forward && m_pStepForwardButton->hasFocus()) {
            m_pStepBackwardButton->setEnabled(true);
            m_pStepBackwardButton->setFocus(Qt::OtherFocusReason);
        }
        m_pStepBackwardButton->setEnabled(back);
        m_pStepForwardButton->setEnabled(forward);
    } else {
        m_pAnimationPage->hide();
        m_pPlayButton->setEnabled(false);
        {
            const QSignalBlocker block(m_pSlider);
            m_pSlider->setValue(0);
        }
        m_pSlider->setEnabled(false);
        m_pStepBackwardButton->setEnabled(false);
        m_pStepForwardButton->setEnabled(false);
    }
}

// Shows the value and its name. The text is set only when it differs, because setText would move
// the cursor and drop a selection.
void CAnimateBar::ShowValuePage() {
    if (m_pPageStack->currentWidget() != m_pValuePage) m_pPageStack->setCurrentWidget(m_pValuePage);
    m_pValueEdit->setReadOnly(m_Status.readOnly);
    const QString value = StdStringToQString(m_Status.valueText);
    if (m_pValueEdit->text() != value) m_pValueEdit->setText(value);
    setTextIfDiffers(m_pValueLabel, StdStringToQString(m_Status.text) + " = ");
    show();
}

// Without a focus molecule the page is switched but its contents stay as they were. The box goes
// through refreshPostEdit unforced, so a refresh during typing does not wipe the text.
void CAnimateBar::ShowMeasurementPage() {
    if (m_pPageStack->currentWidget() != m_pMeasurementPage) m_pPageStack->setCurrentWidget(m_pMeasurementPage);
    CQuorDoc* doc = activeDoc();
    if (!doc || !doc->GetFocus()) return;
    m_pPostEdit->setReadOnly(m_Status.readOnly);
    refreshPostEdit(false);
    setTextIfDiffers(m_pMeasurementLabel, StdStringToQString(m_Status.text) + " = ");
    m_pPostEdit->setEnabled(!m_Status.readOnly);
    show();
}

// Brings the box to the status value. Unforced, it spares text being typed as long as the document
// and its value are those last shown. With 1.54 shown and 1.6 half typed, a refresh still
// reporting 1.54 keeps the typing, while one reporting 1.52 replaces it. Forced, it replaces the
// text in either case.
void CAnimateBar::refreshPostEdit(bool force) {
    CQuorDoc* doc = activeDoc();
    const QString value = StdStringToQString(m_Status.valueText);
    const bool typing = m_pPostEdit->hasFocus() && m_pPostEdit->isModified() && doc == m_pPostDoc && value == m_PostValue;
    if (!force && typing) return;
    // setText also empties the box's undo history, so its Undo can never bring back a value the molecule
    // no longer has.
    if (m_pPostEdit->text() != value || m_pPostEdit->isModified() || m_pPostEdit->isUndoAvailable() ||
        m_pPostEdit->isRedoAvailable())
        m_pPostEdit->setText(value);
    // Remembered as the base for the next call, which compares them to tell whether the molecule
    // changed under the typing.
    m_PostValue = value;
    m_pPostDoc = doc;
}

// Without a workspace view the box still gives up the focus, so the keys do not stay with it.
void CAnimateBar::focusView() {
    if (QWidget* view = ModelHost().WorkspaceView()) view->setFocus(Qt::OtherFocusReason);
    else m_pPostEdit->clearFocus();
}

// Watches the measurement box only. It settles whether an editing key belongs to the box or the
// window, and drops unconfirmed text when the box loses the focus.
bool CAnimateBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pPostEdit) return QWidget::eventFilter(watched, event);
    // Qt sends this event before it runs a shortcut, and a widget that accepts it takes the key
    // for itself. A line edit accepts the standard editing keys even when it has nothing to do
    // with them.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QMimeData* clip = QApplication::clipboard()->mimeData();
        // A key is passed on only when the box cannot use it: Undo or Redo with no history, Copy
        // or Cut with no selection, Paste with no text on the clipboard.
        const bool molecules = (key->matches(QKeySequence::Undo) && !m_pPostEdit->isUndoAvailable()) ||
                               (key->matches(QKeySequence::Redo) && !m_pPostEdit->isRedoAvailable()) ||
                               ((key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) &&
                                !m_pPostEdit->hasSelectedText()) ||
                               (key->matches(QKeySequence::Paste) && !(clip && clip->hasText()));
        if (molecules) {
            event->ignore();  // not the box's: the window's shortcut runs
            // Returning true keeps the event from the box, which would otherwise accept it after
            // all.
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // A message box or menu over the window takes the focus for a while; anything else ends the typing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // While a value is being applied the text is left alone; OnPostEditFinished resets it
        // itself once the document has answered.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !m_bApplyingValue)
            refreshPostEdit(true);
    }
    return QWidget::eventFilter(watched, event);
}

// Picks between the standing notice, no bar and the status text by the focus state. State 0 gives
// the notice.
void CAnimateBar::ShowLabelPage() {
    if (m_pPageStack->currentWidget() != m_pLabelPage) m_pPageStack->setCurrentWidget(m_pLabelPage);
    const uint64_t state = m_Status.focusState;
    if (state == 0) {
        setTextIfDiffers(m_pLabel, kNotice);
        show();
        return;
    }
    if (state == kStateDelete || state == kStateBreak || state == kStateBond || state == kStateView ||
        state == (kStateView | 16) || state == (kStateView | 64)) {
        // Hides the whole bar, animation controls included, not just this page. It returns when a
        // page method calls show again.
        hide();
        return;
    }
    setTextIfDiffers(m_pLabel, StdStringToQString(m_Status.text));
    show();
}

// Serves both surface kinds with one combo, whose entries and numbering depend on the kind.
void CAnimateBar::ShowSurfacePage() {
    if (m_pPageStack->currentWidget() != m_pSurfacePage) m_pPageStack->setCurrentWidget(m_pSurfacePage);
    const bool four = m_Status.kind == CStatus::kSurface;
    m_pGraphicsCombo->clear();
    if (four) m_pGraphicsCombo->addItems({"Dots", "Mesh", "Solid", "Transparent"});
    else m_pGraphicsCombo->addItems({"Solid", "Transparent", "Contours"});
    m_pSurfaceLabel->setText(StdStringToQString(m_Status.text));
    // Turns a style number into a combo index. The first kind counts from 1, so style 3 is index
    // 2, Solid; the second counts from 3, so style 4 is index 1, Transparent.
    // OnGraphicsComboActivated adds the same offsets back.
    const int index = m_Status.style - (four ? 1 : 3);
    if (m_pGraphicsCombo->currentIndex() != index) m_pGraphicsCombo->setCurrentIndex(index);
    show();
}

void CAnimateBar::ShowAddFragmentPage() {
    if (m_pPageStack->currentWidget() != m_pAddFragmentPage) m_pPageStack->setCurrentWidget(m_pAddFragmentPage);
    // The action follows the builder's flag even though the bar is hidden in this state.
    m_pInsertAction->setChecked(builder.m_bInsert != 0);
    hide();
}

// Shows the minimization's progress on a logarithmic scale, so the bar fills as the value falls.
// While the status is locked, both the bar and the stop button are disabled.
void CAnimateBar::ShowMinimizerPage() {
    if (m_pPageStack->currentWidget() != m_pMinimizerPage) m_pPageStack->setCurrentWidget(m_pMinimizerPage);
    m_pStopButton->setEnabled(!m_Status.locked);
    const double v = m_Status.progress;
    // The lower limit also keeps zero and negative values away from log10. They, and a locked
    // status, count as -4, which gives 170 + 80 = 250, a full bar.
    const double x = v > 0.0001 && !m_Status.locked ? std::log10(v) : -4.0;
    // Out of 0..250 (a huge gradient) the bar refuses the value and keeps the last one.
    m_pProgressBar->setValue(170 - static_cast<int>(std::trunc(20 * x)));
    m_pProgressBar->setEnabled(!m_Status.locked);
    show();
}

void CAnimateBar::ShowMOPlotPage() {
    if (m_pPageStack->currentWidget() != m_pMOPlotPage) m_pPageStack->setCurrentWidget(m_pMOPlotPage);
    m_pMOPlotCombo->clear();
    m_pMOPlotCombo->addItems({"Dots", "Mesh", "Solid", "Transparent"});
    setTextIfDiffers(m_pMOPlotLabel, StdStringToQString(m_Status.text));
    // Styles count from 1 here, so style 3 selects index 2, Solid. Style -1 offers no choice and
    // hides the combo.
    if (m_Status.style == -1) {
        m_pMOPlotCombo->hide();
    } else if (m_pMOPlotCombo->currentIndex() + 1 != m_Status.style) {
        m_pMOPlotCombo->show();
        m_pMOPlotCombo->setCurrentIndex(m_Status.style - 1);
    }
}

// Flips the document's animation flag. The flag is read back before the timer is asked for, so the
// timer is requested only when animation is really on and there is a host window.
void CAnimateBar::OnPlayClicked() {
    CQuorDoc* doc = activeDoc();
    if (!doc) return;
    doc->SetAnimating(!doc->IsAnimating());
    if (doc->IsAnimating() && GetHostWindow()) ModelHost().StartAnimateTimerIfNeeded();
    doc->UpdateAllViews(false);
}

// Stops the animation as soon as the handle is held, before any move, so the two do not both
// change the focus.
void CAnimateBar::OnSliderPressed() {
    if (CQuorDoc* doc = activeDoc()) doc->SetAnimating(false);
}

void CAnimateBar::OnSliderValueChanged(int position) {
    CQuorDoc* doc = activeDoc();
    // A position that is already the focus changes nothing, and does not stop a running animation
    // either.
    if (!doc || position == doc->GetFocusIndex()) return;
    doc->SetAnimating(false);
    doc->SetFocusIndex(position, true);
}

// Does not check the end of the list itself: UpdateAnimationControls disables the button at the
// first molecule.
void CAnimateBar::OnStepBackwardClicked() {
    if (CQuorDoc* doc = activeDoc()) {
        doc->SetAnimating(false);
        doc->StepFocus(-1);
    }
}

// The mirror of the step backward, with the button disabled at the last molecule.
void CAnimateBar::OnStepForwardClicked() {
    if (CQuorDoc* doc = activeDoc()) {
        doc->SetAnimating(false);
        doc->StepFocus(1);
    }
}

// Applies the typed value when Return is pressed. The text is trimmed and compared with the status
// value, so an unchanged one never reaches the document.
void CAnimateBar::OnPostEditFinished() {
    CQuorDoc* doc = activeDoc();
    if (!doc || m_Status.readOnly || !doc->GetFocus() || m_bApplyingValue) return;
    const std::string text = QStringToStdString(m_pPostEdit->text().trimmed());
    if (text != m_Status.valueText) {
        m_bApplyingValue = true;  // once: a refusal's message box must not apply the text again
        // An empty box sets no value; the views and the output window are only refreshed.
        if (text.empty()) {
            doc->UpdateAllViews(false);
            doc->UpdateOutputWindow();
        } else {
            doc->SetValue(m_Status, text);
        }
        m_bApplyingValue = false;
    }
    // Applied, refused or unchanged, the box shows the molecule's value again and Edit's keys act on the
    // molecule.
    UpdateDisplay();
    // UpdateDisplay alone is not enough. If 1.6 was refused and the value is still 1.54, the box
    // has the focus and modified text, which counts as typing and would be kept.
    if (m_Status.kind == CStatus::kMeasurement) refreshPostEdit(true);
    // Comes last: the focus change runs the event filter's FocusOut branch, which by now finds the
    // box already reset.
    focusView();
}

// Sends the choice to the orbitals or to the surface or slice on top in the focus molecule. The
// status kind and the entity's own kind must agree, so a status that no longer fits the selection
// changes nothing.
void CAnimateBar::OnGraphicsComboActivated(int index) {
    CQuorDoc* doc = activeDoc();
    if (!doc || index < 0 || !doc->GetFocus()) return;
    if (m_Status.focusState == kOrbitalView) {
        // The combo index counts from 0 and the style from 1. The return stands outside the test,
        // so in the orbital state the surface code below is never reached.
        if (m_Status.kind == CStatus::kSurface) doc->SetOrbitalsStyle(index + 1);
        return;
    }
    if (!(m_Status.focusState & kStateView)) return;
    CEntity* top = doc->GetFocus()->GetTop();
    if (!top) return;
    // A selected legend stands for its surface, so the style goes to the surface it belongs to.
    if (auto* legend = dynamic_cast<CLegend*>(top); legend && legend->GetSurface()) top = legend->GetSurface();
    if (m_Status.kind == CStatus::kSurface && top->GetKind() == kKindSurface) doc->SetSurfaceStyle(top->GetLabel(), index + 1);
    else if (m_Status.kind == CStatus::kSurface2 && top->GetKind() == kKindSlice) doc->SetSurfaceStyle(top->GetLabel(), index + 3);
}

// Writes the button's state back to the builder's flag, the same one ShowAddFragmentPage reads.
void CAnimateBar::OnAddFragmentInsertTriggered(QAction*) {
    if (!activeDoc() || m_Status.kind != CStatus::kAddFragment) return;
    builder.m_bInsert = m_pInsertButton->isChecked() ? 1 : 0;
}

// Acts only while the status shows an unlocked minimization and there is a focus molecule to stop.
// The abort and the view refresh come before the message.
void CAnimateBar::OnMinimizeStopTriggered(QAction*) {
    CQuorDoc* doc = activeDoc();
    if (!doc || m_Status.kind != CStatus::kMinimizer || m_Status.locked || !doc->GetFocus()) return;
    doc->GetFocus()->MinimizeAbort();
    doc->UpdateAllViews(false);
    CMsgBox box;
    box.ShowMessage(kLevelNote, "Minimization aborted at your request.", "", 0);  // the user asked for it
}

// Requires the orbital state, the orbital plot status and orbitals on top all at once, then
// refreshes the views to show the new style.
void CAnimateBar::OnMOPlotComboActivated(int index) {
    CQuorDoc* doc = activeDoc();
    if (!doc || index < 0 || !doc->GetFocus() || m_Status.focusState != kOrbitalView) return;
    CEntity* top = doc->GetFocus()->GetTop();
    if (top && m_Status.kind == CStatus::kOrbitalPlot && top->GetKind() == kKindOrbitals) {
        doc->SetOrbitalsStyle(index + 1);
        doc->UpdateAllViews(false);
    }
}

// Puts one label for each text in the stack, so a text's place in the list is its index. A stack
// takes its size hint from all its pages, so switching texts does not change the space it asks
// for.
CLabelStack::CLabelStack(const QStringList& labels, int current, QWidget* parent) : QStackedWidget(parent) {
    for (const QString& text : labels) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        addWidget(label);
    }
    setCurrentIndex(current);
}

CLabelStack::~CLabelStack() = default;

#include "moc_animate_bar.cpp"  // the header's meta-object code, linked with this file
