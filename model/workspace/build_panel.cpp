// The build panel and its two display pages.
#include "model/host/model_host.h"
#include "model/workspace/build_panel.h"

#include <GL/gl.h>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <vector>

#include "core/molecule/builder.h"
#include "core/gl/pick.h"
#include "model/workspace/entry_build.h"

namespace {
// Size in 32-bit words of the hit area alone, not of the whole record. The buffer given to OpenGL
// and the limit passed to PickFilter must both use it.
constexpr int kPreviewSelectWords = 4091;
}

CBuildPanelFragmentIcon::CBuildPanelFragmentIcon(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Window);
    // paintEvent draws only the icon and the text, so Qt has to fill the background first or the
    // previous picture would show through.
    setAutoFillBackground(true);
}

// Keeps the pointer, not a copy, so the icon must outlive its use here. A null icon paints no
// picture, and an omitted text clears the old one.
void CBuildPanelFragmentIcon::updateIcon(QIcon* icon, QString text) {
    m_pIcon = icon;
    m_Text = text;
    update();
}

void CBuildPanelFragmentIcon::mousePressEvent(QMouseEvent*) { emit clicked(); }

void CBuildPanelFragmentIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(QFont("Helvetica", 14, 75, false));
    if (m_pIcon) m_pIcon->paint(&painter, rect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    if (!m_Text.isEmpty()) painter.drawText(rect(), Qt::AlignCenter, m_Text);
}

CBuildPanelFragment3D::CBuildPanelFragment3D(QWidget* parent) : CGLWidget(parent) {
    SetBackgroundColor(&colorPrefs[CColorPrefs::kPreviewBackground]);
}

// Changes only the preview molecule; unlike a press on the view, it does not write the result back
// to the builder's fragment.
void CBuildPanelFragment3D::cycleAttachment(std::string label) {
    if (label.empty()) m_Molecule.CycleAttachment();
    else m_Molecule.SetAttachment(label);
    update();
}

// Runs an OpenGL selection pass under the cursor to find which atom was hit, then acts by builder
// mode. A miss, or a mode without picking, leaves hits at 0 and ends as a plain clicked().
void CBuildPanelFragment3D::mousePressEvent(QMouseEvent* event) {
    if (ModelHost().IsColorPanelVisible()) ModelHost().UpdateColorPanel(static_cast<unsigned>(kKindFragmentPreview), 0);
    MouseState state;
    bool left, right, middle, alt, shift, ctrl;
    DecodeMouseState(event, &state, &left, &right, &middle, &alt, &shift, &ctrl);
    m_LastPos = event->pos();
    m_bReleased = false;
    // The selection calls below act on whichever context is current, so this widget's must be made
    // current first.
    makeCurrent();
    pGLC = m_pContext;

    std::string label;
    int hits = 0;
    const int mode = builder.m_nMode;
    const bool fragment = builder.m_nFragment != 0 || builder.m_bUserFragment != 0;
    if ((mode == 1 && fragment) || mode == 5 || mode == 7) {
        // One block holds the header followed by the hit words. The first five header words carry
        // the cursor position, the view size and the mouse state; the rest stay zero.
        std::vector<uint32_t> record(kPickHeaderWords + kPreviewSelectWords, 0);
        record[0] = static_cast<uint32_t>(event->x()), record[1] = static_cast<uint32_t>(event->y());
        record[2] = static_cast<uint32_t>(width()), record[3] = static_cast<uint32_t>(height());
        record[4] = state;
        // OpenGL needs the buffer before it enters GL_SELECT, and the vector must stay alive and
        // unresized until GL_RENDER is restored.
        glSelectBuffer(kPreviewSelectWords, record.data() + kPickHeaderWords);
        glRenderMode(GL_SELECT);
        glInitNames();
        SetupProjection(true, event->x(), event->y(), width(), height());
        Render(true, true);
        hits = glRenderMode(GL_RENDER);
        // glRenderMode returns a negative count when the hits overflow the buffer; that press is
        // then handled as a miss.
        if (hits < 0) hits = 0;
        PickFrame frame;
        // The label stays empty when no centre is found, when it has no open valence or when it
        // has no link child. Otherwise the first link child supplies it.
        if (PickFilter(record.data(), hits, kKindCenter, frame, kPreviewSelectWords) != -1 && frame.center &&
            frame.center->GetOpenValence() != 0) {
            for (size_t i = 0; i < frame.center->NumberOfChildren(); ++i) {
                const CEntity* child = frame.center->GetChild(i);
                if (child && child->GetKind() == kKindLink) {
                    label = child->GetLabel();
                    break;
                }
            }
        }
    }
    // Any hit counts, even one that gave no label: in mode 1 the empty label then cycles the
    // attachment instead of setting a named one.
    if (hits != 0) {
        if (mode == 1 && fragment) {
            if (label.empty()) m_Molecule.CycleAttachment();
            else m_Molecule.SetAttachment(label);
            // The core keeps the number valid; a number past the list writes nowhere.
            CMolecule* target = builder.m_nFragment != 0 ? builder.GetFragment(builder.m_nFragment) : builder.m_pUserFragment;
            // Stores the new attachment in the builder's own fragment, so the next
            // UpdateDisplayStack, which reloads the preview from there, does not undo it. This
            // branch goes on to emit clicked(), while modes 5 and 7 return before it.
            if (target) m_Molecule.PutToFragment(*target);
            update();
        } else if (mode == 5) {
            emit cycleSuperAttachment(label);
            return;
        } else if (mode == 7) {
            emit cycleOLEAttachment(label);
            return;
        }
    }
    emit clicked();
}

