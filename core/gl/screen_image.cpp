// Screen pictures: the frame read through CPng's capture, cut to a part and saved with Qt's image writers.
#include "core/gl/screen_image.h"

#include <GL/gl.h>
#include <QImageWriter>
#include <QOpenGLContext>
#include <QSaveFile>
#include <cstdlib>
#include <cstring>

#include "core/gl/png.h"

namespace {

constexpr int kJpegQuality = 90;  // the writer's default of 75 blurs thin bonds against the background
constexpr int kJpegBestQuality = 100;

bool refuse(CMsgStack& msgs, const std::string& why) {
    msgs.Push(kLevelError, "Cannot take the screen image: " + why + ".", "ScreenImage", __LINE__);
    return false;
}

}  // namespace

bool GrabScreenImage(QImage& image, bool keepAlpha, CMsgStack& msgs, int x, int y, int w, int h) {
    image = QImage();
    if (!QOpenGLContext::currentContext()) return refuse(msgs, "no view is drawing");
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    const int width = vp[0] + vp[2], height = vp[1] + vp[3];
    if (width <= 0 || height <= 0) return refuse(msgs, "the view has no size");
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    w = w < 0 ? width - x : w;
    h = h < 0 ? height - y : h;
    if (w <= 0 || h <= 0 || x > width - w || y > height - h)
        return refuse(msgs, Format("the part %d x %d at (%d, %d) is not inside the %d x %d frame", w, h, x, y, width,
                                   height));
    unsigned char* pixels = CPng::GetBufferFromScreen(width, height);
    if (!pixels) return refuse(msgs, "the frame cannot be read");
    QImage frame(width, height, keepAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    const size_t row = size_t(width) * 4;
    for (int r = 0; r < height; ++r) {
        uchar* line = frame.scanLine(height - 1 - r);
        std::memcpy(line, pixels + size_t(r) * row, row);
        // The window shows the frame opaque, whatever alpha it was cleared with.
        if (!keepAlpha)
            for (size_t p = 3; p < row; p += 4) line[p] = 255;
    }
    std::free(pixels);
    image = frame.copy(x, y, w, h);
    return true;
}

bool WriteScreenImage(const QImage& image, const std::string& base, const char* suffix, const char* format,
                      int quality, CMsgStack& msgs) {
    const std::string path = base + suffix;
    const auto fail = [&](const QString& why) {
        msgs.Push(kLevelError, "Cannot write the screen image \"" + path + "\": " + why.toStdString() + ".",
                  "ScreenImage", __LINE__);
        return false;
    };
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit()) return fail(file.errorString());
    return true;
}

bool CPng::PutScreenToFile(const std::string& base, CMsgStack& msgs, bool keepAlpha) {
    QImage image;
    return GrabScreenImage(image, keepAlpha, msgs) && WriteScreenImage(image, base, ".png", "png", -1, msgs);
}

bool CJpeg::PutScreenToFile(const std::string& base, CMsgStack& msgs, bool best) {
    QImage image;
    return GrabScreenImage(image, false, msgs) &&
           WriteScreenImage(image.convertToFormat(QImage::Format_RGB32), base, ".jpg", "jpeg",
                            best ? kJpegBestQuality : kJpegQuality, msgs);
}

bool CBmp::PutScreenToFile(const std::string& base, CMsgStack& msgs, int x, int y, int w, int h) {
    QImage image;
    return GrabScreenImage(image, false, msgs, x, y, w, h) &&
           WriteScreenImage(image.convertToFormat(QImage::Format_RGB32), base, ".bmp", "bmp", -1, msgs);
}
