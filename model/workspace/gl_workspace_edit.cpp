// The workspace's edit commands and the clipboard ("Quorvel Molecule List R3" with a PNG of the screen on
// copy, plain text accepted on paste), the trimmed image, printing and Find in Structure.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/base/prefs.h"
#include "core/gl/png.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"
#include "model/workspace/gl_workspace.h"

namespace {

// The clipboard key shared by Cut, Copy, Paste and FindFragment. Writers and readers must use the
// same string, or a copied molecule is neither offered for pasting nor found as a fragment.
const char kMoleculeFormat[] = "Quorvel Molecule List R3";

// The cast is unchecked, so it relies on the active document being a CQuorDoc. A null pointer
// stays null, and callers test for it.
CQuorDoc* activeDoc() { return static_cast<CQuorDoc*>(GetActiveDocument()); }

// Accepts a null document, so a single test of the returned molecule also covers the case of no
// active document.
CMolecule* focusOf(CQuorDoc* doc) { return doc ? doc->GetFocus() : nullptr; }

// The length is passed explicitly because the stream is binary: a zero byte inside it must not end
// the copy.
QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<int>(s.size())); }

// Bounding box of the pixels whose alpha is not 0 (empty when there are none).
QRect opaqueBounds(const QImage& image) {
    // The edges start inverted so that the first visible pixel sets all four. Visible pixels at
    // (10, 5) and (30, 20) give left 10, right 30, top 5 and bottom 20.
    int left = image.width() - 1, top = image.height() - 1, right = 0, bottom = 0;
    // After conversion each pixel is one QRgb, whatever the source format. A source without an
    // alpha channel becomes fully opaque, so its bounds are the whole image.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 0) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
    // Both corners belong to the rectangle, so columns 10 to 30 give a width of 21.
    return right >= left && bottom >= top ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

}  // namespace

// Cutting changes the document, hence the read-only test that CanCopy does without. The null test
// comes first because the later terms dereference the document.
bool CGLWorkspace::CanCut() const {
    CQuorDoc* doc = activeDoc();
    return doc && !doc->IsReadOnly() && focusOf(doc) && !focusOf(doc)->IsClear();
}

bool CGLWorkspace::CanCopy() const {
    CMolecule* m = focusOf(activeDoc());
    return m && !m->IsClear();
}

// Looks only for the molecule format, although Paste also accepts plain text: text alone on the
// clipboard leaves this false.
bool CGLWorkspace::CanPaste() const {
    CQuorDoc* doc = activeDoc();
    return doc && !doc->IsReadOnly() && HasClipboardMolecule();
}

bool CGLWorkspace::CanSelectAll() const { return CanCopy(); }

// Tests only that the format is present; the bytes are not parsed until Paste or FindFragment
// reads them.
bool CGLWorkspace::HasClipboardMolecule() {
    const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(kMoleculeFormat);
}

void CGLWorkspace::SelectAll() {
    CQuorDoc* doc = activeDoc();
    CMolecule* m = focusOf(doc);
    // Also guards doc, which is used below: focusOf gives null when there is no document.
    if (!m) return;
    m->SelectAll();
    doc->UpdateAllViews(false);
    doc->UpdateOutputWindow();
    update();
}

