// Screen pictures of a shown view: PNG, JPEG and BMP files at the view's size, the PNG and BMP the very pixels
// grabFramebuffer() gives, parts of the frame, and the refusals.
#include <QImage>
#include <cmath>
#include <cstdlib>

#include "core/gl/png.h"
#include "core/gl/screen_image.h"
#include "model/workspace/tests/view_fixture.h"
#include "testsupport/test_support.h"

namespace zq::guitest {
namespace {

// JPEG is lossy: quality 90 keeps the mean channel error of this drawing well under 2 levels of 255.
constexpr double kJpegMeanError = 2.0;

class ScreenImage : public ViewFixture {
protected:
    void SetUp() override {
        addBenzene(view_->GetMolecule());
        view_->FitToMolecule();
        show(400, 300);
        grabbed_ = view_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        view_->makeCurrent();
    }
    QImage load(const std::string& path) { return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32); }

    zq::test::TempDir dir_{"zq_screen_image"};
    QImage grabbed_;
};

TEST_F(ScreenImage, ThreeFormatsAtTheViewsSize) {
    const QSize size(400, 300);
    ASSERT_EQ(grabbed_.size(), size);
    CMsgStack msgs;
    const std::string base = dir_ / "picture";
    ASSERT_TRUE(CPng::PutScreenToFile(base, msgs, false));
    ASSERT_TRUE(CJpeg::PutScreenToFile(base, msgs, false));
    ASSERT_TRUE(CBmp::PutScreenToFile(base, msgs, -1, -1, -1, -1));
    EXPECT_EQ(msgs.GetSize(), 0u);

    const QImage png(QString::fromStdString(base + ".png"));
    EXPECT_FALSE(png.hasAlphaChannel());  // opaque, as the window shows it
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), grabbed_);
    EXPECT_EQ(load(base + ".bmp"), grabbed_);
    const QImage jpeg = load(base + ".jpg");
    ASSERT_EQ(jpeg.size(), size);
    double error = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = jpeg.pixel(x, y), b = grabbed_.pixel(x, y);
            error += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_LT(error / (3.0 * size.width() * size.height()), kJpegMeanError);
}

TEST_F(ScreenImage, BitmapOfAPartAndRefusedParts) {
    CMsgStack msgs;
    const std::string base = dir_ / "part";
    ASSERT_TRUE(CBmp::PutScreenToFile(base, msgs, 150, 100, 120, 80));
    EXPECT_EQ(load(base + ".bmp"), grabbed_.copy(150, 100, 120, 80));
    ASSERT_TRUE(CBmp::PutScreenToFile(base, msgs, 300, 200, -1, -1));  // from a corner to the edges
    EXPECT_EQ(load(base + ".bmp"), grabbed_.copy(300, 200, 100, 100));
    EXPECT_EQ(msgs.GetSize(), 0u);

    struct Part {
        int x, y, w, h;
    };
    const Part outside[] = {{0, 0, 401, 300}, {399, 0, 2, -1}, {0, 300, -1, -1}, {0, 0, 0, 10}, {10, 10, 10, 0}};
    for (const Part& p : outside) {
        CMsgStack refused;
        EXPECT_FALSE(CBmp::PutScreenToFile(dir_ / "refused", refused, p.x, p.y, p.w, p.h)) << p.x << " " << p.w;
        EXPECT_EQ(refused.GetSize(), 1u);
    }
    EXPECT_FALSE(zq::test::pathExists(dir_ / "refused.bmp"));
}

TEST_F(ScreenImage, FailuresLeaveAMessageAndNoFile) {
    CMsgStack msgs;
    EXPECT_FALSE(CPng::PutScreenToFile(dir_ / "missing/picture", msgs, false));
    ASSERT_EQ(msgs.GetSize(), 1u);
    EXPECT_NE(msgs.GetText(0).find("missing/picture.png"), std::string::npos) << msgs.GetText(0);
    // An older picture stays whole when the new one cannot be taken.
    zq::test::writeFile(dir_ / "old.jpg", "older");
    view_->doneCurrent();
    EXPECT_FALSE(CJpeg::PutScreenToFile(dir_ / "old", msgs, false));
    EXPECT_EQ(msgs.GetSize(), 2u);
    EXPECT_EQ(zq::test::readFile(dir_ / "old.jpg"), "older");
}

}  // namespace
}  // namespace zq::guitest
