// Frame capture: a blit of the (multisampled) frame into a single-sample framebuffer, then glReadPixels.
#include "core/gl/png.h"

#include <QBuffer>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <cstdlib>
#include <cstring>

unsigned char* CPng::GetBufferFromScreen(int w, int h) {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx || w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
    QOpenGLExtraFunctions* f = ctx->extraFunctions();
    while (f->glGetError() != GL_NO_ERROR) {
    }
    GLint drawFbo = 0, readFbo = 0, samples = 0, packAlign = 4;
    f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    f->glGetIntegerv(GL_SAMPLES, &samples);
    f->glGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);

    GLuint fbo = 0, rbo = 0;
    if (samples > 0) {
        f->glGenRenderbuffers(1, &rbo);
        f->glBindRenderbuffer(GL_RENDERBUFFER, rbo);
        f->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        f->glGenFramebuffers(1, &fbo);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        f->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo);
        f->glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    } else {
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo);
    }
    auto* pixels = static_cast<unsigned char*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (pixels) {
        f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        f->glPixelStorei(GL_PACK_ALIGNMENT, packAlign);
    }
    const bool failed = f->glGetError() != GL_NO_ERROR;
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    if (fbo) f->glDeleteFramebuffers(1, &fbo);
    if (rbo) f->glDeleteRenderbuffers(1, &rbo);
    if (failed) {
        std::free(pixels);
        return nullptr;
    }
    return pixels;
}

bool CPng::PutScreenToStream(std::vector<unsigned char>& png, int w, int h) {
    unsigned char* pixels = GetBufferFromScreen(w, h);
    if (!pixels) return false;
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(h - 1 - y), pixels + size_t(y) * w * 4, size_t(w) * 4);
    std::free(pixels);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return false;
    png.assign(buffer.data().begin(), buffer.data().end());
    return true;
}
