// The document's summaries and hooks: thumbnails kept with the molecules, the focus molecule's output text
// and tautomer question, the bounds of all molecules, and the import calls that import nothing.
#include <QOpenGLWidget>
#include <QBuffer>
#include <QImage>
#include <limits>

#include "core/storage/binary_list.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"

namespace {
constexpr char kThumbnailName[] = "Thumbnail.png";
constexpr size_t kTautomerAtomLimit = 100;  // larger molecules are not asked: the search is slow
}  // namespace

void CQuorDoc::MakeThumbnail(CMolecule* m) {
    if (!m) return;
    CStream stream;
    if (!stream.fopen()) return;
    CMsgBox box;
    // The workspace paints the frame anew, so the capture shows the state of now, not the last repaint.
    QOpenGLWidget* workspace = ModelHost().WorkspaceView();
    const QImage image = workspace ? workspace->grabFramebuffer() : QImage();
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&png, "PNG")) {
        box.Push(kLevelError, "The workspace picture could not be captured.", "QuorDoc", __LINE__);
        box.Show(nullptr, false);
        stream.fclose();
        return;
    }
    stream.Write(png.data().constData(), static_cast<size_t>(png.data().size()));
    stream.Seek(0);
    CMsgStack missing;  // a molecule without a thumbnail yet is no error
    m->GetBinaryList().Delete(kThumbnailName, missing);
    m->GetBinaryList().Add(kThumbnailName, stream, "image/png", false, box);
    box.Show(nullptr, false);
    stream.fclose();
}

void CQuorDoc::MakeThumbnails() {
    CMolecule* focus = GetFocus();
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        CMolecule* m = GetMolecule(i);
        SetFocusMolecule(m, true);
        UpdateAllViews(true);
        MakeThumbnail(m);
    }
    if (focus) SetFocusMolecule(focus, true);
}

const char* CQuorDoc::GetOutputText(const std::string& stream) const {
    const CMolecule* focus = GetFocus();
    return focus ? focus->GetOutputFromStorage(stream) : nullptr;
}

bool CQuorDoc::IsFocusTautomers() const {
    const CMolecule* focus = GetFocus();
    return focus && focus->NumberOfAtoms() <= kTautomerAtomLimit && focus->IsTautomers();
}

void CQuorDoc::GetBounds(double x[2], double y[2], double z[2]) const {
    const double big = std::numeric_limits<double>::max();
    double* pairs[3] = {x, y, z};
    for (double* p : pairs) p[0] = big, p[1] = -big;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) {
        Vec3 lo, hi;
        if (!GetMolecule(i)->GetBounds(lo, hi)) continue;
        // Written as comparisons so that a NaN replaces nothing.
        for (int k = 0; k < 3; ++k) {
            if (lo[k] < pairs[k][0]) pairs[k][0] = lo[k];
            if (hi[k] > pairs[k][1]) pairs[k][1] = hi[k];
        }
    }
}

int CQuorDoc::ImportStream(CStream&, int) { return 0; }

int CQuorDoc::ImportFile(const std::string& path) {
    CStream stream;
    CMsgStack msgs;
    if (!stream.fopen(path, "r", msgs)) return 0;
    ImportStream(stream, -1);
    return 1;
}

int CQuorDoc::ImportPath(const std::string&, bool) {
    UpdateAllViews(false);
    return 0;
}