void CGLWorkspace::Cut() {
    CQuorDoc* doc = activeDoc();
    CMolecule* m = focusOf(doc);
    if (width() == 0 || height() == 0 || !m) return;
    // Only molecular parts are cut: plot curves, plots, the plot magnifier and kind high 0x40 leave the stack.
    m->ClearPickStack(0x0001004000008800ULL);
    std::string bytes;
    // The selection must be written out before DeleteSelected removes it, since the clipboard is
    // filled from these bytes.
    m->SelectedToStream(bytes);
    m->DeleteSelected();
    auto* data = new QMimeData;
    data->setData(kMoleculeFormat, bytesOf(bytes));
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

// Puts a picture of the view and the molecules into one QMimeData. The early return comes before
// the allocation; after that PutMoleculesOnClipboard is responsible for the object.
void CGLWorkspace::Copy() {
    CQuorDoc* doc = activeDoc();
    if (!focusOf(doc) || width() == 0 || height() == 0) return;
    auto* data = new QMimeData;
    std::vector<unsigned char> png;
    // The screen is read from this widget's OpenGL context, which need not be current outside
    // paintGL.
    makeCurrent();
    // The framebuffer is measured in device pixels: an 800 by 600 widget at a ratio of 1.5 is read
    // as 1200 by 900.
    const qreal dpr = devicePixelRatioF();
    // If the picture can't be made, the clipboard still gets the molecules, just without an image.
    if (CPng::PutScreenToStream(png, static_cast<int>(std::lround(width() * dpr)), static_cast<int>(std::lround(height() * dpr))))
        data->setImageData(QImage::fromData(png.data(), static_cast<int>(png.size()), "png"));
    doneCurrent();
    PutMoleculesOnClipboard(doc, data);
}

// Takes ownership of data: it is deleted when there is no focus molecule and otherwise handed to
// the clipboard. Callers must not use or delete it afterwards.
void CGLWorkspace::PutMoleculesOnClipboard(CQuorDoc* doc, QMimeData* data) {
    CMolecule* m = focusOf(doc);
    if (!m) {
        delete data;
        return;
    }
    std::string bytes;
    // With something picked, only the selection is written; with an empty pick stack, the whole
    // molecule is.
    if (m->GetStackSize() != 0) m->SelectedToStream(bytes);
    else m->PutToStream(bytes);
    data->setData(kMoleculeFormat, bytesOf(bytes));
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void CGLWorkspace::Paste() {
    CQuorDoc* doc = activeDoc();
    CMolecule* m = focusOf(doc);
    if (!m) return;
    const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return;
    if (data->hasFormat(kMoleculeFormat)) {
        const QByteArray bytes = data->data(kMoleculeFormat);
        CMsgBox box;
        // Counted before appending, so that a stream that adds no atoms doesn't change the view's
        // scale and centre below.
        const size_t before = m->NumberOfAtoms();
        m->AppendFromStream(bytes.constData(), static_cast<size_t>(bytes.size()), box);
        // Pasted atoms are fitted into the view as an opened document's are: a pasted protein is seen whole,
        // and a molecule pasted beside the atoms there is seen with them.
        if (m->NumberOfAtoms() > before && doc->NumberOfMolecules() == 1) FitDocument(doc);
        if (box.GetSize() > 0) box.Show(nullptr, false);
    } else if (data->hasFormat("text/plain")) {
        // The binary is given a pointer into this array, so text must stay alive and unmodified
        // until DetachData.
        const QByteArray text = data->data("text/plain");
        CBinary binary;
        binary.AttachData(reinterpret_cast<const unsigned char*>(text.constData()), static_cast<size_t>(text.size()), "");
        binary.SetMime("text/plain");
        m->AddAnnotation("", binary);
        m->SetModified(kChangedSavedOnly);
        binary.DetachData();
    }
}

// Temporarily changes the shared background preference and the rubber band, renders, and restores
// both. A return added between the change and the restore would leave the view white and without
// its band.
QImage CGLWorkspace::RenderImage(int factor) {
    if (width() == 0 || height() == 0 || factor < 1) return QImage();
    // Drawn on white with no rubber band, then the view is as it was.
    const uint32_t background = colorPrefs[36].GetColor();
    const QRect band = m_RubberBand;
    colorPrefs[36].SetColor(0xFFFFFFFFu);
    m_RubberBand = QRect(0, 0, 0, 0);
    QImage image = grabFramebuffer();
    colorPrefs[36].SetColor(background);
    // Restored before TrimPixmap runs, because that method crops to the band.
    m_RubberBand = band;
    update();
    if (factor != 1) image = image.scaled(image.size() * factor, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return TrimPixmap(QPixmap::fromImage(image), factor);
}

QImage CGLWorkspace::TrimPixmap(const QPixmap& pixmap, int factor) {
    const QImage image = pixmap.toImage();
    // QRect::right() is left + width - 1, so a band counts from a width of 5 pixels; a narrower
    // one is taken as no band.
    const bool useBand = m_RubberBand.right() - m_RubberBand.left() > 3;
    QRect crop;
    if (useBand)
        crop = QRect(QPoint(m_RubberBand.left() * factor, m_RubberBand.top() * factor),
                     QPoint(m_RubberBand.right() * factor, m_RubberBand.bottom() * factor));
    if (!useBand || crop.isEmpty()) crop = opaqueBounds(image);
    const QImage cut = image.copy(crop);
    if (factor == 1) return cut;
    // Brings the enlarged cut back to view size. With factor 2, a band over columns 10 to 50 cuts
    // columns 20 to 100, 81 pixels, which are then fitted into the band's width of 41.
    const QSize size = useBand ? m_RubberBand.size() : cut.size() / factor;
    return cut.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Uses the band unscaled, so source must have the same pixel coordinates as the widget.
QImage CGLWorkspace::GetTrimmedImage(const QImage& source) const {
    qDebug("GetTrimmedImage: srcImage format is %d\n", static_cast<int>(source.format()));
    QRect crop;
    if (m_RubberBand.right() - m_RubberBand.left() > 3) crop = m_RubberBand;
    if (crop.isEmpty()) crop = opaqueBounds(source);
    // With neither a band nor a visible pixel, crop is a null rectangle, for which QImage::copy
    // returns the whole image.
    return source.copy(crop);
}

void CGLWorkspace::Print(QPrinter* printer) {
    QPainter painter(printer);
    const QRect r = painter.viewport();
    const QImage image = grabFramebuffer().mirrored();
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) return;
    QSize target;
    // Fits the image to the page with its proportions kept. An 800 by 400 image on a 600 by 900
    // viewport is limited by width and becomes 600 by 300; a relatively taller image is limited by
    // height.
    if (static_cast<float>(w) / h > static_cast<float>(r.width()) / r.height())
        target = QSize(r.width(), static_cast<int>(static_cast<double>(r.width()) / w * h));
    else
        target = QSize(static_cast<int>(static_cast<double>(r.height()) / h * w), r.height());
    if (printer->pageLayout().orientation() == QPageLayout::Landscape) {
        painter.rotate(90);
        painter.scale(1, -1);
        painter.translate(0, r.height() - target.height());
    } else {
        // Undoes the vertical mirroring of the grabbed image. The translation applies to points
        // first, so with a target height of 300, y = 0 lands at 300 and y = 300 at 0.
        painter.scale(1, -1);
        painter.translate(0, -target.height());
    }
    painter.drawImage(QRect(r.topLeft(), target), image);
    painter.end();
}

// The Find in Structure dialog: match the clipboard's fragment, or an entity by label.
class CFindInStructureDialog : public QDialog {
public:
    CFindInStructureDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
        setObjectName("FindInStructureClass");
        setWindowTitle("Find in Structure");
        resize(344, 182);
        auto* vbox = new QVBoxLayout(this);
        m_pMatchClipboardFragmentRadio = new QRadioButton("Match fragment from clipboard", this);
        m_pMatchLabelRadio = new QRadioButton("By label", this);
        m_pLabelGroup = new QGroupBox("Label:", this);
        auto* hbox = new QHBoxLayout(m_pLabelGroup);
        m_pLabelEdit = new QLineEdit(m_pLabelGroup);
        hbox->addWidget(m_pLabelEdit);
        m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
        m_pButtonBox->button(QDialogButtonBox::Ok)->setText("Find");
        for (QWidget* w : {static_cast<QWidget*>(m_pMatchClipboardFragmentRadio), static_cast<QWidget*>(m_pMatchLabelRadio),
                           static_cast<QWidget*>(m_pLabelGroup), static_cast<QWidget*>(m_pButtonBox)})
            vbox->addWidget(w);
        connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(m_pMatchLabelRadio, &QRadioButton::toggled, this, [this](bool checked) {
            m_pLabelGroup->setEnabled(checked);
            m_pLabelEdit->setEnabled(checked);
            if (checked) {
                m_pLabelEdit->setFocus();
                m_pLabelEdit->selectAll();
            }
        });
        // The label button was never checked, so this emits no toggled signal from it and the
        // handler above doesn't run. The label group and edit are therefore disabled by hand.
        m_pMatchClipboardFragmentRadio->setChecked(true);
        m_pLabelGroup->setEnabled(false);
        m_pLabelEdit->setEnabled(false);
    }
    bool IsMatchClipboardFragment() const { return m_pMatchClipboardFragmentRadio->isChecked(); }
    bool IsMatchLabel() const { return m_pMatchLabelRadio->isChecked(); }
    QString GetLabel() const { return m_pLabelEdit->text(); }
    void SetLabel(const QString& label) { m_pLabelEdit->setText(label); }

private:
    // The widgets have the dialog or the label group as parent, so Qt deletes them with it.
    QRadioButton* m_pMatchClipboardFragmentRadio;
    QRadioButton* m_pMatchLabelRadio;
    QGroupBox* m_pLabelGroup;
    QLineEdit* m_pLabelEdit;
    QDialogButtonBox* m_pButtonBox;
};

void CGLWorkspace::FindInStructure() {
    CQuorDoc* doc = activeDoc();
    if (!doc) return;
    // Created once and then reused, so the chosen mode and the label text are still there the next
    // time it opens.
    if (!m_pFindDialog) m_pFindDialog = new CFindInStructureDialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    const bool accepted = m_pFindDialog->exec() == QDialog::Accepted;
    // Stored before the test for Cancel, so a cancelled dialog also sets the mode that FindNext
    // and IsFindByFragment see.
    m_nFindMode = m_pFindDialog->IsMatchClipboardFragment() ? 1 : 2;
    if (!accepted) return;
    if (m_nFindMode == 1) {
        // A new search starts from the initial state; FindNext instead continues from the stored
        // one.
        m_FindState[0] = 0, m_FindState[1] = 1, m_FindState[2] = 0;
        FindFragment();
        return;
    }
    const QString text = m_pFindDialog->GetLabel();
    if (text.isEmpty()) return;
    const std::string label = QStringToStdString(text);
    CMolecule* m = doc->GetFocus();
    CEntity* entity = m ? m->EntityByLabel(label) : nullptr;
    if (!entity) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "Label: \"" + label + "\" is not defined.", "glWorkspace", 2171);
        return;
    }
    m->PushStackEntities({entity});
    doc->UpdateAllViews(false);
}

