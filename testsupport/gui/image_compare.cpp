// Reference-image comparison and screen size of GUI tests.
#include "testsupport/gui/image_compare.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq::guitest {

// Judges rendered pictures for the GUI tests, against a stored reference or against each other,
// and reports the screen size asked for and the one present. matchesReferenceImage applies two
// limits, one to the colour difference of a pixel and one to the share of pixels beyond it, and on
// a mismatch saves pictures beside the reference. distinctPictures works the other way round and
// fails when a picture is blank or two are too much alike. The environment is read at each call,
// so a changed variable takes effect at once.
QSize requestedScreenSize() {
    const char* s = std::getenv("ZQ_SCREEN");
    int w = 0, h = 0;
    // Both numbers must be read: "1280x800" gives that size, while "1280" or an unset variable
    // gives a default QSize, which is not valid.
    if (!s || std::sscanf(s, "%dx%d", &w, &h) != 2) return {};
    return {w, h};
}

QSize screenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

::testing::AssertionResult matchesReferenceImage(const QImage& actualIn, const std::string& referencePath,
                                                 const ImageTolerance& tolerance) {
    // RGB32 stores one QRgb a pixel, which the scan line casts below rely on; the reference is
    // converted for the same reason.
    const QImage actual = actualIn.convertToFormat(QImage::Format_RGB32);
    const QString path = QString::fromStdString(referencePath);
    const char* update = std::getenv("ZQ_UPDATE_IMAGES");
    // Only the exact value "1" counts. The picture then replaces the reference without any
    // comparison, so the check passes whenever the file can be written.
    if (update && std::strcmp(update, "1") == 0) {
        if (!actual.save(path, "PNG")) return ::testing::AssertionFailure() << "cannot write " << referencePath;
        return ::testing::AssertionSuccess();
    }
    QImage reference(path);
    if (reference.isNull())
        return ::testing::AssertionFailure() << "no reference image " << referencePath
                                             << " (ZQ_UPDATE_IMAGES=1 writes it)";
    reference = reference.convertToFormat(QImage::Format_RGB32);
    // "view.png" leads to "view.actual.png" and "view.diff.png" in the same folder.
    const QString stem = path.endsWith(".png") ? path.left(path.size() - 4) : path;
    // The loops below walk both pictures with one width and height, so unequal sizes must leave
    // here; no diff picture is made for them.
    if (reference.size() != actual.size()) {
        actual.save(stem + ".actual.png", "PNG");
        return ::testing::AssertionFailure() << referencePath << ": size " << actual.width() << "x" << actual.height()
                                             << ", reference " << reference.width() << "x" << reference.height();
    }
    QImage diff(actual.size(), QImage::Format_RGB32);
    long differing = 0;
    int largest = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        QRgb* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest of the three channel differences counts, not their sum: (10, 20, 30)
            // against (12, 20, 25) gives 5.
            const int delta = std::max({std::abs(qRed(a[x]) - qRed(r[x])), std::abs(qGreen(a[x]) - qGreen(r[x])),
                                        std::abs(qBlue(a[x]) - qBlue(r[x]))});
            largest = std::max(largest, delta);
            if (delta > tolerance.channel) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels show the reference in grey at a third of its brightness, so that
                // the red ones stand out.
                d[x] = qRgb(qGray(r[x]) / 3, qGray(r[x]) / 3, qGray(r[x]) / 3);
            }
        }
    }
    const double share = double(differing) / (double(actual.width()) * actual.height());
    // Both limits are inclusive. In a picture of 100 by 100, 25 differing pixels are a share of
    // 0.0025, which passes when tolerance.share is 0.0025 or more.
    if (share <= tolerance.share) return ::testing::AssertionSuccess();
    actual.save(stem + ".actual.png", "PNG");
    diff.save(stem + ".diff.png", "PNG");
    return ::testing::AssertionFailure() << referencePath << ": " << differing << " pixels (" << share * 100
                                         << " %) differ by more than " << tolerance.channel << " (largest "
                                         << largest << "); see " << stem.toStdString() << ".actual.png and .diff.png";
}

::testing::AssertionResult distinctPictures(const std::vector<std::pair<std::string, QImage>>& pictures,
                                            double share) {
    std::vector<QImage> argb;
    for (const auto& [name, image] : pictures) {
        argb.push_back(image.convertToFormat(QImage::Format_ARGB32));
        long drawn = 0;
        for (int y = 0; y < argb.back().height(); ++y)
            for (int x = 0; x < argb.back().width(); ++x) drawn += qAlpha(argb.back().pixel(x, y)) > 32;
        // At least a tenth of the pixels must have an alpha above 32: 1000 of them in a picture of
        // 100 by 100. A null image needs its own test, since 0 < 0 would let it through.
        if (argb.back().isNull() || drawn * 10 < long(argb.back().width()) * argb.back().height())
            return ::testing::AssertionFailure() << name << " is blank";
    }
    for (size_t i = 0; i < argb.size(); ++i)
        for (size_t j = i + 1; j < argb.size(); ++j) {
            // Pictures of unequal size count as distinct without a look at their pixels.
            if (argb[i].size() != argb[j].size()) continue;
            long differing = 0;
            for (int y = 0; y < argb[i].height(); ++y)
                for (int x = 0; x < argb[i].width(); ++x) {
                    const QRgb a = argb[i].pixel(x, y), b = argb[j].pixel(x, y);
                    // Alpha is compared too, so the same colours drawn with another opacity can
                    // count as different.
                    differing += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                           std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))}) > 32;
                }
            // With a share of 0.25 and 100 by 100 pixels, 2499 differing pixels fail and 2500
            // pass.
            if (differing < share * argb[i].width() * argb[i].height())
                return ::testing::AssertionFailure() << pictures[i].first << " and " << pictures[j].first
                                                     << " differ in only " << differing << " pixels";
        }
    return ::testing::AssertionSuccess();
}

}  // namespace zq::guitest
