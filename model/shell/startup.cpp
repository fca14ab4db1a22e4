// Start-up checks: without a usable OpenGL context every view stays blank and picks find nothing.
#include "model/shell/startup.h"

#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>

// Tests OpenGL by using it: creates a context of the default format and makes it current on an
// offscreen surface. On failure `missing` receives a clause that ReportMissingOpenGL sets into its
// sentence; on success it is not touched. The application object must exist first.
bool HasUsableOpenGL(QString* missing) {
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create()) {
        *missing = "no OpenGL context can be created on this display";
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        *missing = "the OpenGL context cannot be made current";
        return false;
    }
    context.doneCurrent();
    return true;
}

int ReportMissingOpenGL(const QString& missing) {
    const QString text = "ZQModel needs OpenGL 2.1 (compatibility profile) to draw molecules, but " + missing +
                         ". Check the display's OpenGL driver (Mesa's libGL, GLX) and start ZQModel again.";
    // Written first, because the message box blocks until it is closed.
    std::fprintf(stderr, "ZQModel: %s\n", text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, "QuorvelModel", text);
    return 1;
}
