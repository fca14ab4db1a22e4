// The base of the builder's single-molecule OpenGL views, their drawing context and the mouse-state word.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <cstdint>

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"
#include "core/molecule/molecule.h"
#include "model/host/view_state.h"

class QMouseEvent;
class QWheelEvent;

// The main window's Delete and Insert key flags; the main window installs the function, null while there
// is no main window (then the key bits stay clear).
extern bool (*g_pMainWindowKeys)(bool* deleteDown, bool* insertDown);

void DecodeMouseState(const QMouseEvent* event, MouseState* word, bool* left, bool* right, bool* middle, bool* alt,
                      bool* shift, bool* ctrl);

// The drawing context of every GL view.
class CQGLContext : public COpenGLContext {
public:
    ~CQGLContext() override;
};

class CGLWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit CGLWidget(QWidget* parent = nullptr);
    ~CGLWidget() override;

    // Viewport and projection; width -1 takes the widget's size. With `pick`, a 10 x 10 pixel region
    // about window position (x, y), y from the top.
    void SetupProjection(bool pick, int x, int y, int width, int height);
    void Render(bool full, bool pick);
    void DrawMolecule(bool full, bool pick);
    void SetScale(double scale);  // kept within [0.05, 100]
    void MultiplyScale(double factor) { SetScale(m_dScale * factor); }
    void FitToMolecule();
    void SetBackgroundColor(CRGBColor* color) { m_pBackgroundColor = color; }

    double GetScale() const { return m_dScale; }
    CQGLContext* GetContext() const { return m_pContext; }
    CMolecule& GetMolecule() { return m_Molecule; }

signals:
    void clicked();

public slots:
    void ReloadMainFont() {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

    CQGLContext* m_pContext;
    CMolecule m_Molecule;
    double m_dScale = 1.0;
    bool m_bInitFonts = true;
    QPoint m_LastPos{-1, 0};
    bool m_bReleased = false;
    CRGBColor m_BackgroundColor{"GLWidget Background", " ", 0xFF000000};
    CRGBColor* m_pBackgroundColor = &m_BackgroundColor;
};
