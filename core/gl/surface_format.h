// The OpenGL format every view of the builder asks for; set as the default before the QApplication exists.
#pragma once

#include <QSurfaceFormat>

inline QSurfaceFormat BuilderSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);  // fixed-function drawing and GL_SELECT
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setSamples(4);
    return format;
}
