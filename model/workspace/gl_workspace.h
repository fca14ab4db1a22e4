// The builder's main 3-D view: every shown document in one projection with a common scale, mono or stereo,
// picked by click and rubber band, turned, moved and zoomed with the mouse, and tumbling after a flick.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/gl/pick.h"
#include "model/workspace/gl_widget.h"

class CPlotCurve;
class CQuorDoc;
class QMimeData;
class QPixmap;
class QPrinter;

class CGLWorkspace : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit CGLWorkspace(QWidget* parent = nullptr);
    ~CGLWorkspace() override;

    bool SetViewport();
    void SetProjection(int eye, bool pick, int x, int y, int width, int height);
    void RenderScene(bool pick, bool full, int x, int y, int width, int height);
    void DrawDocuments(bool full, bool pick);
    void DrawRubberBand();
    double GetSceneRadius() const;
    static bool IsDocumentShown(const CQuorDoc* doc);
    // Scales and centres the document's molecules to fill this view at the current global scale.
    void FitDocument(CQuorDoc* doc) const;
    // The half-side of this view at the centre, in drawn units before the global scale.
    static double GetHalfView();
    // Whether the next frame is drawn at full quality: always outside a drag; during one as
    // FullQualityDragging says: 0 never, 1 (the default) while the frame's cost is at most
    // kFullQualityDragAtoms, 2 and above always.
    bool IsFullQualityFrame() const;
    // A frame's cost: the atoms it draws (every drawn document's, in their model styles), once per stereo eye.
    size_t CountDrawnAtoms() const;
    bool IsLastFrameLowered() const { return m_bLastFrameLowered; }
    // With Mesa's software rasteriser a full-quality frame costs about 1 ms per atom (a 22-atom ligand 21 ms, 1UBQ's
    // 660 atoms 0.4-0.7 s; imposter frames 7 and 14 ms): past a few hundred atoms a full-quality drag stutters.
    static constexpr size_t kFullQualityDragAtoms = 200;
    bool SetGlobalScale(double x);
    bool MultiplyGlobalScale(double factor) { return SetGlobalScale(m_dGlobalScale * factor); }
    double GetGlobalScale() const { return m_dGlobalScale; }
    uint64_t PickAt(MouseState state, int x, int y, bool doubleClick);
    uint64_t PickRectangle();
    // A click on a plot's curve: point `index` of a by-molecule plot focuses molecule index - 1; a click on
    // an IR spectrum starts the animation of the mode it picks.
    void OnPlotCurvePicked(CQuorDoc* doc, CPlotCurve* curve, int index, float value);
    bool IsMouseReleased() const { return m_bReleased; }
    double GetDragDistance() const { return m_dDragDistance; }
    int GetHits() const { return m_nHits; }
    CQGLContext* GetContext() const { return m_pContext; }
    // Shows or hides the documents' output windows as they will be drawn, then schedules the repaint.
    void Refresh();

    void ScaleTopEntity(double factor);
    // tx, ty in view units; the legend takes the move (fx, fy) as fractions of the widget's size.
    void TranslateTopEntity(double tx, double ty, double fx, double fy);
    void RotateGlobal(const double m[16]);
    void TranslateGlobal(double x, double y);
    int GetShownCentroid(double c[3]) const;
    void StartTumble();
    void ResetTumbleRotation();
    void SetTumbling(bool on) {
        if (!on) m_bTumbling = false;
    }
    // The clock that limits a tumble to ten minutes: milliseconds on a steady clock (tests set their own).
    using Clock = std::function<qint64()>;
    void SetTumbleClock(Clock clock) { m_TumbleClock = std::move(clock); }

    // Edit commands and the clipboard (gl_workspace_edit.cpp).
    bool CanCut() const;
    bool CanCopy() const;
    bool CanPaste() const;
    bool CanSelectAll() const;
    bool CanModify() const { return CanCut(); }
    void SelectAll();
    void Cut();
    void Copy();
    void Paste();
    void PutMoleculesOnClipboard(CQuorDoc* doc, QMimeData* data);
    static bool HasClipboardMolecule();
    // The view as an image trimmed to the rubber band or to its drawn pixels, and printed; nothing calls them.
    QImage RenderImage(int factor);
    QImage TrimPixmap(const QPixmap& pixmap, int factor);
    QImage GetTrimmedImage(const QImage& source) const;
    void Print(QPrinter* printer);
    // Find in Structure; nothing calls it.
    void FindInStructure();
    void FindNext();
    bool IsFindByFragment() const { return m_nFindMode == 1; }
    void FindFragment();

public slots:
    void Tumble();
    void ReloadMainFont() {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    bool event(QEvent* event) override;

private:
    // A selection pass; grows the buffer and repeats when it overflows.
    void SelectPass(int x, int y, int width, int height, MouseState state);
    bool RotateTopEntity(const double r[16]);
    // After a click, double click, band or bond drag changed something: the active document's views and
    // output window, then a repaint.
    void ShowChange(bool rebuildPreview);

    CQGLContext* m_pContext;
    double m_dGlobalScale = 1.0;
    QRect m_RubberBand{0, 0, 0, 0};
    std::vector<uint32_t> m_PickRecord;
    int m_nHits = 0;
    QPoint m_LastPos{-1, 0};
    double m_dDragDistance = 0;
    bool m_bReleased = true;
    bool m_bMovedWhilePressed = false;
    bool m_bDragging = false;
    bool m_bLastFrameLowered = false;  // the frame on screen was drawn at drag quality
    MouseState m_nPressState = 0;
    bool m_bDoubleClicked = false;
    bool m_bFirstAtomPlaced = false;
    bool m_bBondChanged = false;
    bool m_bTumbling = false;
    double m_TumbleRotation[16];
    Clock m_TumbleClock;
    qint64 m_TumbleStart = 0;
    CQuorDoc* m_pTumbleDocument = nullptr;
    const int m_nRequestedSamples = format().samples();
    class CFindInStructureDialog* m_pFindDialog = nullptr;
    int m_nFindMode = 1;
    int m_FindState[3] = {0, 1, 0};
};
