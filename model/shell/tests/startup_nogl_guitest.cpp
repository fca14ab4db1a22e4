// Start-up without OpenGL: Qt's xcb platform is told to load no GL integration, so no context can be made;
// the program's check says so in a box (and on standard error) and gives the exit code 1.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

#include "core/gl/surface_format.h"
#include "model/shell/startup.h"

TEST(Startup, WithoutOpenGLTheProgramSaysWhatIsMissingAndExits1) {
    QString missing;
    ASSERT_FALSE(HasUsableOpenGL(&missing));
    EXPECT_FALSE(missing.isEmpty());
    QString text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer.start(20);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportMissingOpenGL(missing), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(text.contains("OpenGL")) << text.toStdString();
    EXPECT_TRUE(text.contains(missing));
    EXPECT_NE(err.find(missing.toStdString()), std::string::npos) << err;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
