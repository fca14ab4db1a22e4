// The GUI harness itself: Xvfb gives the screen size the run asked for, the builder's OpenGL format is the
// default, and the image comparison passes, fails and writes its images as documented.
#include <QDir>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QTest>
#include <cstdlib>

#include "testsupport/gui/image_compare.h"
#include "testsupport/test_support.h"

namespace zq::guitest {
namespace {

// Checks the display through a real exposed OpenGL window, then the image comparison through files
// in a temporary folder. The second test depends on its order. The passing comparison that must
// leave no output file comes before the first failing one, which creates such files, and the
// update step comes near the end because it replaces the reference that the earlier steps compare
// with.
TEST(Harness, ScreenIsTheRequestedSizeAndTheFormatTheBuilders) {
    const QSize requested = requestedScreenSize();
    ASSERT_TRUE(requested.isValid()) << "run through CTest: ZQ_SCREEN names the screen";
    EXPECT_EQ(screenSize(), requested);

    QOpenGLWidget view;
    view.resize(32, 32);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.makeCurrent();
    // The widget creates its context when it is first shown, so context() would be null before the
    // exposure wait above.
    const QSurfaceFormat format = view.context()->format();
    // Major and minor are joined into one number: 2.1 gives 21 and 3.0 gives 30.
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 21);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CompatibilityProfile) << "fixed-function drawing";
    EXPECT_GE(format.depthBufferSize(), 24);
    EXPECT_GE(format.stencilBufferSize(), 8);
    EXPECT_EQ(QSurfaceFormat::defaultFormat().samples(), 4);
}

TEST(Harness, ImageComparisonToleranceAndItsOutputs) {
    zq::test::TempDir dir("zq_gui_harness");
    const std::string reference = dir / "ref.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(reference), "PNG"));

    QImage close = image;
    close.setPixel(3, 3, qRgb(12, 20, 30));  // within 2 per channel
    EXPECT_TRUE(matchesReferenceImage(close, reference, {2, 0.0}));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir / "ref.actual.png")));

    QImage off = image;
    for (int x = 0; x < 12; ++x) off.setPixel(x, 0, qRgb(200, 20, 30));  // 12 of 1200 pixels: 1 %
    // The limit itself still passes: 12 / 1200 is exactly the allowed 0.01, while 0.009 would
    // allow only 10.8 pixels.
    EXPECT_TRUE(matchesReferenceImage(off, reference, {2, 0.01}));
    EXPECT_FALSE(matchesReferenceImage(off, reference, {2, 0.009}));
    const QImage diff(QString::fromStdString(dir / "ref.diff.png"));
    ASSERT_FALSE(diff.isNull());
    EXPECT_EQ(diff.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_NE(diff.pixel(20, 20), qRgb(255, 0, 0));
    // A loaded PNG may come back in another pixel format, so it is converted to the format of
    // `off` before comparing.
    EXPECT_EQ(QImage(QString::fromStdString(dir / "ref.actual.png")).convertToFormat(QImage::Format_RGB32), off);

    EXPECT_FALSE(matchesReferenceImage(image.scaled(20, 15), reference));
    EXPECT_FALSE(matchesReferenceImage(image, dir / "missing.png"));

    // The update switch writes the reference and passes.
    setenv("ZQ_UPDATE_IMAGES", "1", 1);
    EXPECT_TRUE(matchesReferenceImage(off, reference));
    unsetenv("ZQ_UPDATE_IMAGES");
    // With the switch off again, zero tolerance passes only because the step before stored `off`
    // as the reference.
    EXPECT_TRUE(matchesReferenceImage(off, reference));
}

}  // namespace
}  // namespace zq::guitest