void CGLWorkspace::FindNext() {
    if (m_nFindMode != 1) return;
    // Moves the start one past the last match, so that the search doesn't return it again.
    ++m_FindState[1];
    FindFragment();
}

// Selects the next match of the clipboard's fragment in the focus molecule. m_FindState carries
// the position between calls: elements 0 and 1 say where the search resumes, and element 2
// identifies the match selected last.
void CGLWorkspace::FindFragment() {
    CMolecule* m = focusOf(activeDoc());
    if (!m) return;
    // Must be read before the stack is cleared below. An empty stack means the last match is no
    // longer selected, so it may be selected again.
    if (m->GetStackSize() == 0) m_FindState[2] = 0;
    m->ClearPickStack(~0ULL);
    if (HasClipboardMolecule()) {
        const QByteArray bytes = QApplication::clipboard()->mimeData(QClipboard::Clipboard)->data(kMoleculeFormat);
        CMolecule fragment;
        CMsgStack ignored;
        fragment.AppendFromStream(bytes.constData(), static_cast<size_t>(bytes.size()), ignored);
        // Remembers the first match of this call. Meeting it again ends the loop, which could
        // otherwise go round the same matches forever.
        int first[2] = {-1, -1};
        for (;;) {
            int out[3];
            if (!m->MatchSegment(fragment, m_FindState, out, true, 1)) break;
            m_FindState[0] = out[0], m_FindState[1] = out[1];
            if (first[0] < 0) first[0] = out[0], first[1] = out[1];
            else if (first[0] == out[0] && first[1] == out[1]) break;  // wrapped around
            // Skips a match with the same identifier as the last. With element 2 at 7, a result of
            // {0, 5, 7} moves the start to {0, 6}; a following {0, 9, 12} is selected and stores
            // 12.
            if (out[2] == m_FindState[2]) {
                ++m_FindState[1];
                continue;
            }
            m_FindState[2] = out[2];
            std::vector<CEntity*> centres;
            for (size_t i = 0; i < fragment.NumberOfAtoms(); ++i)
                if (CCenter* c = fragment.GetAtomMatch(i)) centres.push_back(c);
            m->PushStackEntities(centres);
            break;
        }
    }
    // Needed even without a match, since the previous selection has been cleared.
    update();
}