void CBuildPanelFragment3D::mouseReleaseEvent(QMouseEvent* event) { CGLWidget::mouseReleaseEvent(event); }

CBuildPanel::CBuildPanel(QWidget* parent) : QWidget(parent) {
    m_pDisplayStack = new QStackedWidget;
    m_pDisplayStack->setFrameShape(QFrame::Panel);
    m_pDisplayStack->setFrameShadow(QFrame::Sunken);
    m_pDisplayStack->setLineWidth(2);
    m_pDisplayStack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pFragmentIcon = new CBuildPanelFragmentIcon;
    m_pFragment3D = new CBuildPanelFragment3D;
    m_pFragment3D->setMinimumSize(18, 10);
    // The order of adding fixes the page numbers UpdateDisplayStack relies on: 0 is the icon, 1
    // the 3-D view.
    m_pDisplayStack->addWidget(m_pFragmentIcon);
    m_pDisplayStack->addWidget(m_pFragment3D);
    auto* displayRow = new QHBoxLayout;
    displayRow->setContentsMargins(0, 0, 0, 0);
    displayRow->addWidget(m_pDisplayStack);

    m_pEntryBuild = new CEntryBuild;
    m_pEntryBuild->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // These string-based connections are matched at run time, so a renamed signal or slot still
    // compiles but no longer connects.
    connect(m_pEntryBuild, SIGNAL(iconChanged(QIcon*)), m_pFragmentIcon, SLOT(updateIcon(QIcon*)));
    connect(m_pEntryBuild, SIGNAL(fragmentChanged()), this, SLOT(UpdateDisplayStack()));
    connect(m_pEntryBuild, SIGNAL(clicked()), this, SLOT(clickedRelay()));
    connect(m_pFragmentIcon, SIGNAL(clicked()), this, SLOT(cycleIconAttachment()));
    connect(m_pFragment3D, SIGNAL(clicked()), this, SLOT(clickedRelay()));

    // The palette was built before the connections existed, so its starting icon is fetched by
    // hand.
    m_pFragmentIcon->updateIcon(m_pEntryBuild->GetCurrentIcon(), QString());
    UpdateDisplayStack();

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(10, 10, 10, 10);
    main->setSpacing(6);
    main->addLayout(displayRow);
    main->addWidget(m_pEntryBuild);
    main->addStretch(10);
}

void CBuildPanel::RefreshEntry() {
    // A refresh is no choice in the palette: its click is not relayed, so the document keeps its mode
    // (delete, bond, minimise) instead of being put into the build mode.
    const QSignalBlocker quiet(this);
    // Only the panel's own signals are blocked; the palette's still reach the panel's slots, so
    // the display can follow. isVisible() is also false while a parent is hidden, and then nothing
    // is triggered.
    if (m_pEntryBuild->isVisible()) m_pEntryBuild->EntryTriggered();
    updateGeometry();
}

void CBuildPanel::UpdateFragmentView() { m_pFragment3D->update(); }

// Atom, group and ring choices win over a fragment and show the icon page. Outside mode 1, or with
// nothing chosen, the page on show stays as it was.
void CBuildPanel::UpdateDisplayStack() {
    if (builder.m_nMode != 1) return;
    if (builder.m_nAtomType != 0 || builder.m_nGroup != 0 || builder.m_nRing != 0) {
        m_pDisplayStack->setCurrentIndex(0);
        return;
    }
    if (builder.m_nFragment == 0 && builder.m_bUserFragment == 0) return;
    // A fragment number past the builder's list gives no preview.
    const CMolecule* fragment = builder.m_nFragment != 0 ? builder.GetFragment(builder.m_nFragment) : builder.m_pUserFragment;
    if (!fragment) return;
    CMolecule& preview = m_pFragment3D->GetMolecule();
    preview.GetFromFragment(*fragment);
    preview.SetModel(uint64_t(0x400000));
    preview.SetState(uint64_t(kStateView));
    preview.Center();
    m_pFragment3D->FitToMolecule();
    m_pFragment3D->update();
    // Switching comes last, so a missing fragment returns earlier and leaves the old page up.
    m_pDisplayStack->setCurrentIndex(1);
}

// Joins the clicks of the palette and the 3-D view into one panel signal, which stays silent while
// RefreshEntry blocks it.
void CBuildPanel::clickedRelay() { emit clicked(); }

// A press on the icon arrives here instead of at clickedRelay, and outside mode 1 it does nothing.
void CBuildPanel::cycleIconAttachment() {
    if (builder.m_nMode == 1) m_pEntryBuild->cycleAttachment();
}

// Nothing connects this slot. The panel has no tab pages, so only the builder and palette steps run while
// there is no page stack to switch.
void CBuildPanel::tabCurrentChanged(int index) {
    if (index == 0) {
        builder.m_nMode = 1;
        m_pEntryBuild->EntryTriggered();
    }
    if (m_pTabStack) m_pTabStack->setCurrentIndex(index);
    UpdateDisplayStack();
}

void CBuildPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

// Qt also sends show events when a minimised window is restored, so shown() can be emitted more
// than once without a close between.
void CBuildPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit shown();
}

#include "moc_build_panel.cpp"  // the header's meta-object code, linked with this file
